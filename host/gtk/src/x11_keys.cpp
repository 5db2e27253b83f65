/*
 * Turns key code names such as "KeyA", "Digit5", "F12" or "ArrowUp" into X11 keysyms, and the
 * host's modifier bits into X modifier masks. keysymForCode tries letters, digits, numpad digits
 * and F1 to F24 by pattern, then a fixed name table, and returns nullopt for anything else.
 * grabMasks expands one modifier set into the four masks a key grab is made with.
 */
#include "praxilune/host/gtk/x11_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <map>
#include <string>

namespace praxilune::x11 {
namespace {

// The table is built once on first use. std::less<> lets find take a string_view without first
// building a string.
const std::map<std::string, std::uint32_t, std::less<>>& namedKeys() {
    static const std::map<std::string, std::uint32_t, std::less<>> keys = {
        {"Backquote", XK_grave},
        {"Backslash", XK_backslash},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Comma", XK_comma},
        {"Equal", XK_equal},
        {"Minus", XK_minus},
        {"Period", XK_period},
        {"Quote", XK_apostrophe},
        {"Semicolon", XK_semicolon},
        {"Slash", XK_slash},
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"CapsLock", XK_Caps_Lock},
        {"NumLock", XK_Num_Lock},
        {"ScrollLock", XK_Scroll_Lock},
        {"PrintScreen", XK_Print},
        {"Pause", XK_Pause},
        {"ContextMenu", XK_Menu},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
        {"AudioVolumeMute", XF86XK_AudioMute},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
    };
    return keys;
}

// Accepts one or two decimal digits after prefix. For example, "F12" with prefix "F" gives 12,
// while "F", "F123" and "Fx" give nullopt. Leading zeros pass, so "F01" gives 1.
std::optional<int> numberAfter(std::string_view code, std::string_view prefix) {
    if (!code.starts_with(prefix) || code.size() == prefix.size() ||
        code.size() > prefix.size() + 2) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : code.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::uint32_t> keysymForCode(std::string_view code) {
    // Letters map to lowercase keysyms by offset: "KeyC" gives XK_a + 2, which is XK_c.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        return XK_a + static_cast<std::uint32_t>(code[3] - 'A');
    }
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
        return XK_0 + static_cast<std::uint32_t>(code[5] - '0');
    }
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
        // Numpad digits use the keypad keysyms: "Numpad7" gives XK_KP_0 + 7, not XK_7.
        return XK_KP_0 + static_cast<std::uint32_t>(code[6] - '0');
    }
    // F1 to F24 follow XK_F1 in order, so "F12" gives XK_F1 + 11. "F0" and "F25" fall through to
    // the table, which holds neither.
    if (std::optional<int> n = numberAfter(code, "F"); n && *n >= 1 && *n <= 24) {
        return XK_F1 + static_cast<std::uint32_t>(*n - 1);
    }
    if (auto it = namedKeys().find(code); it != namedKeys().end()) {
        return it->second;
    }
    return std::nullopt;
}

// Alt maps to Mod1 and Command to Mod4. Bits other than these four are ignored.
unsigned modifierMask(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & kShift) {
        mask |= kShiftMask;
    }
    if (modifiers & kAlt) {
        mask |= kMod1Mask;
    }
    if (modifiers & kControl) {
        mask |= kControlMask;
    }
    if (modifiers & kCommand) {
        mask |= kMod4Mask;
    }
    return mask;
}

// An X grab matches modifiers exactly, so each shortcut is grabbed four times: plain, with Lock,
// with Mod2, and with both. This keeps it working whichever of those states is on.
std::array<unsigned, 4> grabMasks(std::uint8_t modifiers) {
    const unsigned base = modifierMask(modifiers);
    return {base, base | kLockMask, base | kMod2Mask, base | kLockMask | kMod2Mask};
}

}  // namespace praxilune::x11
