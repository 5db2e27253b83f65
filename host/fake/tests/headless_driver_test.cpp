/*
 * Drives HeadlessDriver through feed, which writes the lines into a stream, runs the driver to the
 * end of input and splits its output into lines, so each test compares the exact output. The
 * fixture registers router handlers that answer at once, after background work, after a timer,
 * with a secret, by emitting an event or by quitting, plus a hot-key handler that turns key
 * presses into events. The members are built in declaration order, so the clock, loop, shell,
 * router and stream exist before the driver that refers to them. A last test checks FakeShell
 * alone with history on and off.
 */
#include "praxilune/host/fake/headless_driver.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "praxilune/host/fake/fake_shell.hpp"

namespace praxilune {
namespace {

// A driver over the fake shell with a few handlers that answer now, after
// background work, after a timer, or with a secret.
class HeadlessDriverTest : public ::testing::Test {
  protected:
    HeadlessDriverTest() {
        router.addSync("echo", [](const Json& args) { return Reply::value(args); });
        router.addSync("fail", [](const Json&) { return Reply::failure("it failed"); });
        // The shared int is written by the background work and read by its completion; both run
        // when the loop drains, so the reply holds 42.
        router.add("background", [this](const Json&, Responder reply) {
            auto result = std::make_shared<int>(0);
            loop.background([result] { *result = 42; },
                            [result, reply] { reply(Reply::value(*result)); });
        });
        router.add("after", [this](const Json& args, Responder reply) {
            // The timer emits "tick" before replying, so the event line always comes just before
            // the reply; with the clock at 1000, "ms": 500 fires at 1500.
            loop.after(args.value("ms", 0), [this, reply] {
                (void)shell.emitEvent("tick", std::nullopt, Json{{"at", clock.nowMs()}});
                reply(Reply::value(clock.nowMs()));
            });
        });
        router.addSync("secret",
                       [](const Json& args) {
                           // With "none": true the command yields nothing, which printReply leaves
                           // unredacted.
                           return args.value("none", false) ? Reply::nothing()
                                                            : Reply::value("px_ak_secret");
                       },
                       {.secretResult = true});
        router.addSync("emit", [this](const Json&) {
            (void)shell.emitEvent("panel-hidden", std::string("main"), nullptr);
            return Reply::nothing();
        });
        router.addSync("quit", [this](const Json&) {
            shell.quit(3);
            return Reply::nothing();
        });
        // A press gives two events, one with "pressed": true and one with false.
        shell.setHotKeyHandler([this](const HotKey& key, HotKeyState state) {
            (void)shell.emitEvent(
                "hotkey", std::nullopt,
                Json{{"key", formatHotKey(key)}, {"pressed", state == HotKeyState::Pressed}});
        });
    }

    // Feeds the lines and gives every output line.
    std::vector<std::string> feed(const std::vector<std::string>& lines) {
        std::ostringstream input;
        for (const auto& l : lines) {
            input << l << '\n';
        }
        std::istringstream in(input.str());
        // Clearing the stream keeps earlier output out of this feed's lines; the driver is reused,
        // so its total of advanced time carries over between feeds.
        out.str("");
        exitCode = driver.run(in);
        std::vector<std::string> printed;
        std::istringstream result(out.str());
        for (std::string line; std::getline(result, line);) {
            printed.push_back(line);
        }
        return printed;
    }

    // The clock starts at 1000 so timestamps differ from elapsed time.
    VirtualClock clock{1000};
    ManualLoop loop{clock};
    FakeShell shell;
    MessageRouter router;
    std::ostringstream out;
    // Declared last so every member it refers to is already built.
    HeadlessDriver driver{loop, shell, router, out};
    int exitCode = -1;
};

// Covers an id of several JSON types, omitted id and args, a failing command, an unknown command
// and non-object args rejected by the router.
TEST_F(HeadlessDriverTest, PrintsOneReplyPerInvokeWithTheIdEchoed) {
    EXPECT_EQ(
        (feed({
            R"({"invoke":"echo","args":{"a":[1,"x"]},"id":7})",
            R"({"invoke":"echo"})",
            R"({"invoke":"fail","id":"abc"})",
            R"({"invoke":"missing","id":{"n":1}})",
            R"({"invoke":"echo","args":[1]})",
        })),
        (std::vector<std::string>{
            R"({"reply":"echo","id":7,"ok":{"a":[1,"x"]}})",
            R"({"reply":"echo","ok":{}})",
            R"({"reply":"fail","id":"abc","error":"it failed"})",
            R"({"reply":"missing","id":{"n":1},"error":"unknown command: missing"})",
            R"({"reply":"echo","error":"invalid arguments for command \"echo\": expected an object"})",
        }));
    EXPECT_EQ(exitCode, 0);
}

// The background and echo replies print at once; the timer waits: 499 ms leaves the clock at 1499,
// the next 1 ms reaches 1500 and fires it, and 10000 more prints nothing because nothing else is
// due.
TEST_F(HeadlessDriverTest, BackgroundRepliesPrintBeforeTheNextLineAndTimersWaitForAdvance) {
    EXPECT_EQ((feed({
                  R"({"invoke":"background","id":1})",
                  R"({"invoke":"after","args":{"ms":500},"id":2})",
                  R"({"invoke":"echo","id":3})",
                  R"({"advance":499})",
                  R"({"advance":1})",
                  R"({"advance":10000})",
              })),
              (std::vector<std::string>{
                  R"({"reply":"background","id":1,"ok":42})",
                  R"({"reply":"echo","id":3,"ok":{}})",
                  R"({"event":"tick","target":null,"payload":{"at":1500}})",
                  R"({"reply":"after","id":2,"ok":1500})",
              }));
}

// Each bad line gives one error and no reply; the two blank lines give nothing, and the last echo
// shows the driver carried on.
TEST_F(HeadlessDriverTest, MalformedLinesGetAnErrorAndTheDriverGoesOn) {
    EXPECT_EQ(
        (feed({
            R"({"invoke":"save_api_key","args":{"value":"px_ak_SECRET)",
            "[1,2]",
            R"({"hello":1})",
            R"({"invoke":5})",
            R"({"advance":-1})",
            R"({"advance":1.5})",
            R"({"press":"Hyper+Q"})",
            R"({"clickTray":"up"})",
            "",
            "   ",
            R"({"invoke":"echo","id":9})",
        })),
        (std::vector<std::string>{
            R"x({"error":"line is not valid JSON (at byte 55)"})x",
            R"({"error":"line is not a JSON object"})",
            R"({"error":"unknown line: expected one of invoke, advance, press, takeHotkey, menu, clickTray, close, chooseFiles, saveFile, confirm, inspect, audioEnds"})",
            R"({"error":"\"invoke\" must be a string"})",
            R"({"error":"\"advance\" must be a whole number of milliseconds, not below 0"})",
            R"({"error":"\"advance\" must be a whole number of milliseconds, not below 0"})",
            R"({"error":"unrecognised accelerator: Hyper+Q"})",
            R"({"error":"\"clickTray\" must be \"left\", \"right\" or \"middle\""})",
            R"({"reply":"echo","id":9,"ok":{}})",
        }));
    EXPECT_EQ(out.str().find("SECRET"), std::string::npos) << "parse errors never quote the input";
}

// A run moves the virtual clock at most 8.64e15 ms in all: a larger step,
// at once or added up, is refused and leaves the clock where it was (its
// sums would overflow otherwise).
TEST_F(HeadlessDriverTest, AdvanceStopsAtTheEndOfTheClocksRange) {
    const std::string tooFar =
        R"({"error":"\"advance\" would move the clock more than 8640000000000000 ms in all"})";
    // The largest int64 is refused and the clock stays at 1000.
    EXPECT_EQ(feed({R"({"advance":9223372036854775807})"}), std::vector<std::string>{tooFar});
    EXPECT_EQ(clock.nowMs(), 1000);
    // The two steps add to exactly the limit, so both pass silently and the clock moves from 1000
    // to 8640000000001000.
    EXPECT_TRUE(feed({R"({"advance":8639999999999999})", R"({"advance":1})"}).empty());
    EXPECT_EQ(clock.nowMs(), 8'640'000'000'001'000);
    // The run's total is already at the limit: a step of 1 is refused, 0 still passes, and invoke
    // lines keep working.
    EXPECT_EQ(feed({R"({"advance":1})", R"({"advance":0})", R"({"invoke":"echo"})"}),
              (std::vector<std::string>{tooFar, R"({"reply":"echo","ok":{}})"}));
    EXPECT_EQ(clock.nowMs(), 8'640'000'000'001'000);
}

TEST_F(HeadlessDriverTest, SecretResultsAreNeverPrinted) {
    EXPECT_EQ(
        (feed({R"({"invoke":"secret","id":1})", R"({"invoke":"secret","args":{"none":true}})"})),
        (std::vector<std::string>{
            R"({"reply":"secret","id":1,"ok":"***","redacted":true})",
            R"({"reply":"secret","ok":null})",
        }));
    // The secret text is nowhere in the output, not even in the first reply.
    EXPECT_EQ(out.str().find("px_ak_secret"), std::string::npos);
}

TEST_F(HeadlessDriverTest, SimulatesHotKeysAndPrintsEvents) {
    // The key is registered directly on the shell, so the press below finds it.
    ASSERT_TRUE(shell.registerHotKey(*parseAccelerator("Shift+Alt+B")).ok());
    // The accelerator is matched regardless of case and printed in the shell's canonical order; an
    // unregistered key and takeHotkey print nothing.
    EXPECT_EQ(
        (feed({
            R"({"press":"shift+alt+b"})",
            R"({"press":"Shift+Alt+H"})",
            R"({"takeHotkey":"Ctrl+1"})",
            R"({"invoke":"emit"})",
        })),
        (std::vector<std::string>{
            R"({"event":"hotkey","target":null,"payload":{"key":"Alt+Shift+B","pressed":true}})",
            R"({"event":"hotkey","target":null,"payload":{"key":"Alt+Shift+B","pressed":false}})",
            R"({"event":"panel-hidden","target":"main","payload":null})",
            R"({"reply":"emit","ok":null})",
        }));
    // A taken key can no longer be registered.
    EXPECT_FALSE(shell.registerHotKey(*parseAccelerator("Ctrl+1")).ok());
}

TEST_F(HeadlessDriverTest, PrintsDialogsAndTakesTheLearnersAnswers) {
    router.add("pick", [this](const Json&, Responder reply) {
        FileChooserRequest request{"选择", "CSV", {"*.csv"}, {"text/csv"}, true};
        shell.chooseFiles("settings", request,
                          [reply](std::vector<std::string> paths) { reply(Reply::value(paths)); });
    });
    router.add("ask", [this](const Json&, Responder reply) {
        shell.confirm("settings", {"删除？", "删除", "取消"},
                      [reply](bool accepted) { reply(Reply::value(accepted)); });
    });
    // chooseFiles with no chooser open is an error; a list answers the first pick, null answers
    // the second as empty, and a non-boolean confirm is refused while the dialog stays open for
    // the false that follows.
    EXPECT_EQ(
        (feed({
            R"({"chooseFiles":["/a.csv"]})",
            R"({"invoke":"pick"})",
            R"({"chooseFiles":["/a.csv","/b.csv"]})",
            R"({"invoke":"pick"})",
            R"({"chooseFiles":null})",
            R"({"invoke":"ask"})",
            R"({"confirm":"yes"})",
            R"({"confirm":false})",
        })),
        (std::vector<std::string>{
            R"({"error":"no file chooser is open"})",
            R"({"dialog":{"window":"settings","kind":"files","title":"选择","patterns":["*.csv"],"mimeTypes":["text/csv"],"multiple":true}})",
            R"({"reply":"pick","ok":["/a.csv","/b.csv"]})",
            R"({"dialog":{"window":"settings","kind":"files","title":"选择","patterns":["*.csv"],"mimeTypes":["text/csv"],"multiple":true}})",
            R"({"reply":"pick","ok":[]})",
            R"({"dialog":{"window":"settings","kind":"confirmation","message":"删除？","accept":"删除","cancel":"取消"}})",
            R"({"error":"\"confirm\" must be true or false"})",
            R"({"reply":"ask","ok":false})",
        }));
    // Every answer removed its dialog from the queue.
    EXPECT_TRUE(shell.openDialogs().empty());
    // A dialog over a window that does not exist is answered as cancelled.
    bool answered = false;
    shell.confirm("nowhere", {"?", "a", "b"}, [&answered](bool accepted) { answered = !accepted; });
    EXPECT_TRUE(answered);
}

TEST_F(HeadlessDriverTest, InspectShowsTheShellAndQuitEndsTheRun) {
    std::vector<std::string> printed =
        feed({R"({"inspect":true})", R"({"invoke":"quit"})", R"({"invoke":"echo"})"});
    // The echo after the quit is never read, so only the snapshot and the quit reply print.
    ASSERT_EQ(printed.size(), 2u) << "nothing is read after the quit";
    Json shellState = Json::parse(printed[0]).at("shell");
    // The main window's width of 640 comes from its entry in kWindowDefinitions.
    EXPECT_EQ(shellState.at("windows").at("main").at("width"), 640);
    EXPECT_EQ(shellState.at("monitors").size(), 1u);
    EXPECT_EQ(printed[1], R"({"reply":"quit","ok":null})");
    // The quit code becomes run's result.
    EXPECT_EQ(exitCode, 3);
}

// Without history (the headless mode) the shell keeps nothing per event or
// call, however many frames go by, while the listener still sees each one
// and the state stays inspectable.
TEST(FakeShellHistory, WithoutHistoryNothingAccumulatesAndEveryEventIsStillSeen) {
    // The same run is checked with history kept and without it.
    for (bool keeps : {true, false}) {
        SCOPED_TRACE(keeps);
        FakeShell shell;
        shell.setKeepsHistory(keeps);
        std::size_t seen = 0;
        shell.setEventListener([&seen](const FakeShell::Event&) { ++seen; });
        for (int frame = 0; frame < 1000; ++frame) {
            ASSERT_TRUE(shell
                            .emitEvent("panel-frame", std::string("main"),
                                       Json{{"frame", frame}, {"text", std::string(200, 'x')}})
                            .ok());
            ASSERT_TRUE(shell.showWindow("main").ok());
        }
        EXPECT_EQ(seen, 1000u);
        EXPECT_EQ(shell.events().size(), keeps ? 1000u : 0u);
        // Each frame makes two recorded calls, the emit and the show, so 1000 frames record 2000
        // calls.
        EXPECT_EQ(shell.calls().size(), keeps ? 2000u : 0u);
        EXPECT_TRUE(shell.snapshot()["windows"]["main"]["visible"].get<bool>());
    }
}

}  // namespace
}  // namespace praxilune
