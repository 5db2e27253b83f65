/*
 * Checks the X11 key mapping: that key code names map to keysyms, that malformed names are
 * refused, that every key the accelerator parser gives has a keysym, and that modifier bits map to
 * X masks, including the extra grab masks for the lock states.
 */
#include "praxilune/host/gtk/x11_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace praxilune::x11 {
namespace {

// Letters map to lower-case keysyms, F keys run from F1 to F24, and media keys map to XF86
// keysyms.
TEST(X11Keys, CodeNamesMapToKeySymbols) {
    const struct {
        const char* code;
        std::uint32_t keysym;
    } cases[] = {
        {"KeyA", XK_a},
        {"KeyZ", XK_z},
        {"Digit0", XK_0},
        {"Digit9", XK_9},
        {"F1", XK_F1},
        {"F12", XK_F12},
        {"F24", XK_F24},
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Escape", XK_Escape},
        {"ArrowUp", XK_Up},
        {"Backquote", XK_grave},
        {"Quote", XK_apostrophe},
        {"Numpad7", XK_KP_7},
        {"NumpadAdd", XK_KP_Add},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"MediaPlayPause", XF86XK_AudioPlay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(keysymForCode(c.code), c.keysym);
    }
}

// These fail on a wrong prefix case, more than one letter, a number out of range (Digit10, F0,
// F25), trailing characters or an unknown name.
TEST(X11Keys, UnknownCodesHaveNoKeySymbol) {
    for (const char* code : {"", "Key", "Keya", "KeyAB", "Digit", "Digit10", "F0", "F25", "F1a",
                             "F", "Numpad", "Hyper", "keyb"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keysymForCode(code), std::nullopt);
    }
}

// Parser aliases such as Esc, Num5 and Cmd must all give codes that the keysym table knows.
TEST(X11Keys, EveryParsedAcceleratorKeyHasAKeySymbol) {
    for (const char* text : {"Shift+Alt+B", "Ctrl+Esc", "Super+Up", "Alt+Num5", "VolumeDown",
                             "Alt+Comma", "Cmd+F13", "Shift+PrintScreen"}) {
        SCOPED_TRACE(text);
        std::optional<HotKey> key = parseAccelerator(text);
        ASSERT_TRUE(key);
        EXPECT_TRUE(keysymForCode(key->code));
    }
}

TEST(X11Keys, ModifiersMapToTheXMask) {
    EXPECT_EQ(modifierMask(0), 0U);
    EXPECT_EQ(modifierMask(kShift), kShiftMask);
    EXPECT_EQ(modifierMask(kAlt), kMod1Mask);
    EXPECT_EQ(modifierMask(kControl), kControlMask);
    EXPECT_EQ(modifierMask(kCommand), kMod4Mask);
    EXPECT_EQ(modifierMask(kShift | kAlt | kControl | kCommand),
              kShiftMask | kMod1Mask | kControlMask | kMod4Mask);
    // The four modifiers together make up exactly kRelevantModifiers.
    EXPECT_EQ(modifierMask(kShift | kAlt | kControl | kCommand), kRelevantModifiers);
}

// Lock and Mod2 are added in all four combinations. Masking any of the masks with
// kRelevantModifiers gives back the base.
TEST(X11Keys, GrabsCoverCapsLockAndNumLock) {
    const unsigned base = kShiftMask | kMod1Mask;
    const std::array<unsigned, 4> masks = grabMasks(kShift | kAlt);
    EXPECT_EQ(masks, (std::array<unsigned, 4>{base, base | kLockMask, base | kMod2Mask,
                                              base | kLockMask | kMod2Mask}));
    for (unsigned mask : masks) {
        EXPECT_EQ(mask & kRelevantModifiers, base);
    }
}

}  // namespace
}  // namespace praxilune::x11
