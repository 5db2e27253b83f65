/*
 * Turns accelerator text such as "Ctrl+Shift+K" into a HotKey made of modifier bits and a key code
 * name, and formats a HotKey back into text. A KeyTable, built once, maps lower-cased key names
 * and aliases to code names, so lookups ignore ASCII case. modifierFromName folds the accepted
 * spellings of each modifier into one bit. Parsing splits the text on '+', reads every piece but
 * the last as a modifier and reads the last piece as the key.
 */
#include "praxilune/host/hot_key.hpp"

#include <map>
#include <vector>

#include "text.hpp"

namespace praxilune {
namespace {

// Both add and alias assign through operator[] on the lower-cased name, so a later entry with the
// same lower-cased spelling replaces an earlier one.
struct KeyTable {
    std::map<std::string, std::string> byName;  // lower-case name or alias -> code name

    void add(const std::string& code) { byName[text::asciiLower(code)] = code; }
    void alias(const std::string& name, const std::string& code) {
        byName[text::asciiLower(name)] = code;
    }

    // Letters and digits are registered under their code name and their bare character. So "a",
    // "KeyA" and "keya" all give "KeyA", and "7" gives "Digit7".
    KeyTable() {
        for (char c = 'A'; c <= 'Z'; ++c) {
            std::string code = std::string("Key") + c;
            add(code);
            alias(std::string(1, c), code);
        }
        for (char c = '0'; c <= '9'; ++c) {
            std::string code = std::string("Digit") + c;
            add(code);
            alias(std::string(1, c), code);
        }
        const std::pair<const char*, const char*> punctuation[] = {
            {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
            {",", "Comma"},     {"=", "Equal"},      {"-", "Minus"},       {".", "Period"},
            {"'", "Quote"},     {";", "Semicolon"},  {"/", "Slash"},
        };
        for (const auto& [character, code] : punctuation) {
            add(code);
            alias(character, code);
        }
        // F1 through F24 get no aliases; "f5" still works because the lookup is lower-cased.
        for (int n = 1; n <= 24; ++n) {
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 at -O2 sees an overlapping copy inside std::string's
// operator+(const char*, std::string&&) that cannot happen (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
            add("F" + std::to_string(n));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        }
        for (const char* code : {"Backspace",
                                 "Tab",
                                 "Enter",
                                 "Space",
                                 "Escape",
                                 "Delete",
                                 "Insert",
                                 "Home",
                                 "End",
                                 "PageUp",
                                 "PageDown",
                                 "ArrowUp",
                                 "ArrowDown",
                                 "ArrowLeft",
                                 "ArrowRight",
                                 "CapsLock",
                                 "NumLock",
                                 "ScrollLock",
                                 "PrintScreen",
                                 "Pause",
                                 "ContextMenu",
                                 "MediaPlayPause",
                                 "MediaStop",
                                 "MediaTrackNext",
                                 "MediaTrackPrevious"}) {
            add(code);
        }
        alias("Esc", "Escape");
        alias("Up", "ArrowUp");
        alias("Down", "ArrowDown");
        alias("Left", "ArrowLeft");
        alias("Right", "ArrowRight");

        // Each numpad key gets the code "Numpad" plus a suffix and the shorter alias "Num" plus
        // the same suffix, so "numadd" gives "NumpadAdd".
        std::vector<std::string> numpad;
        for (char c = '0'; c <= '9'; ++c) {
            numpad.push_back(std::string(1, c));
        }
        for (const char* rest :
             {"Add", "Subtract", "Multiply", "Divide", "Decimal", "Enter", "Equal"}) {
            numpad.emplace_back(rest);
        }
        for (const std::string& rest : numpad) {
            add("Numpad" + rest);
            alias("Num" + rest, "Numpad" + rest);
        }
        // The "Volume" prefix is accepted as an alias, so "VolumeMute" gives "AudioVolumeMute".
        for (const char* rest : {"Up", "Down", "Mute"}) {
            add(std::string("AudioVolume") + rest);
            alias(std::string("Volume") + rest, std::string("AudioVolume") + rest);
        }
    }
};

// Built on first use; C++ runs function-local static initialisation only once, even with
// concurrent callers.
const KeyTable& keyTable() {
    static const KeyTable table;
    return table;
}

// Expects text that is already lower-cased. All the Command spellings, the CmdOrCtrl forms
// included, yield kCommand.
std::optional<std::uint8_t> modifierFromName(const std::string& lower) {
    if (lower == "shift") {
        return kShift;
    }
    if (lower == "alt" || lower == "option") {
        return kAlt;
    }
    if (lower == "control" || lower == "ctrl") {
        return kControl;
    }
    if (lower == "command" || lower == "cmd" || lower == "super" || lower == "cmdorctrl" ||
        lower == "cmdorcontrol" || lower == "commandorctrl" || lower == "commandorcontrol") {
        return kCommand;
    }
    return std::nullopt;
}

std::optional<std::string> keyFromName(std::string_view name) {
    const auto& names = keyTable().byName;
    auto it = names.find(text::asciiLower(name));
    if (it == names.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

std::optional<HotKey> parseAccelerator(std::string_view accelerator) {
    // Invalid UTF-8 is rejected before any lookup.
    if (!text::isValidUtf8(accelerator)) {
        return std::nullopt;
    }
    // Without '+', the whole text must be a key name and the key has no modifiers, so "Escape"
    // gives modifiers 0 and code "Escape".
    if (accelerator.find('+') == std::string_view::npos) {
        std::optional<std::string> code = keyFromName(accelerator);
        if (!code) {
            return std::nullopt;
        }
        return HotKey{0, *code};
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Cuts at every '+' and trims white space, so "Ctrl + Shift+ K" yields "Ctrl", "Shift" and
    // "K". A leading or doubled '+' leaves an empty piece, and on the last pass plus is npos, so
    // substr takes the rest of the text.
    for (;;) {
        std::size_t plus = accelerator.find('+', start);
        pieces.push_back(text::trimWhiteSpace(accelerator.substr(start, plus - start)));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    HotKey key;
    // Every piece before the last must be a modifier. Repeating one only sets the same bit again,
    // so "Shift+Shift+A" is accepted.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i].empty()) {
            return std::nullopt;
        }
        std::optional<std::uint8_t> modifier = modifierFromName(text::asciiLower(pieces[i]));
        if (!modifier) {
            return std::nullopt;  // a key (or nonsense) before the last piece
        }
        key.modifiers |= *modifier;
    }
    std::optional<std::string> code = keyFromName(pieces.back());
    // An empty last piece, as in "Ctrl+", fails, so '+' itself can never be the key.
    if (pieces.back().empty() || !code) {
        return std::nullopt;
    }
    key.code = *code;
    return key;
}

// Writes the set modifiers in a fixed order (Command, Control, Alt, Shift), then the key,
// shortening KeyX and DigitN codes to their character. So Shift and Command with KeyA give
// "Command+Shift+A", and Control with F5 gives "Control+F5".
std::string formatHotKey(const HotKey& key) {
    std::string out;
    const std::pair<std::uint8_t, const char*> order[] = {
        {kCommand, "Command"}, {kControl, "Control"}, {kAlt, "Alt"}, {kShift, "Shift"}};
    for (const auto& [bit, name] : order) {
        if ((key.modifiers & bit) != 0) {
            out += name;
            out += '+';
        }
    }
    if (key.code.size() == 4 && key.code.rfind("Key", 0) == 0) {
        out += key.code.substr(3);
    } else if (key.code.size() == 6 && key.code.rfind("Digit", 0) == 0) {
        out += key.code.substr(5);
    } else {
        out += key.code;
    }
    return out;
}

}  // namespace praxilune
