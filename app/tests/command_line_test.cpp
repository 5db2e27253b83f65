// The command line's reading: modes, the action asked of the instance, and
// what --api-base's value can never be taken for.
#include "command_line.hpp"

#include <gtest/gtest.h>

namespace praxilune {
namespace {

// Table-driven: each row gives the arguments and every field expected afterwards, and error must
// stay empty in all rows, including both --api-base forms.
TEST(CommandLine, ReadsModesAndTheActionAskedFor) {
    struct Case {
        std::vector<std::string> arguments;
        bool headless, version, help, hidden;
        RemoteAction action;
    };
    // The {"--api-base", "--quit"} row shows the value slot is consumed whatever it looks like,
    // while the "=URL" form leaves the next argument free to be read as --toggle.
    const Case cases[] = {
        {{}, false, false, false, false, RemoteAction::None},
        {{"--toggle"}, false, false, false, false, RemoteAction::Toggle},
        {{"--show"}, false, false, false, false, RemoteAction::Show},
        {{"--hide"}, false, false, false, false, RemoteAction::Hide},
        {{"--settings"}, false, false, false, false, RemoteAction::Settings},
        {{"--quit"}, false, false, false, false, RemoteAction::Quit},
        {{"--hidden"}, false, false, false, true, RemoteAction::None},
        {{"--hidden", "--settings"}, false, false, false, true, RemoteAction::Settings},
        {{"--show", "--hide"}, false, false, false, false, RemoteAction::Hide},  // last wins
        {{"--version"}, false, true, false, false, RemoteAction::None},
        {{"--help"}, false, false, true, false, RemoteAction::None},
        {{"-h"}, false, false, true, false, RemoteAction::None},
        {{"--headless", "--api-base", "http://x"}, true, false, false, false, RemoteAction::None},
        // A value after --api-base is the URL, never an option.
        {{"--api-base", "--quit"}, false, false, false, false, RemoteAction::None},
        {{"--api-base=http://x", "--toggle"}, false, false, false, false, RemoteAction::Toggle},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) {
            shown += a + " ";
        }
        // Each failure is tagged with the row's arguments joined by spaces, since the loop
        // otherwise gives no clue which row failed.
        SCOPED_TRACE(shown);
        CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.headless, c.headless);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.hidden, c.hidden);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.error, "");
    }
}

// Only the error text is checked; the first offending argument decides it, so {"--activate", "--",
// "quit"} reports '--activate', not '--' or 'quit'.
TEST(CommandLine, AnythingElseIsAUsageErrorNamingTheFirstOne) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // A bare "--" is no end-of-options marker here, and a word such as "toggle" without dashes is
    // an unexpected argument, not an action.
    const Case cases[] = {
        {{"--bogus-option"}, "unrecognised option '--bogus-option'"},
        {{"--headless", "--bogus"}, "unrecognised option '--bogus'"},
        {{"--toggle", "-x"}, "unrecognised option '-x'"},
        {{"--activate", "--", "quit"}, "unrecognised option '--activate'"},
        {{"--"}, "unrecognised option '--'"},
        {{"--Toggle"}, "unrecognised option '--Toggle'"},
        {{"--toggle=1"}, "unrecognised option '--toggle=1'"},
        {{"toggle"}, "unexpected argument 'toggle'"},
        {{"--show", "file.csv", "--nope"}, "unexpected argument 'file.csv'"},
        {{"--api-base"}, "option '--api-base' needs a URL"},
        {{"--headless", "--api-base"}, "option '--api-base' needs a URL"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        EXPECT_EQ(parseCommandLine(c.arguments).error, c.error);
    }
}

// For each of the five named actions, actionName followed by actionFromName gives the action back,
// and only Hide and Quit need a running instance.
TEST(CommandLine, ActionNamesRoundTripAndOnlyHideAndQuitNeedARunningApp) {
    for (RemoteAction action : {RemoteAction::Toggle, RemoteAction::Show, RemoteAction::Hide,
                                RemoteAction::Settings, RemoteAction::Quit}) {
        SCOPED_TRACE(std::string(actionName(action)));
        EXPECT_EQ(actionFromName(actionName(action)), action);
        EXPECT_EQ(actionNeedsRunningInstance(action),
                  action == RemoteAction::Hide || action == RemoteAction::Quit);
    }
    EXPECT_EQ(actionName(RemoteAction::None), "");
    // "activate" has no table entry, so it is not an option name even though a running instance
    // accepts it as a command.
    EXPECT_EQ(actionFromName("activate"), std::nullopt);
}

}  // namespace
}  // namespace praxilune
