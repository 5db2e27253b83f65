// Runs the real `praxilune --headless` as a separate process, with its
// per-user directories in a temporary folder, and checks its output lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/practice_record.hpp"
#include "praxilune/store/review_cards.hpp"

// Each test runs the built praxilune binary as a child process with a throwaway profile, feeds it
// a script of JSON lines on standard input, waits for it to exit, and then checks the JSON lines
// it printed, its standard error and the files it left behind. The HeadlessApp fixture creates a
// fresh temporary root in SetUp, finds the binary through PRAXILUNE_BIN_DIR, and deletes the root
// in TearDown. Its launch method redirects the child's three standard streams to files under that
// root and points the per-user directories there too. Some tests first seed that profile through
// the store classes or start a DevServiceProcess, so the child finds a database or a service when
// it starts. Declaring environ here lets launch copy the sanitizer options of the test process
// into the child's otherwise minimal environment.
extern char** environ;

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// exitCode stays at -1 only when the spawn fails; otherwise it holds the exit status, or 128 plus
// the signal number.
struct Outcome {
    int exitCode = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

// Reads the whole file as raw bytes, so binary contents such as the cached audio compare exactly;
// a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets its own root, so the profile, the config and cache directories and the stream
// files start empty unless the test seeds them.
class HeadlessApp : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern must live in a
        // writable std::string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "praxilune-app-XXXXXX").string();
        // A fatal assertion in SetUp stops the test before its body runs, so no test ever works
        // with an empty root.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        const char* bin = std::getenv("PRAXILUNE_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "PRAXILUNE_BIN_DIR is set by the test registration";
        program = fs::path(bin) / "praxilune";
        ASSERT_TRUE(fs::exists(program)) << program;
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Runs the program with `arguments`, feeding `input` lines, and waits for it.
    Outcome launch(const std::vector<std::string>& arguments, const std::vector<std::string>& input,
                   const std::vector<std::string>& extraEnvironment = {}) {
        // The same three file names are reused by every launch in a test: standard input is
        // rewritten here, and standard output and error are truncated when the child opens them.
        const fs::path in = root / "stdin";
        const fs::path out = root / "stdout";
        const fs::path err = root / "stderr";
        {
            // The inner block closes the ofstream, which flushes the script to disk before the
            // child opens it for reading.
            std::ofstream f(in);
            for (const std::string& line : input) {
                f << line << '\n';
            }
        }
        // The environment is built from scratch, not inherited, so the child's XDG config and
        // cache and its HOME all resolve inside root; configDir relies on this layout.
        std::vector<std::string> env = {
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "HOME=" + (root / "home").string(),
            "PATH=/usr/bin:/bin",
        };
        // Only the sanitizer options are carried over from the test's environment, so an
        // instrumented build keeps its settings in the child.
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0 || entry.rfind("UBSAN_OPTIONS=", 0) == 0) {
                env.push_back(entry);
            }
        }
        // Extra variables come last, so a test can add, for example, TZ or a library directory
        // without touching the base set.
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        // argv[0] is the full program path, followed by the test's arguments in order.
        std::vector<std::string> args = {program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());

        // These pointers point into the strings in args and env, so neither vector may change
        // between here and the posix_spawn call.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // posix_spawn expects argv and envp to end with a null pointer.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        // In the child, these file actions open the three files as descriptors 0, 1 and 2 before
        // the program starts; output files are created with mode 0644 and truncated.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        // posix_spawn reports failure through its return value, not errno; nonzero means no child
        // exists, so there is nothing to wait for.
        int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        // The file actions are released right after the spawn, whether or not it succeeded.
        posix_spawn_file_actions_destroy(&actions);
        Outcome result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return result;
        }
        int status = 0;
        // waitpid is called again until it returns, so an interrupted wait does not lose the
        // child's status.
        while (::waitpid(pid, &status, 0) < 0) {
        }
        // A child killed by signal 11, for example, is reported as 139, which keeps it apart from
        // the normal exit codes the tests expect.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // getline drops each newline, and a final trailing newline does not add an empty last
        // element.
        std::istringstream lines(slurp(out));
        for (std::string line; std::getline(lines, line);) {
            result.lines.push_back(line);
        }
        result.errors = slurp(err);
        return result;
    }

    // The program's per-user config folder, under the XDG_CONFIG_HOME that launch sets.
    fs::path configDir() const { return root / "config" / "org.praxilune.desktop"; }

    fs::path root;
    fs::path program;
};

TEST_F(HeadlessApp, RunsTheHostCommandsShortcutsAndEventsOverJsonLines) {
    const std::string key = "px_ak_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
    // The base URL is given with a trailing slash and a space; the reply for id 4 shows it trimmed
    // to the bare origin.
    Outcome r = launch(
        {"--headless", "--api-base", "http://127.0.0.1:9/ "},
        {
            R"({"invoke":"get_panel_size","id":1})",
            R"({"invoke":"set_panel_size","args":{"size":"large"},"id":2})",
            R"({"invoke":"set_panel_size","args":{"size":"huge"},"id":3})",
            R"({"invoke":"get_api_base","id":4})",
            R"({"invoke":"save_api_key","args":{"value":")" + key + R"("},"id":5})",
            R"({"invoke":"read_api_key","id":6})",
            R"({"press":"Shift+Alt+H"})",
            R"({"advance":1000})",
            R"({"press":"Shift+Alt+B"})",
            R"({"inspect":true})",
            R"({"advance":1000})",
            R"({"press":"Shift+Alt+B"})",
            R"({"invoke":"write_audio_cache","args":{"sentenceId":"s-1","bytes":[1,2,3]},"id":7})",
            R"({"invoke":"read_audio_cache","args":{"relativePath":"s-1.mp3"},"id":8})",
            "not json",
            R"({"invoke":"set_shortcuts","args":{"toggle":"Ctrl+1","hide":"Ctrl+1"},"id":9})",
            R"({"menu":"quit"})",
            R"({"invoke":"get_panel_size","id":10})",
        });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.errors, "");
    // Thirteen lines: the six replies for ids 1 to 6, the event written before reply 2, the
    // panel-hidden event, the inspect snapshot, replies 7 and 8, the error for "not json", and
    // reply 9; the two Shift+Alt+B presses and the quit menu print nothing.
    ASSERT_EQ(r.lines.size(), 13u) << r.errors;
    EXPECT_EQ(r.lines[0], R"({"reply":"get_panel_size","id":1,"ok":"comfortable"})");
    // The size-changed event comes before the reply to the set_panel_size call that caused it.
    EXPECT_EQ(r.lines[1], R"({"event":"panel-size-changed","target":"main","payload":"large"})");
    EXPECT_EQ(r.lines[2], R"({"reply":"set_panel_size","id":2,"ok":null})");
    // An unknown size is refused; only the id and the presence of an error field are checked, not
    // the message text.
    EXPECT_EQ(Json::parse(r.lines[3]).at("id"), 3);
    EXPECT_TRUE(Json::parse(r.lines[3]).contains("error"));
    EXPECT_EQ(r.lines[4], R"({"reply":"get_api_base","id":4,"ok":"http://127.0.0.1:9"})");
    EXPECT_EQ(r.lines[5], R"({"reply":"save_api_key","id":5,"ok":null})");
    // The reply carries a mask and a redacted flag in place of the stored key.
    EXPECT_EQ(r.lines[6], R"({"reply":"read_api_key","id":6,"ok":"***","redacted":true})");
    EXPECT_EQ(r.lines[7], R"({"event":"panel-hidden","target":"main","payload":null})");
    // The toggle 1 s after the hide was ignored: the panel is still hidden.
    Json shell = Json::parse(r.lines[8]).at("shell");
    EXPECT_EQ(shell.at("windows").at("main").at("visible"), false);
    EXPECT_EQ(shell.at("windows").at("main").at("width"), 900);
    // The shortcuts arrive as Shift+Alt+..., but the shell lists them with Alt before Shift, in
    // sorted order.
    EXPECT_EQ(shell.at("hotKeys"), Json({"Alt+Shift+B", "Alt+Shift+H"}));
    EXPECT_EQ(r.lines[9], R"({"reply":"write_audio_cache","id":7,"ok":"s-1.mp3"})");
    EXPECT_EQ(r.lines[10], R"({"reply":"read_audio_cache","id":8,"ok":[1,2,3]})");
    // A line that is not JSON gets an error line of its own, and the script keeps running.
    EXPECT_EQ(Json::parse(r.lines[11]).contains("error"), true);
    // Asking for the same shortcut for toggle and hide is refused with this message.
    EXPECT_EQ(r.lines[12], R"({"reply":"set_shortcuts","id":9,"error":"两个快捷键不能相同"})");
    // "quit" ended the run: the line after it (id 10) was never read.

    // The files the host wrote, in the per-user directories.
    EXPECT_EQ(slurp(configDir() / "panel-size.json"), "\"large\"");
    // The key file holds the key exactly as sent, with no newline added.
    EXPECT_EQ(slurp(configDir() / "api-key"), key);
    struct stat st {};
    ASSERT_EQ(::stat((configDir() / "api-key").c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits: the key file must be readable and writable
    // by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // write_audio_cache names the file after the sentence id plus .mp3 and stores it under the
    // cache root, not the config root.
    EXPECT_EQ(slurp(root / "cache" / "org.praxilune.desktop" / "audio" / "s-1.mp3"),
              "\x01\x02\x03");

    // The key appears nowhere in the output.
    for (const std::string& line : r.lines) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
}

TEST_F(HeadlessApp, SecondRunStartsFromTheStoredStateAndReportsTakenShortcuts) {
    fs::create_directories(configDir());
    // The position and the shortcuts are written before the start, so the inspect line shows that
    // the program read them in.
    std::ofstream(configDir() / "panel-position.json") << R"({"x":7,"y":5})";
    std::ofstream(configDir() / "shortcuts.json") << R"({"toggle":"Ctrl+1","hide":"Ctrl+2"})";
    Outcome r = launch({"--headless"},
                       {R"({"inspect":true})", R"({"takeHotkey":"Ctrl+3"})",
                        R"({"invoke":"set_shortcuts","args":{"toggle":"Ctrl+3","hide":"Ctrl+4"}})",
                        R"({"invoke":"get_shortcuts"})"});
    EXPECT_EQ(r.exitCode, 0);
    // takeHotkey writes nothing; the three lines are the inspect snapshot, the refusal of
    // set_shortcuts and the get_shortcuts reply, and none has an id because the script gave none.
    ASSERT_EQ(r.lines.size(), 3u);
    Json shell = Json::parse(r.lines[0]).at("shell");
    EXPECT_EQ(shell.at("windows").at("main").at("x"), 7);
    EXPECT_EQ(shell.at("windows").at("main").at("y"), 5);
    EXPECT_EQ(shell.at("windows").at("main").at("visible"), true);
    // The shell's hot-key list spells the modifier Control, while the stored shortcuts keep the
    // Ctrl form they were written with.
    EXPECT_EQ(shell.at("hotKeys"), Json({"Control+1", "Control+2"}));
    // takeHotkey marks the key as taken by another program, so registering it fails and the
    // message names both forms.
    EXPECT_EQ(Json::parse(r.lines[1]).at("error"),
              "注册 Ctrl+3 失败：Unable to register hotkey: held by another program: Control+3");
    // After the failed set_shortcuts, the stored pair is still the one seeded at the start.
    EXPECT_EQ(r.lines[2], R"({"reply":"get_shortcuts","ok":{"hide":"Ctrl+2","toggle":"Ctrl+1"}})");
}

TEST_F(HeadlessApp, ADamagedDatabaseCanBeSetAsideFromAScript) {
    fs::create_directories(configDir());
    // 4096 bytes of one repeated letter carry no SQLite header, so opening the file fails with
    // "file is not a database".
    std::ofstream(configDir() / "praxilune.db") << std::string(4096, 'G');
    Outcome r = launch({"--headless", "--api-base", "http://127.0.0.1:9"},
                       {R"({"invoke":"settings_mount"})",
                        R"({"invoke":"settings_set_database_aside"})", R"({"confirm":true})"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    std::vector<std::string> notices;
    std::string lastMessage;
    bool asked = false;
    // Consecutive equal notices are folded into one, so the three entries are the phases: none,
    // the damage, and none again after the file is set aside.
    for (const std::string& line : r.lines) {
        Json j = Json::parse(line);
        if (j.value("event", "") == "settings-state") {
            const std::string notice = j["payload"]["databaseNotice"];
            if (notices.empty() || notices.back() != notice) {
                notices.push_back(notice);
            }
            lastMessage = j["payload"]["message"];
        }
        // The set-aside step must open a confirmation dialog; the script's {"confirm":true} line
        // answers it.
        asked = asked || (j.contains("dialog") && j["dialog"]["kind"] == "confirmation");
    }
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0], "");
    EXPECT_NE(notices[1].find("file is not a database"), std::string::npos) << notices[1];
    EXPECT_EQ(notices[2], "");
    EXPECT_TRUE(asked);
    EXPECT_NE(lastMessage.find("praxilune-damaged-"), std::string::npos) << lastMessage;
    // Exactly one file with the praxilune-damaged- prefix must be left in the config folder: the
    // old database under its new name.
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(configDir())) {
        kept += entry.path().filename().string().starts_with("praxilune-damaged-") ? 1 : 0;
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(HeadlessApp, WithoutHeadlessItExplainsThatTheDesktopShellIsMissing) {
    Outcome r = launch({}, {});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{});
    // rfind with position 0 matches only at the start, so this checks that standard error begins
    // with the prefix.
    EXPECT_EQ(r.errors.rfind("failed to run Praxilune: ", 0), 0u) << r.errors;
}

// --version and --help answer before anything starts (no display, no bus,
// no profile needed), with the project's version and every option.
TEST_F(HeadlessApp, VersionAndHelpAnswerWithoutStartingAnything) {
    Outcome version = launch({"--version"}, {});
    EXPECT_EQ(version.exitCode, 0) << version.errors;
    // The expected line is built when the test compiles, by joining the literal with the
    // PRAXILUNE_EXPECTED_VERSION macro.
    EXPECT_EQ(version.lines, std::vector<std::string>{"praxilune " PRAXILUNE_EXPECTED_VERSION});
    EXPECT_EQ(version.errors, "");
    // The config folder is checked because launch points XDG_CONFIG_HOME there, and --version must
    // not create it.
    EXPECT_FALSE(fs::exists(root / "config")) << "--version touched the profile";

    Outcome help = launch({"--help"}, {});
    EXPECT_EQ(help.exitCode, 0) << help.errors;
    std::string text;
    for (const std::string& line : help.lines) {
        text += line + "\n";
    }
    for (const char* option : {"--toggle", "--show", "--hide", "--settings", "--quit", "--hidden",
                               "--version", "--help", "--headless", "--api-base"}) {
        SCOPED_TRACE(option);
        // Each option must appear with two spaces before it and a space after it, the shape of an
        // entry in the option list.
        EXPECT_NE(text.find(std::string("  ") + option + " "), std::string::npos) << text;
    }
}

// An option the program does not know prints the usage and exits 2, in the
// headless mode and with the commands for the running instance alike,
// before anything starts.
TEST_F(HeadlessApp, AnUnknownOptionPrintsTheUsageAndExitsTwo) {
    // The last case has --api-base with no value, which must be handled the same way as an unknown
    // option.
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus-option"},
        {"--headless", "--bogus-option"},
        {"--toggle", "--bogus-option"},
        {"--quit", "--bogus-option"},
        {"--headless", "--api-base"},
    };
    for (const std::vector<std::string>& arguments : lines) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // The script holds an inspect line, so any standard output would show that the headless
        // run had started.
        Outcome r = launch(arguments, {R"({"inspect":true})"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.lines, std::vector<std::string>{}) << "nothing ran";
        EXPECT_EQ(r.errors.rfind("praxilune: ", 0), 0u) << r.errors;
        EXPECT_NE(r.errors.find("Usage: praxilune [OPTION]"), std::string::npos) << r.errors;
        // root is shared by all iterations, so a profile created by any earlier case also fails
        // every later one.
        EXPECT_FALSE(fs::exists(root / "config")) << "the profile was touched";
    }
    // A separate run checks the exact first line of standard error, which names the offending
    // option.
    Outcome r = launch({"--bogus-option"}, {});
    EXPECT_EQ(r.errors.rfind("praxilune: unrecognised option '--bogus-option'\n", 0), 0u)
        << r.errors;
}

}  // namespace

TEST_F(HeadlessApp, StatisticsAndTheExportComeFromTheRecordInTheLocalTimeZone) {
    // The virtual clock starts at 2026-01-01T00:00Z: 08:00 in Shanghai. The
    // night before, local midnight falls between 15:30Z and 16:30Z, so the
    // record spans two local days though every attempt is on one UTC day.
    const praxilune::Millis dec31 = 1'767'139'200'000;  // 2025-12-31T00:00Z
    // When durationMs is empty, startedAt stays unset, which is why attempt d's CSV row has no
    // start time and no duration.
    auto attempt = [&](const char* id, praxilune::Stage stage, praxilune::Millis endUtc,
                       std::optional<praxilune::Millis> durationMs, int keystrokes, int wrong) {
        praxilune::PracticeAttempt a;
        a.profileId = "guest";
        a.level = "1";
        a.sublevel = "2";
        a.sentenceId = id;
        a.sentenceText = "Fifty characters of an English sentence, typed....";
        a.stage = stage;
        a.endedAt = endUtc;
        if (durationMs) {
            a.startedAt = endUtc - *durationMs;
        }
        a.length = 50;
        a.keystrokes = keystrokes;
        a.wrongKeystrokes = wrong;
        return a;
    };
    using praxilune::Stage;
    // Ends 15.5 hours after dec31, still the previous local day: 50 characters make 10 words in 20
    // s, which is 30 WPM, and 45 of 50 correct keys give 0.9.
    auto a = attempt("1-2-1", Stage::Copy, dec31 + 15 * 3'600'000 + 1'800'000, 20'000, 50, 5);
    // Ends 16.5 hours after dec31, just past local midnight: 10 words in 10 s is 60 WPM with no
    // wrong keys; its text has a quote, a comma and a newline, which exercises CSV quoting.
    auto b = attempt("1-2-2", Stage::Copy, dec31 + 16 * 3'600'000 + 1'800'000, 10'000, 50, 0);
    b.sentenceText = "She said, \"hello\"\nand left.";
    // A wrong dictation with two wrong submissions; those two count as misses in the hardest list,
    // and 57 of 60 correct keys give 0.95.
    auto c = attempt("1-2-3", Stage::Dictation, dec31 + 17 * 3'600'000, 7 * 60'000, 60, 3);
    c.outcome = praxilune::AttemptOutcome::Wrong;
    c.wrongSubmissions = 2;
    // A skip with no start and no keystrokes adds one miss for 1-2-4 and is not counted as a
    // sentence.
    auto d = attempt("1-2-4", Stage::Cloze, dec31 + 17 * 3'600'000 + 300'000, std::nullopt, 0, 0);
    d.outcome = praxilune::AttemptOutcome::Skipped;
    // Another profile's attempt must not appear in the guest's statistics or export, which is why
    // the export counts four records.
    auto other = attempt("1-2-5", Stage::Copy, dec31 + 16 * 3'600'000, 10'000, 50, 0);
    other.profileId = "another";
    {
        fs::create_directories(configDir());
        praxilune::Database db(configDir() / "praxilune.db");
        praxilune::PracticeRecord record(db);
        for (const auto& each : {a, b, c, d, other}) {
            record.recordAttempt(each);
        }
        // Review cards on both sides of local midnight (16:00Z): one in the
        // learning steps and overdue, one due in the last millisecond of
        // today, one at tomorrow's first, one the day after; and another
        // learner's.
        praxilune::ReviewCards cards(db);
        const praxilune::Millis jan1 = dec31 + 86'400'000;
        auto card = [](const char* id) {
            return praxilune::ReviewSentence{"1", "2", id, "A sentence."};
        };
        // Added and graded Good at 17 hours, this card is in learning and overdue at the start;
        // with 1-2-4 it gives dueToday 2.
        cards.add("guest", card("1-2-3"), dec31 + 17 * 3'600'000);
        cards.recordReview("guest", cards.find("guest", "1", "1-2-3")->cardId,
                           praxilune::review::Rating::Good, dec31 + 17 * 3'600'000,
                           praxilune::review::Scheduler());
        cards.add("guest", card("1-2-4"), jan1 + 16 * 3'600'000 - 1);
        cards.add("guest", card("1-2-6"), jan1 + 16 * 3'600'000);
        cards.add("guest", card("1-2-7"),
                  jan1 + 2 * 86'400'000 + 4 * 3'600'000);  // noon on the 3rd
        // Another learner's card is left out of the guest's total of 4.
        cards.add("another", card("1-2-5"), jan1);
    }
    const fs::path csv = root / "record.csv";
    Outcome r =
        launch({"--headless", "--api-base", "http://127.0.0.1:9"},
               {R"({"invoke":"stats_summary","id":1})",
                R"({"invoke":"stats_export","args":{"path":")" + csv.string() + R"("},"id":2})",
                R"({"invoke":"stats_export","args":{"path":")" +
                    (root / "missing" / "x.csv").string() + R"("},"id":3})",
                // "导出练习记录": cancelled, then a file chosen, then one that cannot be written.
                R"({"invoke":"stats_export_choose","id":5})", R"({"saveFile":null})",
                R"({"invoke":"stats_export_choose","id":6})",
                R"({"saveFile":")" + (root / "chosen.csv").string() + R"("})",
                R"({"invoke":"stats_export_choose","id":7})",
                R"({"saveFile":")" + (root / "missing" / "y.csv").string() + R"("})",
                R"({"invoke":"stats_load","id":8})", R"({"advance":172800000})",
                R"({"invoke":"stats_summary","id":4})",
                // A path that a NUL would cut short.
                R"({"invoke":"stats_export","args":{"path":")" + (root / "cut.csv").string() +
                    R"(\u0000.txt"},"id":10})",
                // English column names on request; another name is refused.
                R"({"invoke":"stats_export","args":{"path":")" + (root / "english.csv").string() +
                    R"(","headers":"english"},"id":11})",
                R"({"invoke":"stats_export","args":{"path":")" + (root / "french.csv").string() +
                    R"(","headers":"french"},"id":12})"},
               {"TZ=Asia/Shanghai"});
    // Because the script ends without a quit, the run finishes when input runs out, and it must
    // still exit 0.
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    std::map<int, Json> replies;
    std::vector<Json> dialogs;
    std::vector<std::string> messages;
    std::int64_t seenMessage = 0;
    Json tabReview;
    for (const std::string& line : r.lines) {
        Json j = Json::parse(line);
        // Only replies with an id are kept, keyed by that id; a later reply with the same id would
        // overwrite an earlier one.
        if (j.contains("reply") && j.contains("id")) {
            replies[j["id"].get<int>()] = j;
        }
        if (j.contains("dialog")) {
            dialogs.push_back(j["dialog"]);
        }
        if (j.value("event", "") == "stats-state" && j["payload"].contains("review")) {
            tabReview = j["payload"]["review"];
        }
        // A message is taken only when messageId changes, so repeated frames that carry the same
        // message are counted once.
        if (j.value("event", "") == "stats-state" &&
            j["payload"]["messageId"].get<std::int64_t>() != seenMessage) {
            seenMessage = j["payload"]["messageId"].get<std::int64_t>();
            messages.push_back(j["payload"]["message"]);
        }
    }
    // One dialog per stats_export_choose call; only the first is compared in full.
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_EQ(dialogs[0], Json::parse(R"({"window":"settings","kind":"save","title":"导出练习记录",
        "name":"praxilune-练习记录.csv","patterns":["*.csv","*.CSV"],"mimeTypes":["text/csv"]})"));
    // Only the exports chosen through the dialog post messages; the cancelled choice posts none,
    // and the direct stats_export calls report through their replies.
    EXPECT_EQ(messages, (std::vector<std::string>{"正在导出练习记录…", "已导出 4 条练习记录",
                                                  "正在导出练习记录…",
                                                  "导出失败：No such file or directory"}));
    // The choose calls reply null even when the later write fails; their outcome is reported only
    // through the messages.
    for (int id : {5, 6, 7}) {
        EXPECT_EQ(replies[id].at("ok"), nullptr) << id;
    }
    // Today: b (60 WPM, 100%) and c (10 words in 7 minutes: 1.4 WPM, 95%),
    // whose time counts 5 minutes; the skip is no sentence but a miss.
    EXPECT_EQ(replies[1].at("ok"), Json::parse(R"({
        "today": {"sentences": 2, "minutes": 5.2, "wpm": 30.7, "accuracy": 0.975},
        "streak": 2, "longestStreak": 2,
        "days": [{"date": "2025-12-31", "minutes": 0.3, "sentences": 1},
                 {"date": "2026-01-01", "minutes": 5.2, "sentences": 2}],
        "stages": {"copy": [{"date": "2025-12-31", "wpm": 30.0, "accuracy": 0.9},
                            {"date": "2026-01-01", "wpm": 60.0, "accuracy": 1.0}],
                   "dictation": [{"date": "2026-01-01", "wpm": 1.4, "accuracy": 0.95}],
                   "cloze": []},
        "hardest": [{"sentenceId": "1-2-3", "text": "Fifty characters of an English sentence, typed....",
                     "level": "1", "sublevel": "2", "misses": 2},
                    {"sentenceId": "1-2-4", "text": "Fifty characters of an English sentence, typed....",
                     "level": "1", "sublevel": "2", "misses": 1}],
        "review": {"dueToday": 2, "learning": 1, "review": 0, "total": 4,
                   "days": [{"date": "2026-01-02", "due": 1}, {"date": "2026-01-03", "due": 1},
                            {"date": "2026-01-04", "due": 0}, {"date": "2026-01-05", "due": 0},
                            {"date": "2026-01-06", "due": 0}, {"date": "2026-01-07", "due": 0},
                            {"date": "2026-01-08", "due": 0}]}})"));
    // The tab gets the same days with their weekday and bar height.
    ASSERT_TRUE(tabReview.is_object());
    EXPECT_EQ(tabReview.at("dueToday"), 2);
    EXPECT_EQ(tabReview.at("days").size(), 7u);
    // scale is each day's due count divided by the largest count in the week: 1 of 1 gives 1.0,
    // and 0 gives 0.0.
    EXPECT_EQ(tabReview.at("days")[0],
              Json::parse(R"({"date": "2026-01-02", "due": 1, "weekday": "周五", "scale": 1.0})"));
    EXPECT_EQ(tabReview.at("days")[1],
              Json::parse(R"({"date": "2026-01-03", "due": 1, "weekday": "周六", "scale": 1.0})"));
    EXPECT_EQ(tabReview.at("days")[2],
              Json::parse(R"({"date": "2026-01-04", "due": 0, "weekday": "周日", "scale": 0.0})"));
    EXPECT_EQ(replies[8].at("ok"), nullptr);
    EXPECT_EQ(replies[2].at("ok"), nullptr);
    EXPECT_EQ(replies[3].at("error"), "导出失败：No such file or directory");
    // Two days later the streak is broken; the longest stays.
    const Json later = replies[4].at("ok");
    // The 172 800 000 ms advance is 48 hours, which leaves a local day without practice, so the
    // current streak drops to 0.
    EXPECT_EQ(later.at("streak"), 0);
    EXPECT_EQ(later.at("longestStreak"), 2);
    EXPECT_EQ(later.at("today"),
              Json::parse(R"({"sentences": 0, "minutes": 0.0, "wpm": null, "accuracy": null})"));
    // By then all four guest cards are due, and the first day of the forecast has nothing due.
    EXPECT_EQ(later.at("review").at("dueToday"), 4);
    EXPECT_EQ(later.at("review").at("days")[0], Json::parse(R"({"date": "2026-01-04", "due": 0})"));

    // Times are local; for example, a ended 15:30 after a UTC midnight, which is 23:30 local, and
    // its 20 s duration puts the start at 23:29:40. Fields with commas, quotes or newlines are
    // quoted with doubled quotes, and rows end in CRLF while the embedded newline stays LF.
    const std::string rows =
        "1,2,1-2-1,\"Fifty characters of an English sentence, typed....\",copy,correct,"
        "2025-12-31 23:29:40,2025-12-31 23:30:00,20.000,50,50,5,0,0,service,30.0,0.900,0\r\n"
        "1,2,1-2-2,\"She said, \"\"hello\"\"\nand left.\",copy,correct,"
        "2026-01-01 00:29:50,2026-01-01 00:30:00,10.000,50,50,0,0,0,service,60.0,1.000,0\r\n"
        "1,2,1-2-3,\"Fifty characters of an English sentence, typed....\",dictation,wrong,"
        "2026-01-01 00:53:00,2026-01-01 01:00:00,420.000,50,60,3,2,0,service,1.4,0.950,0\r\n"
        "1,2,1-2-4,\"Fifty characters of an English sentence, typed....\",cloze,skipped,"
        ",2026-01-01 01:05:00,,50,0,0,0,0,service,,,0\r\n";
    const std::string text = slurp(csv);
    // The file chosen through the dialog gets the same bytes as the direct export.
    EXPECT_EQ(slurp(root / "chosen.csv"), text);
    // The export starts with the UTF-8 byte order mark and uses Chinese column names by default.
    EXPECT_EQ(
        text,
        "\xEF\xBB\xBF级别,课次,句子编号,句子,阶段,结果,开始时间,结束时间,用时（秒）,长度,按键数,"
        "错误按键数,错误提交次数,重听,来源,速度（WPM）,准确率,提示\r\n" +
            rows);
    EXPECT_EQ(replies[10].at("error"), "导出失败：Invalid argument");
    // The missing cut.csv shows that the path was not shortened at the NUL.
    EXPECT_FALSE(fs::exists(root / "cut.csv"));
    EXPECT_EQ(replies[11].at("ok"), nullptr);
    EXPECT_EQ(slurp(root / "english.csv"),
              "\xEF\xBB\xBFlevel,sublevel,sentence_id,sentence,stage,outcome,started_at,ended_at,"
              "duration_seconds,length,keystrokes,wrong_keystrokes,wrong_submissions,replayed,"
              "source,wpm,accuracy,hinted\r\n" +
                  rows);
    // An unknown headers value is refused by name, and no file is created for it.
    EXPECT_EQ(replies[12].at("error"), "invalid headers: expected \"chinese\" or \"english\"");
    EXPECT_FALSE(fs::exists(root / "french.csv"));
}

TEST_F(HeadlessApp, ACourseSavedAsGb18030ByASpreadsheetImportsWithItsChineseText) {
    // What a spreadsheet on a Chinese system saves as "CSV": GB18030 (here
    // with "©", which only its four-byte form holds), CRLF.
    const std::string gb18030(
        "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
        "sentence_id,english,chinese\r\n"
        "1,office,\xB0\xEC\xB9\xAB\xCA\xD2\xD3\xA2\xD3\xEF,l1,\xBF\xAA\xBB\xE1,\xD6\xB0\xB3\xA1,"
        "1,s1,Good morning.,\xC4\xE3\xBA\xC3\x81\x30\x84\x38\r\n"  // 办公室英语, 开会, 职场, 你好©
        "1,office,\xB0\xEC\xB9\xAB\xCA\xD2\xD3\xA2\xD3\xEF,l1,\xBF\xAA\xBB\xE1,\xD6\xB0\xB3\xA1,"
        "2,s2,See you.,\xD4\xD9\xBC\xFB\r\n");  // 再见
    const fs::path file = root / "办公室英语.csv";
    // Binary mode writes the GB18030 bytes and CRLFs unchanged.
    std::ofstream(file, std::ios::binary) << gb18030;
    Outcome r =
        launch({"--headless", "--api-base", "http://127.0.0.1:9"},
               {R"({"invoke":"settings_mount","id":1})", R"({"invoke":"settings_import","id":2})",
                R"({"chooseFiles":[")" + file.string() + R"("]})",
                R"({"invoke":"settings_mount","id":3})"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    Json last;
    std::vector<std::string> messages;
    for (const std::string& line : r.lines) {
        Json j = Json::parse(line);
        if (j.value("event", "") == "settings-state") {
            last = j["payload"];
            // Consecutive equal messages are folded, so messages.back() is the last distinct
            // message from the settings state.
            if (messages.empty() || messages.back() != last["message"]) {
                messages.push_back(last["message"]);
            }
        }
    }
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(messages.back(),
              "已导入 1 本本地课程，共 1 课、2 句；数据不会上传；「办公室英语.csv」已按 GB18030 "
              "编码读取");
    ASSERT_EQ(last["customBooks"].size(), 1u);
    EXPECT_EQ(last["customBooks"][0]["title"], "办公室英语");
    EXPECT_EQ(last["customBooks"][0]["sentenceCount"], 2);
    bool lessonShown = false;
    for (const Json& row : last["lessonRows"]) {
        // The imported book's level is its book_id behind a local: prefix, and its lesson row
        // title joins the book title and the lesson title with " · ".
        if (row["level"] == "local:office") {
            EXPECT_EQ(row["title"], "办公室英语 · 开会");
            lessonShown = true;
        }
    }
    EXPECT_TRUE(lessonShown);
}

namespace {

// The panel_dispatch line of one session action.
std::string dispatchLine(const Json& action) {
    // dump with no indent yields one line, which the program needs because it reads its script one
    // line at a time.
    return Json{{"invoke", "panel_dispatch"}, {"args", {{"action", action}}}}.dump();
}

}  // namespace

TEST_F(HeadlessApp, AScriptDrivesAReviewRunFromTheMissToItsSchedule) {
    // The service lives for the whole test, so the child can reach its baseUrl throughout the run.
    praxilune::devservice::DevServiceProcess service({});
    const std::string key = "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";  // the demo key
    const std::string sentence = "Good morning! How are you today?";
    // Key 5 picks the fifth menu entry, which the stage intro offers as the review.
    const Json keyFive{{"type", "key"}, {"key", "5"}};
    Outcome r =
        launch({"--headless", "--api-base", service.baseUrl()},
               {
                   Json{{"invoke", "save_api_key"}, {"args", {{"value", key}}}}.dump(),
                   R"({"invoke":"panel_mount"})",
                   dispatchLine(
                       {{"type", "setConfig"},
                        {"config", {{"stageFilter", "dictation"}, {"rangeMode", "stageRepeat"}}}}),
                   dispatchLine({{"type", "key"}, {"key", "1"}}),
                   dispatchLine({{"type", "input"}, {"value", "Good evening"}}),
                   dispatchLine({{"type", "submit"}}),
                   R"({"advance":1500})",
                   // The look at the miss waits for the learner.
                   dispatchLine({{"type", "key"}, {"key", "Enter"}}),
                   dispatchLine({{"type", "key"}, {"key", "3"}, {"meta", true}}),
                   R"({"advance":1200})",
                   dispatchLine(keyFive),
                   dispatchLine({{"type", "input"}, {"value", sentence}}),
                   dispatchLine({{"type", "key"}, {"key", "Enter"}}),
                   R"({"invoke":"review_cards","id":1})",
               },
               {"PRAXILUNE_REVIEW_FUZZ=0", "PRAXILUNE_SPEECH_PROGRAM=/bin/true"});
    // PRAXILUNE_SPEECH_PROGRAM is /bin/true, which exits at once without output, so speech never
    // blocks the run.
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    std::vector<Json> frames;
    Json cards;
    for (const std::string& line : r.lines) {
        Json j = Json::parse(line);
        if (j.value("event", "") == "panel-frame") {
            frames.push_back(j["payload"]);
        }
        if (j.value("reply", "") == "review_cards") {
            cards = j.at("ok");
        }
    }
    // The stage intro offered the missed sentence; the run asked it from its
    // Chinese, graded the slip-free answer Good and said when it returns.
    auto offered = std::find_if(frames.begin(), frames.end(), [](const Json& f) {
        const Json& menu = f["state"]["menu"];
        return f["state"]["status"] == "stageIntro" && menu.size() == 5 &&
               menu[4] == Json{{"number", 5}, {"label", "复习 1"}, {"action", "review"}};
    });
    ASSERT_NE(offered, frames.end());
    auto asked =
        std::find_if(offered, frames.end(), [](const Json& f) { return f["review"].is_object(); });
    ASSERT_NE(asked, frames.end());
    EXPECT_EQ((*asked)["review"]["mode"], "translation");
    EXPECT_EQ((*asked)["review"]["prompt"], "早上好！你今天好吗？");
    auto graded = std::find_if(asked, frames.end(), [](const Json& f) {
        return f["review"].is_object() && f["review"]["phase"] == "result";
    });
    ASSERT_NE(graded, frames.end());
    EXPECT_EQ((*graded)["review"]["grade"], "good");
    EXPECT_EQ((*graded)["review"]["comeBack"], "10 分钟后再练");
    // Once the review has finished, the last frame has no review object and is back at the stage
    // intro.
    EXPECT_TRUE(frames.back()["review"].is_null());
    EXPECT_EQ(frames.back()["state"]["status"], "stageIntro");
    EXPECT_EQ(frames.back()["toast"], "复习完成：1 句，0 句需再练");
    // Written with the grading's time: a new card's Good goes to the second
    // learning step, 10 minutes on.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["state"], "learning");
    EXPECT_EQ(cards[0]["reps"], 1);
    // 600 000 ms is the 10 minutes promised by comeBack.
    EXPECT_EQ(cards[0]["due"].get<std::int64_t>() - cards[0]["lastReview"].get<std::int64_t>(),
              600'000);
    // The result frame's due, minus the same 10 minutes, must equal the card's lastReview, which
    // ties the stored time to the moment of grading.
    EXPECT_EQ(cards[0]["lastReview"], (*graded)["review"]["due"].get<std::int64_t>() - 600'000);
}

namespace {

// The panel frames and replies of a run.
struct PanelRun {
    // frames holds only the payloads of panel-frame events; lines holds every parsed line, frames
    // included, in order.
    std::vector<Json> frames;
    std::vector<Json> lines;
};

// Json::parse throws on any output line that is not JSON, which fails the test that called
// framesOf.
PanelRun framesOf(const Outcome& outcome) {
    PanelRun run;
    for (const std::string& line : outcome.lines) {
        Json j = Json::parse(line);
        if (j.value("event", "") == "panel-frame") {
            run.frames.push_back(j["payload"]);
        }
        run.lines.push_back(std::move(j));
    }
    return run;
}

// The texts of a library lesson, as shipped.
std::vector<std::string> libraryTexts(const std::string& book, const std::string& file) {
    // The lesson file is read from the source tree named by PRAXILUNE_LIBRARY_SOURCE, and its
    // sentence texts are returned in file order.
    std::ifstream in(fs::path(PRAXILUNE_LIBRARY_SOURCE) / book / file);
    Json lesson = Json::parse(in);
    std::vector<std::string> texts;
    for (const Json& s : lesson.at("sentences")) {
        texts.push_back(s.at("text"));
    }
    return texts;
}

}  // namespace

// The voice's speed and plays of 偏好 are kept across a restart on the same
// profile, and a library lesson's dictation plays its recording at that
// speed as many times as chosen, a pause after each end; ⌘2 plays it once.
TEST_F(HeadlessApp, TheVoicesSpeedAndPlaysSurviveARestartAndShowInThePlays) {
    const std::vector<std::string> offline = {"--headless", "--api-base", "http://127.0.0.1:9"};
    // The third call asks for 5 plays and is refused, so the stored value stays at 2.
    Outcome first =
        launch(offline,
               {R"({"invoke":"set_bar_preferences","args":{"playbackRate":0.85},"id":1})",
                R"({"invoke":"set_bar_preferences","args":{"playsOnArrival":2},"id":2})",
                R"({"invoke":"set_bar_preferences","args":{"playsOnArrival":5},"id":3})"},
               {"PRAXILUNE_SPEECH_PROGRAM=/bin/true"});
    ASSERT_EQ(first.exitCode, 0) << first.errors;
    const PanelRun set = framesOf(first);
    std::vector<Json> replies;
    for (const Json& line : set.lines) {
        if (line.value("reply", "") == "set_bar_preferences") {
            replies.push_back(line);
        }
    }
    ASSERT_EQ(replies.size(), 3u);
    // The second reply shows the full preference set: both new values together with the untouched
    // defaults.
    EXPECT_EQ(replies[1]["ok"], Json::parse(R"({"stayOnMiss":true,"translationInCopy":false,)"
                                            R"("playbackRate":0.85,"playsOnArrival":2})"));
    EXPECT_TRUE(replies[2].contains("error"));

    // Started again on the same profile.
    Outcome second =
        launch(offline,
               {R"({"invoke":"get_bar_preferences","id":1})", R"({"invoke":"panel_mount"})",
                dispatchLine({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}}),
                dispatchLine({{"type", "key"}, {"key", "1"}}),
                R"({"advance":5000})",  // plays once only until the end comes
                R"({"audioEnds":true})", R"({"advance":799})", R"({"inspect":"the pause"})",
                R"({"advance":1})", R"({"audioEnds":true})", R"({"advance":5000})",
                R"({"inspect":"the plays done"})",
                dispatchLine({{"type", "key"}, {"key", "2"}, {"meta", true}}),
                R"({"audioEnds":true})", R"({"advance":5000})"},
               {"PRAXILUNE_SPEECH_PROGRAM=/bin/true"});
    ASSERT_EQ(second.exitCode, 0) << second.errors;
    const PanelRun run = framesOf(second);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0]["ok"], Json::parse(R"({"stayOnMiss":true,"translationInCopy":false,)"
                                              R"("playbackRate":0.85,"playsOnArrival":2})"));
    // The player's lines between the markers the inspect lines leave.
    std::vector<std::vector<std::string>> plays(1);
    for (const Json& line : run.lines) {
        if (line.contains("shell")) {
            plays.emplace_back();
        } else if (line.contains("audio") &&
                   line["audio"].get<std::string>().rfind("play ", 0) == 0) {
            const std::string played = line["audio"];
            // The last 8 characters must be " at 0.85": every play uses the speed restored from
            // the first run.
            EXPECT_EQ(played.substr(played.size() - 8), " at 0.85") << played;
            plays.back().push_back(played);
        }
    }
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_EQ(plays[0].size(), 1u);  // arrived, ended, the pause not over
    ASSERT_EQ(plays[1].size(), 1u);  // the second play; then no third
    // The second play repeats the same recording line as the first.
    EXPECT_EQ(plays[1][0], plays[0][0]);
    EXPECT_EQ(plays[2].size(), 1u);  // ⌘2: once
    EXPECT_TRUE(run.frames.back()["speed"] == 0.85) << run.frames.back().dump();
}

// No key, no service (nothing listens on port 9): the first start goes to the
// library's first lesson; its books are in the course list, "wl" finds 问路
// first, and a copy stage's stars are saved on this machine only.
TEST_F(HeadlessApp, WithoutKeyOrServiceTheLibraryIsPractisedAndItsStarsStayLocal) {
    std::vector<std::string> input = {R"({"invoke":"panel_mount"})"};
    const Json open{{"type", "openCourseSelect"}};
    // The course list opens on its books view; selectBook 1 then shows that book's lessons for the
    // search.
    input.push_back(dispatchLine(open));
    input.push_back(dispatchLine({{"type", "selectBook"}, {"number", 1}}));
    input.push_back(dispatchLine({{"type", "input"}, {"value", "wl"}}));
    // Two Escapes leave the search and then the course list, which returns to the stage intro
    // before key 1 starts the copy stage.
    input.push_back(dispatchLine({{"type", "key"}, {"key", "Escape"}}));
    input.push_back(dispatchLine({{"type", "key"}, {"key", "Escape"}}));
    // The copy stage of the first lesson, typed through.
    input.push_back(dispatchLine({{"type", "key"}, {"key", "1"}}));
    // Each sentence of the first lesson is typed exactly, with 2 s between them, so the stage
    // reaches its result.
    for (const std::string& text : libraryTexts("a1", "01.json")) {
        input.push_back(dispatchLine({{"type", "input"}, {"value", text}}));
        input.push_back(R"({"advance":2000})");
    }
    Outcome r = launch({"--headless", "--api-base", "http://127.0.0.1:9"}, input,
                       {"PRAXILUNE_SPEECH_PROGRAM=/bin/true"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const PanelRun run = framesOf(r);
    ASSERT_FALSE(run.frames.empty());

    // Returns the first frame that matches, or run.frames.end() when none does.
    auto firstWith = [&](auto predicate) {
        return std::find_if(run.frames.begin(), run.frames.end(), predicate);
    };
    auto intro = firstWith([](const Json& f) { return f["state"]["status"] == "stageIntro"; });
    ASSERT_NE(intro, run.frames.end());
    // With no key and no service, the first start falls back to the library's first lesson.
    EXPECT_EQ((*intro)["state"]["lesson"]["level"], "local:library:a1");
    EXPECT_EQ((*intro)["state"]["lesson"]["sublevel"], "a1-01");
    EXPECT_EQ((*intro)["state"]["lesson"]["title"], "内置课程：入门 · 打招呼");

    auto books = firstWith([](const Json& f) {
        return f["state"]["status"] == "courseSelect" && f["state"]["courseSelectView"] == "books";
    });
    ASSERT_NE(books, run.frames.end());
    std::vector<std::string> titles;
    for (const Json& b : (*books)["state"]["books"]) {
        titles.push_back(b["title"]);
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"内置课程：入门", "内置课程：基础", "内置课程：进阶"}));

    auto searched = firstWith([](const Json& f) { return f["state"].value("query", "") == "wl"; });
    ASSERT_NE(searched, run.frames.end());
    ASSERT_FALSE((*searched)["state"]["courses"].empty());
    EXPECT_EQ((*searched)["state"]["courses"][0]["displayTitle"], "问路");
    EXPECT_EQ((*searched)["state"]["courses"][0]["sublevel"], "a1-03");

    auto result = firstWith([](const Json& f) { return f["state"]["status"] == "stageResult"; });
    ASSERT_NE(result, run.frames.end());
    EXPECT_GT((*result)["state"]["stars"].get<int>(), 0);

    // The child has exited, so the test can open its database and read what it stored.
    praxilune::Database db(configDir() / "praxilune.db");
    std::vector<std::string> stored;
    // Each stored row becomes book/lesson/stage/stars, so the check covers all four columns in one
    // string.
    db.select(
        "select book_id || '/' || lesson_id || '/' || stage || '/' || best_stars "
        "from custom_course_progress",
        {}, [&](const praxilune::SqlRow& row) { stored.push_back(row.text(0)); });
    EXPECT_EQ(stored,
              (std::vector<std::string>{"library:a1/a1-01/copy/" +
                                        std::to_string((*result)["state"]["stars"].get<int>())}));
    // The -1 start makes a select that returns no row fail the check as well.
    int queued = -1;
    db.select("select count(*) from progress_queue", {},
              [&](const praxilune::SqlRow& row) { queued = static_cast<int>(row.integer(0)); });
    EXPECT_EQ(queued, 0);  // never uploaded
    // The library was there: nothing was said about it.
    for (const Json& f : run.frames) {
        EXPECT_EQ(f.value("toast", "").find("内置课程"), std::string::npos) << f["toast"];
    }
}

// Dictation in a library lesson plays the book's own recording, read from
// beside the program: offline, with no key and no service, and never the
// system voice.
TEST_F(HeadlessApp, ALibraryLessonsDictationPlaysItsOwnRecordingOffline) {
    const fs::path recording =
        fs::path(PRAXILUNE_LIBRARY_SOURCE) / "a1" / "audio" / "a1-01-01.opus";
    ASSERT_TRUE(fs::is_regular_file(recording)) << "the library ships its recordings";
    // The first audio line must name the recording's type and its size in bytes, which shows that
    // the file beside the program was played.
    const std::string played = "play audio/ogg " + std::to_string(fs::file_size(recording));
    Outcome r = launch(
        {"--headless", "--api-base", "http://127.0.0.1:9"},
        {R"({"invoke":"panel_set_online","args":{"online":false}})", R"({"invoke":"panel_mount"})",
         dispatchLine({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}}),
         dispatchLine({{"type", "key"}, {"key", "1"}}), R"({"advance":1000})"},
        {"PRAXILUNE_SPEECH_PROGRAM=/bin/true"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const PanelRun run = framesOf(r);
    bool answering = false;
    std::vector<std::string> audio;
    for (const Json& line : run.lines) {
        if (line.contains("audio")) {
            audio.push_back(line["audio"]);
        }
        // No line may ask the host to speak_text, so the system voice is never used.
        EXPECT_NE(line.value("hostCall", ""), "speak_text") << line.dump();
    }
    for (const Json& f : run.frames) {
        answering = answering || (f["state"]["status"] == "answering" &&
                                  f["state"].value("stage", "") == "dictation" &&
                                  f["state"]["lesson"]["sublevel"] == "a1-01");
        // No frame may show an offline notice, because the library needs no service.
        EXPECT_EQ(f.value("toast", "").find("离线"), std::string::npos) << f["toast"];
    }
    EXPECT_TRUE(answering);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.front(), played);
}

// A damaged library or one of a newer format: the app starts without it and
// says so once.
TEST_F(HeadlessApp, AnUnusableLibraryIsSaidOnceAndTheAppStartsWithoutIt) {
    struct Case {
        const char* name;
        std::string libraryJson;
        const char* toast;
    };
    // The damaged case is cut short in the middle of the JSON; the newer case declares format 2.
    const Case cases[] = {
        {"damaged", "{\"format\": 1, \"books\": [", "内置课程文件已损坏，本次启动不含内置课程"},
        {"newer", "{\"format\": 2, \"edition\": 1, \"books\": [\"a1\"]}",
         "内置课程的版本比本应用新，请更新 Praxilune"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case points PRAXILUNE_LIBRARY_DIR at its own folder under root; the profile itself
        // is shared between the two cases.
        const fs::path folder = root / c.name;
        fs::create_directories(folder);
        std::ofstream(folder / "library.json") << c.libraryJson;
        Outcome r = launch({"--headless", "--api-base", "http://127.0.0.1:9"},
                           {R"({"invoke":"panel_mount"})", R"({"advance":1000})",
                            dispatchLine({{"type", "openCourseSelect"}})},
                           {"PRAXILUNE_LIBRARY_DIR=" + folder.string()});
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        const PanelRun run = framesOf(r);
        int said = 0;
        std::string previous;
        for (const Json& f : run.frames) {
            const std::string toast = f.value("toast", "");
            // Only a change into the expected toast counts, so said equal to 1 means the toast
            // appeared in one unbroken stretch of frames.
            said += toast == c.toast && previous != c.toast ? 1 : 0;
            previous = toast;
        }
        EXPECT_EQ(said, 1);
        ASSERT_FALSE(run.frames.empty());
        // Without a key and without the library there is nothing to practise:
        // the course list offers no book and the bar stays on the screen that
        // asks for a key.
        bool listed = false;
        for (const Json& f : run.frames) {
            if (f["state"]["status"] == "courseSelect") {
                listed = true;
                // A frame with no books field counts as an empty list.
                EXPECT_TRUE(f["state"].value("books", Json::array()).empty()) << f.dump();
            }
        }
        EXPECT_TRUE(listed);
        EXPECT_EQ(run.frames.back()["state"]["status"], "onboarding");
        // Standard error must also record that library.json was not used.
        EXPECT_NE(r.errors.find("built-in library not used: library.json"), std::string::npos)
            << r.errors;
    }
}

// A key saved in the settings while the library is practised: the bar takes
// the service's catalogue at once (no retry), the lesson on screen stays,
// and a service that serves the built-in library too offers each of its
// books once, as the service's, beside its own.
TEST_F(HeadlessApp, ASavedKeyBringsTheServicesBooksAndTheLibraryIsNotListedTwice) {
    // The service is started with the built-in library as well, so it offers those books alongside
    // its own.
    praxilune::devservice::DevServiceProcess service({"--library", PRAXILUNE_LIBRARY_SOURCE});
    const std::string key = "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";  // the demo key
    const std::vector<std::string> input = {
        R"({"invoke":"panel_mount"})",
        R"({"invoke":"settings_mount"})",
        R"({"invoke":"settings_save_key","args":{"value":")" + key + R"("}})",
        dispatchLine({{"type", "openCourseSelect"}}),
    };
    Outcome r = launch({"--headless", "--api-base", service.baseUrl()}, input,
                       {"PRAXILUNE_SPEECH_PROGRAM=/bin/true"});
    ASSERT_EQ(r.exitCode, 0) << r.errors;
    const PanelRun run = framesOf(r);

    // The library's first lesson before and after the key: nothing moved it.
    std::vector<std::string> intros;
    for (const Json& f : run.frames) {
        if (f["state"]["status"] == "stageIntro") {
            intros.push_back(f["state"]["lesson"]["level"]);
        }
    }
    ASSERT_FALSE(intros.empty());
    // Every stage intro, before and after the key was saved, must show library lesson a1.
    EXPECT_EQ(std::count(intros.begin(), intros.end(), "local:library:a1"),
              static_cast<std::ptrdiff_t>(intros.size()));

    // The key was said to the panel, which then showed the new catalogue.
    auto said = std::find_if(run.lines.begin(), run.lines.end(),
                             [](const Json& l) { return l.value("event", "") == "api-key-saved"; });
    ASSERT_NE(said, run.lines.end());
    ASSERT_FALSE(run.frames.empty());
    const Json& last = run.frames.back();
    ASSERT_EQ(last["state"]["status"], "courseSelect");
    std::vector<std::string> titles;
    for (const Json& b : last["state"]["books"]) {
        titles.push_back(b["title"]);
    }
    // The service's two books come first, followed by the library's three, each listed once under
    // the service's titles, without the prefix the local library adds.
    EXPECT_EQ(titles,
              (std::vector<std::string>{"日常英语入门", "日常英语进阶", "入门", "基础", "进阶"}));

    // The settings shelf says the same, with the service's titles.
    Json shelf;
    for (const Json& l : run.lines) {
        if (l.value("event", "") == "settings-state") {
            shelf = l["payload"]["shelf"];
        }
    }
    std::vector<std::string> shelfTitles;
    for (const Json& b : shelf) {
        shelfTitles.push_back(b["title"]);
    }
    EXPECT_EQ(shelfTitles, titles);
}
