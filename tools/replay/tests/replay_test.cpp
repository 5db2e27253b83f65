// Runs the real praxilune-replay binary over a script and reads its lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "praxilune/engine/records.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;

struct ReplayRun {
    int status;
    std::vector<std::string> lines;
};

ReplayRun replay(const std::string& script, const std::string& args = "") {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    EXPECT_NE(binDir, nullptr);
    const fs::path dir =
        fs::temp_directory_path() /
        ("replay-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    std::ofstream(dir / "in") << script;
    const std::string command = std::string("'") + binDir + "/praxilune-replay' " + args + " < '" +
                                (dir / "in").string() + "' > '" + (dir / "out").string() + "' 2>&1";
    ReplayRun run{std::system(command.c_str()), {}};
    std::ifstream out(dir / "out");
    for (std::string line; std::getline(out, line);) {
        run.lines.push_back(line);
    }
    fs::remove_all(dir);
    return run;
}

TEST(Replay, PrintsOneLinePerActionWithEffectsAndState) {
    const std::string script =
        R"({"type":"setCourses","courses":[{"level":"beginner","sublevel":"1-1","title":"初级 · Hi","unlocked":true,"sentences":[{"id":"beginner-1-1-1","text":"Hi there.","audioUrl":"/a.mp3"}]}]})"
        "\n"
        R"({"type":"initialize"})"
        "\n"
        R"({"type":"key","key":"1"})"
        "\r\n"
        R"({"type":"input","value":"hi there"})"
        "\n";
    ReplayRun run =
        replay(script, "--config '{\"apiKeyAvailable\":true,\"stageFilter\":\"copy\"}'");
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 4u);
    Json first = Json::parse(run.lines[0]);
    EXPECT_EQ(first["effects"], Json::array());
    EXPECT_EQ(first["state"]["status"], "booting");
    Json second = Json::parse(run.lines[1]);
    EXPECT_EQ(
        second["effects"],
        Json::parse(
            R"([{"type":"prefetchLesson","level":"beginner","sublevel":"1-1"},{"type":"stopAudio"}])"));
    EXPECT_EQ(second["state"]["message"], "抄写 · 初级 · Hi");
    EXPECT_EQ(Json::parse(run.lines[2])["state"]["status"], "answering");
    Json last = Json::parse(run.lines[3]);
    EXPECT_EQ(
        last["effects"],
        Json::parse(
            R"([{"type":"attemptFinished","attempt":{"sentenceId":"beginner-1-1-1","sentenceText":"Hi there.",
                 "stage":"copy","length":9,"hadInput":true,"keystrokes":1,"wrongKeystrokes":0,
                 "wrongSubmissions":0,"outcome":"correct","replayed":false,
                 "hinted":false}},
                {"type":"scoreProduced","level":"beginner","sublevel":"1-1","stage":"copy","stars":1}])"));
    EXPECT_EQ(last["state"]["status"], "stageResult");
}

TEST(Replay, BadLinesPrintAnErrorAndLeaveTheSessionAlone) {
    const std::string script =
        "not json\n"
        "\n"
        R"({"type":"fly"})"
        "\n"
        R"({"type":"selectBook","number":"2"})"
        "\n"
        R"({"type":"startupFailed","reason":"invalid-key"})"
        "\n";
    ReplayRun run = replay(script);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(run.lines[static_cast<std::size_t>(i)]);
        Json j = Json::parse(run.lines[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(j.contains("error"));
        EXPECT_FALSE(j.contains("state"));
    }
    EXPECT_EQ(Json::parse(run.lines[2])["error"], "unknown action type \"fly\"");
    EXPECT_EQ(Json::parse(run.lines[3])["error"], "number must be an integer");
    EXPECT_EQ(Json::parse(run.lines[4])["state"]["message"], "API key 无效或已撤销");
}

TEST(Replay, RejectsABadConfiguration) {
    ReplayRun run = replay("", "--config '{\"rangeMode\":\"forever\"}'");
    EXPECT_NE(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(run.lines[0].find("bad --config"), std::string::npos);
}

}  // namespace
}  // namespace praxilune
