/*
 * Checks that parseAccelerator accepts modifier and key aliases in any case, and that formatHotKey
 * writes one canonical form that parses back to the same HotKey.
 */
#include "praxilune/host/hot_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace praxilune {
namespace {

// Cmd, Super, CmdOrCtrl and CommandOrControl all become Command, repeated modifiers collapse, and
// pieces are trimmed only around "+". F25 and "Plus" have no key.
TEST(Accelerator, ParsesTheGrammarTheSettingsFileUses) {
    // Each recognised text with its canonical form (Command, Control, Alt,
    // Shift, key); "" marks an unrecognised text.
    const struct {
        std::string text;
        std::string canonical;
    } cases[] = {
        {"Shift+Alt+B", "Alt+Shift+B"},
        {"shift + alt + b", "Alt+Shift+B"},
        {"SHIFT+OPTION+KeyB", "Alt+Shift+B"},
        {"Ctrl+Digit1", "Control+1"},
        {"Control+1", "Control+1"},
        {"Cmd+K", "Command+K"},
        {"Super+K", "Command+K"},
        {"CmdOrCtrl+K", "Command+K"},
        {"CommandOrControl+Shift+Space", "Command+Shift+Space"},
        {"Alt+Esc", "Alt+Escape"},
        {"Alt+Up", "Alt+ArrowUp"},
        {"Alt+ArrowLeft", "Alt+ArrowLeft"},
        {"Shift+F24", "Shift+F24"},
        {"Alt+Num5", "Alt+Numpad5"},
        {"Alt+NumAdd", "Alt+NumpadAdd"},
        {"Alt+VolumeUp", "Alt+AudioVolumeUp"},
        {"Alt+AudioVolumeMute", "Alt+AudioVolumeMute"},
        {"Alt+`", "Alt+Backquote"},
        {"Alt+\\", "Alt+Backslash"},
        {"Alt+/", "Alt+Slash"},
        {"Alt+=", "Alt+Equal"},
        {"Alt+BracketLeft", "Alt+BracketLeft"},
        {"Shift+Shift+B", "Shift+B"},
        {"B", "B"},  // a key alone
        {"f5", "F5"},
        {"Shift+Alt+b ", "Alt+Shift+B"},  // pieces are trimmed
        // Unrecognised.
        {" B", ""},      // without "+" the text is not trimmed
        {"Shift+", ""},  // empty key piece
        {"+B", ""},      // empty modifier piece
        {"Shift++B", ""},
        {"+", ""},
        {"Shift+Alt", ""},  // no key at all
        {"B+Shift", ""},    // a piece after the key
        {"Shift+B+C", ""},
        {"Hyper+B", ""},
        {"Shift+F25", ""},
        {"Shift+Plus", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        std::optional<HotKey> key = parseAccelerator(c.text);
        if (c.canonical.empty()) {
            EXPECT_FALSE(key.has_value());
        } else {
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(formatHotKey(*key), c.canonical);
            // Round-trips, so the canonical form can be stored and read back.
            EXPECT_EQ(parseAccelerator(formatHotKey(*key)), key) << "canonical form parses back";
        }
    }
}

TEST(Accelerator, EqualityIgnoresSpellingButNotModifiers) {
    // Keys compare after parsing; Ctrl+B and Cmd+B differ because the Cmd aliases map to Command,
    // never Control.
    EXPECT_EQ(parseAccelerator("Shift+Alt+B"), parseAccelerator("alt+SHIFT+keyb"));
    EXPECT_EQ(parseAccelerator("Cmd+1"), parseAccelerator("Super+Digit1"));
    EXPECT_NE(parseAccelerator("Shift+Alt+B"), parseAccelerator("Shift+B"));
    EXPECT_NE(parseAccelerator("Ctrl+B"), parseAccelerator("Cmd+B"));
}

}  // namespace
}  // namespace praxilune
