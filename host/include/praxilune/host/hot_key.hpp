// System-wide hot keys and the accelerator texts that name them.
//
// An accelerator text is modifier names and one key name joined by "+", for
// example "Shift+Alt+B". The grammar (the one the settings file and the user
// see):
// - The text is cut at every "+"; each piece is trimmed of white space and
//   compared without regard to letter case.
// - A text without "+" is a key alone, with no modifier; it is not trimmed.
// - Otherwise every piece but the last is a modifier and the last is the key.
//   An empty piece, a piece after the key, or no key at all make the text
//   unrecognised.
// - Modifiers: Shift; Alt (Option); Control (Ctrl); Command (Cmd, Super,
//   CmdOrCtrl, CmdOrControl, CommandOrCtrl, CommandOrControl).
// - Keys: a letter or "Key" + letter; a digit or "Digit" + digit; the
//   punctuation characters ` \ [ ] , = - . ' ; / or their code names
//   (Backquote, Backslash, ...); F1 to F24; and the W3C UI Events "code"
//   names of the editing, navigation, numeric keypad and media keys (Space,
//   Enter, Tab, Escape, ArrowUp, Numpad0, AudioVolumeUp, ...), with the short
//   forms Esc, Up, Down, Left, Right, "Num" for "Numpad" and "Volume" for
//   "AudioVolume".
//
// Keys are identified by their W3C "code" name ("KeyB", "Digit1",
// "ArrowUp"); the desktop shell maps those names to the window system's keys.
// On Linux, Command is the Super (logo) key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace praxilune {

enum Modifier : std::uint8_t {
    kShift = 1,
    kAlt = 2,
    kControl = 4,
    kCommand = 8,
};

// A set of modifiers and one key; two hot keys are equal when both are.
struct HotKey {
    std::uint8_t modifiers = 0;  // a set of Modifier bits
    std::string code;            // W3C code name: "KeyB", "Digit1", "F5", "ArrowUp", ...

    bool operator==(const HotKey&) const = default;
    bool operator<(const HotKey& o) const {
        return modifiers != o.modifiers ? modifiers < o.modifiers : code < o.code;
    }
};

// Parses an accelerator text; nothing when the text is unrecognised.
std::optional<HotKey> parseAccelerator(std::string_view text);

// The canonical accelerator text of a hot key, modifiers in the order
// Command, Control, Alt, Shift, then the key ("B" for KeyB, "1" for Digit1,
// the code name otherwise): "Shift+Alt+KeyB" gives "Alt+Shift+B". Parsing the
// result gives the same hot key back.
std::string formatHotKey(const HotKey& key);

}  // namespace praxilune
