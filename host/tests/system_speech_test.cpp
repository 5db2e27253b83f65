#include "praxilune/host/system_speech.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;

// Reads what the stand-in voice reports: the arguments it was started with.
// The read blocks until the speaker has written (a guard of 30 s turns a
// speaker that never reports into a failure rather than a hang).
std::vector<std::string> reportedArguments(int fd) {
    std::string raw;
    char c = 0;
    while (raw.empty() || raw.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1 || ::read(fd, &c, 1) != 1) {
            ADD_FAILURE() << "the speaker did not report its arguments";
            return {};
        }
        raw += c;
    }
    raw.pop_back();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        parts.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// True once the process is gone and collected: no zombie is left behind.
bool collected(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::optional<pid_t> recorded(HostHarness& h) {
    return **h.host->speech().state().lock();
}

class SystemSpeechTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.env["PRAXILUNE_SPEECH_PROGRAM"] =
            (testing::binDir() / "praxilune_host_test_speaker").string();
        ASSERT_EQ(::pipe(report), 0);
        // The speaker inherits the write end through the real environment.
        ::setenv("PRAXILUNE_TEST_SPEAKER_FD", std::to_string(report[1]).c_str(), 1);
        h.create();
    }
    void TearDown() override {
        ::unsetenv("PRAXILUNE_TEST_SPEAKER_FD");
        ::close(report[0]);
        ::close(report[1]);
    }
    HostHarness h;
    int report[2] = {-1, -1};
};

TEST_F(SystemSpeechTest, StartsTheVoiceWithDashDashAndTheTrimmedTextWithoutWaiting) {
    const struct {
        std::string text;
        std::string spoken;
    } cases[] = {
        {"Hello, world.", "Hello, world."},
        {"  \t padded text \n", "padded text"},
        {"-v loud", "-v loud"},
        {"\xE3\x80\x80你好\xE3\x80\x80", "你好"},
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {"  " + std::string(2000, 'b') + "  ", std::string(2000, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        ASSERT_EQ(h.invoke("speak_text", {{"text", c.text}}), Reply::nothing());
        std::optional<pid_t> pid = recorded(h);
        ASSERT_TRUE(pid.has_value());
        EXPECT_EQ(reportedArguments(report[0]), (std::vector<std::string>{"--", c.spoken}));
    }
}

// A slower speed reaches the speaking program as its --rate, before the
// "--"; the sentence's own speed starts it exactly as before. A speed the
// program does not take is refused and the current speech goes on.
TEST_F(SystemSpeechTest, ASlowerRateIsTheProgramsRateOption) {
    const struct {
        Json args;
        std::vector<std::string> started;
    } cases[] = {
        {{{"text", "Slowly."}, {"rate", 0.75}}, {"--rate", "0.75", "--", "Slowly."}},
        {{{"text", "Slowly."}, {"rate", 0.85}}, {"--rate", "0.85", "--", "Slowly."}},
        {{{"text", "-v as text"}, {"rate", 0.5}}, {"--rate", "0.5", "--", "-v as text"}},
        {{{"text", "As recorded."}, {"rate", 1.0}}, {"--", "As recorded."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        ASSERT_EQ(h.invoke("speak_text", c.args), Reply::nothing());
        EXPECT_EQ(reportedArguments(report[0]), c.started);
    }
    const pid_t speaking = *recorded(h);
    for (const Json rate : {Json(0.4), Json(1.5), Json(0.0), Json(-1)}) {
        SCOPED_TRACE(rate.dump());
        EXPECT_EQ(h.invoke("speak_text", {{"text", "x"}, {"rate", rate}}),
                  Reply::failure("朗读速度须在 0.5 到 1.0 之间"));
    }
    EXPECT_NE(h.invoke("speak_text", {{"text", "x"}, {"rate", "slow"}}), Reply::nothing());
    EXPECT_EQ(recorded(h), speaking);
    EXPECT_FALSE(collected(speaking));
}

TEST_F(SystemSpeechTest, ANewRequestKillsAndCollectsTheOneBefore) {
    ASSERT_EQ(h.invoke("speak_text", {{"text", "first"}}), Reply::nothing());
    const pid_t first = *recorded(h);
    ASSERT_EQ(h.invoke("speak_text", {{"text", "second"}}), Reply::nothing());
    const pid_t second = *recorded(h);
    EXPECT_NE(first, second);
    EXPECT_TRUE(collected(first));
    EXPECT_FALSE(collected(second));

    EXPECT_EQ(h.invoke("stop_system_speech"), Reply::nothing());
    EXPECT_TRUE(collected(second));
    EXPECT_FALSE(recorded(h).has_value());
    EXPECT_EQ(h.invoke("stop_system_speech"), Reply::nothing()) << "stopping twice succeeds";
}

// The speeches' ends the host reported ("system-speech-ended"), once the
// loop has run what the watches posted; waits (at most 30 s) until there
// are `atLeast`.
std::vector<Json> endsReported(HostHarness& h, std::size_t atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<Json> ends;
    for (;;) {
        h.loop.runPending();
        ends.clear();
        for (const FakeShell::Event& event : h.shell.events()) {
            if (event.name == kSystemSpeechEndedEvent) {
                EXPECT_EQ(event.target, std::optional<std::string>("main"));
                ends.push_back(event.payload);
            }
        }
        if (ends.size() >= atLeast || std::chrono::steady_clock::now() > deadline) {
            return ends;
        }
        std::this_thread::yield();
    }
}

// A speech program that ends by itself is reported once, with the request
// it was started for, and collected; one the host killed (a newer request,
// a stop) never is. The request is a whole number, 0 when not given.
TEST_F(SystemSpeechTest, TheEndOfAProgramThatExitsByItselfIsReportedWithItsRequest) {
    ASSERT_EQ(h.invoke("speak_text", {{"text", "one"}, {"request", 7}}), Reply::nothing());
    reportedArguments(report[0]);
    const pid_t one = *recorded(h);
    ASSERT_EQ(::kill(one, SIGTERM), 0);  // as if it had finished speaking
    EXPECT_EQ(endsReported(h, 1), (std::vector<Json>{{{"request", 7}}}));
    EXPECT_FALSE(recorded(h).has_value());
    EXPECT_TRUE(collected(one));

    // Killed by a newer request, then stopped: nothing more is reported
    // (each kill waits for its watch, so its end is already posted).
    ASSERT_EQ(h.invoke("speak_text", {{"text", "two"}, {"request", 8}}), Reply::nothing());
    reportedArguments(report[0]);
    ASSERT_EQ(h.invoke("speak_text", {{"text", "three"}}), Reply::nothing());
    reportedArguments(report[0]);
    const pid_t three = *recorded(h);
    ASSERT_EQ(h.invoke("stop_system_speech"), Reply::nothing());
    EXPECT_TRUE(collected(three));
    EXPECT_EQ(endsReported(h, 0).size(), 1u);

    ASSERT_EQ(h.invoke("speak_text", {{"text", "four"}}), Reply::nothing());
    reportedArguments(report[0]);
    ASSERT_EQ(::kill(*recorded(h), SIGKILL), 0);
    EXPECT_EQ(endsReported(h, 2).back(), (Json{{"request", 0}}));

    for (const Json bad : {Json("7"), Json(-1), Json(1.5), Json(nullptr)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(h.invoke("speak_text", {{"text", "x"}, {"request", bad}}),
                  Reply::failure("invalid argument \"request\" for command \"speak_text\": "
                                 "expected a whole number from 0"));
    }
    EXPECT_FALSE(recorded(h).has_value());
}

TEST_F(SystemSpeechTest, RefusedTextsLeaveTheCurrentSpeechGoing) {
    ASSERT_EQ(h.invoke("speak_text", {{"text", "keep talking"}}), Reply::nothing());
    const pid_t speaking = *recorded(h);
    for (const std::string& text : {std::string(), std::string(" \t\n "), std::string(2001, 'a'),
                                    std::string(1000, 'x') + std::string(1001, 'y')}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(h.invoke("speak_text", {{"text", text}}), Reply::failure("朗读文本为空或过长"));
    }
    // 2001 code points of three bytes each are refused too; 2000 are not.
    std::string han;
    for (int i = 0; i < 2001; ++i) {
        han += "字";
    }
    EXPECT_EQ(h.invoke("speak_text", {{"text", han}}), Reply::failure("朗读文本为空或过长"));
    // A NUL would cut the text short on its way to the program.
    for (const std::string& text :
         {std::string("before\0after", 12), std::string("\0", 1), std::string("trailing\0", 9)}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(h.invoke("speak_text", {{"text", text}}), Reply::failure("朗读文本含有空字符"));
    }
    EXPECT_EQ(recorded(h), speaking);
    EXPECT_FALSE(collected(speaking));
    EXPECT_EQ(h.invoke("speak_text", {{"text", han.substr(3)}}), Reply::nothing());
    EXPECT_TRUE(collected(speaking));
}

TEST_F(SystemSpeechTest, FailuresToStartAndABrokenLock) {
    ASSERT_EQ(h.invoke("speak_text", {{"text", "first"}}), Reply::nothing());
    const pid_t first = *recorded(h);
    h.env["PRAXILUNE_SPEECH_PROGRAM"] = (h.root() / "no-such-voice").string();
    EXPECT_EQ(h.invoke("speak_text", {{"text", "second"}}),
              Reply::failure("No such file or directory"));
    EXPECT_TRUE(collected(first)) << "the old speech was cut off before the start failed";
    EXPECT_EQ(recorded(h), std::nullopt)
        << "a collected process is forgotten: its id may belong to another process by now";
    EXPECT_EQ(h.invoke("speak_text", {{"text", "third"}}),
              Reply::failure("No such file or directory"));
    EXPECT_EQ(h.invoke("stop_system_speech"), Reply::nothing());

    EXPECT_EQ(
        h.invoke("speak_text", {{"text", 3}}),
        Reply::failure("invalid argument \"text\" for command \"speak_text\": expected a string"));

    testing::poison(h.host->speech().state());
    EXPECT_EQ(h.invoke("speak_text", {{"text", "hello"}}), Reply::failure("speech lock poisoned"));
    EXPECT_EQ(h.invoke("stop_system_speech"), Reply::failure("speech lock poisoned"));
}

TEST(SystemSpeech, DefaultsToPraxiluneSpeakBesideTheAppThenOnThePath) {
    HostHarness h;
    const auto root = h.root();
    const struct {
        std::string name;
        std::function<void(const std::filesystem::path&)> lay;
        bool beside;
    } cases[] = {
        {"an executable beside the app",
         [](const std::filesystem::path& dir) {
             testing::writeScript(dir / "praxilune-speak", "exit 0");
         },
         true},
        {"a file that is not executable",
         [](const std::filesystem::path& dir) {
             std::ofstream(dir / "praxilune-speak") << "not a program";
         },
         false},
        {"a folder of that name",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directories(dir / "praxilune-speak");
         },
         false},
        {"nothing", [](const std::filesystem::path&) {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = root / ("app" + std::to_string(n++));
        std::filesystem::create_directories(dir);
        c.lay(dir);
        EXPECT_EQ(defaultSpeechProgram(dir / "praxilune"),
                  c.beside ? (dir / "praxilune-speak").string() : std::string("praxilune-speak"));
    }
    EXPECT_EQ(defaultSpeechProgram("praxilune"), "praxilune-speak")
        << "an app whose folder is not known finds it on the PATH";
}

TEST(SystemSpeech, TheDefaultProgramIsStartedWithoutTheVariable) {
    HostHarness h;
    const auto bin = h.root() / "bin";
    std::filesystem::create_directories(bin);
    // Found on the PATH unless this build's own praxilune-speak lies beside
    // the test program; either way the start succeeds and the stop collects.
    testing::writeScript(bin / "praxilune-speak", "exec sleep 60");
    h.env.erase("PRAXILUNE_SPEECH_PROGRAM");
    const char* oldPath = std::getenv("PATH");
    std::string saved = oldPath != nullptr ? oldPath : "";
    ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    h.create();
    EXPECT_EQ(h.invoke("speak_text", {{"text", "hi"}}), Reply::nothing());
    ::setenv("PATH", saved.c_str(), 1);
    std::optional<pid_t> pid = recorded(h);
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(h.invoke("stop_system_speech"), Reply::nothing());
    EXPECT_TRUE(collected(*pid));
}

}  // namespace
}  // namespace praxilune
