// Runs the real praxilune-speak binary: real libflite voices, real files,
// real espeak-ng, GStreamer's fakesink for playing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pitch.hpp"
#include "praxilune/speak/wave.hpp"

// The process environment, read by speak so the child inherits it with the requested changes.
extern char** environ;

namespace praxilune::speak {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted so comparisons with an expected list do not depend on directory order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// status stays -1 when the spawn failed.
struct SpeakRun {
    int status = -1;  // exit status, or 128 + signal
    // Kept so a test can compare it with the process id the child itself reports.
    pid_t pid = 0;
    std::string out;
    std::string err;
};

class SpeakProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern names the created folder afterwards.
        std::string pattern = (fs::temp_directory_path() / "speak-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // The program's files go in work while the captured stdout and stderr live in dir itself,
        // so a listing of work shows only what the program wrote.
        fs::create_directories(dir / "work");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with `arguments`; `environment` adds to (or, with an
    // empty value, removes from) this process's environment.
    SpeakRun speak(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = {}) {
        // The build must set PRAXILUNE_BIN_DIR; without it the test fails but still tries
        // "./praxilune-speak" so the call returns a run.
        const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
        EXPECT_NE(binDir, nullptr);
        std::string program = std::string(binDir != nullptr ? binDir : ".") + "/praxilune-speak";
        std::vector<std::string> argvStrings{program};
        argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // argv points into argvStrings, which must stay alive and unchanged until the spawn below.
        for (std::string& s : argvStrings) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);

        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            std::size_t eq = entry.find('=');
            // An entry without '=' keeps its name with an empty value.
            merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        for (const auto& [name, value] : environment) {
            // An empty value therefore cannot set a variable to the empty string; it removes the
            // variable.
            if (value.empty()) {
                merged.erase(name);
            } else {
                merged[name] = value;
            }
        }
        // merged is a std::map, so the child receives its variables sorted by name.
        std::vector<std::string> envStrings;
        for (const auto& [name, value] : merged) {
            envStrings.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& s : envStrings) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);

        const std::string outFile = (dir / "stdout").string();
        const std::string errFile = (dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Every run truncates the same two files, so run.out and run.err belong to this call only.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        SpeakRun run;
        int error =
            ::posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << program;
        // On a failed spawn, status stays -1 and out and err stay empty.
        if (error != 0) {
            return run;
        }
        int status = 0;
        // Retries when a signal interrupts the wait.
        while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by signal 9 reports 137, as shells do.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readAll(outFile);
        run.err = readAll(errFile);
        return run;
    }

    Wave readWave(const fs::path& path) {
        Result<Wave> wave = parseRiff(readAll(path));
        EXPECT_TRUE(wave) << path << ": " << wave.error();
        // A parse failure is recorded and an empty Wave returned, so later checks fail instead of
        // crashing.
        return wave ? *wave : Wave{};
    }

    fs::path dir;
};

// Root mean square of the samples; an empty wave gives 0 rather than a division by zero.
double rms(const Wave& wave) {
    double sum = 0;
    for (std::int16_t s : wave.samples) {
        sum += static_cast<double>(s) * s;
    }
    return wave.samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(wave.samples.size()));
}

// The default voice, with no --voice, must write the file silently, at 16 kHz, between one and
// four seconds long and not silent.
TEST_F(SpeakProgramTest, WritesAWaveFileOfTheSentence) {
    const fs::path out = dir / "work" / "x.wav";
    SpeakRun run = speak({"--output", out.string(), "--", "Where is the train station?"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const std::string bytes = readAll(out);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size and the data size agree with the file's length.
    Wave wave = readWave(out);
    // 44 header bytes plus two bytes per mono 16-bit sample; a one-second 16 kHz wave is 44 +
    // 32000 bytes.
    EXPECT_EQ(bytes.size(), 44 + wave.samples.size() * 2);
    EXPECT_EQ(wave.sampleRate, 16000) << "flite's rms voice, not the fallback";
    EXPECT_GT(wave.seconds(), 1.0);
    EXPECT_LT(wave.seconds(), 4.0);
    EXPECT_GT(rms(wave), 300.0) << "not silence";
    EXPECT_EQ(namesIn(dir / "work"), std::vector<std::string>{"x.wav"}) << "no temporary left";
}

// Per voice, the sentence is spoken at 1.0 and then at each slower rate; each slower file must be
// longer by at least the given factor and keep its median pitch within 10 %.
TEST_F(SpeakProgramTest, ASlowerRateIsLongerAtTheSamePitch) {
    const std::string sentence = "Could you tell me the way to the nearest bank, please?";
    for (const std::string voice : {"slt", "rms"}) {
        SCOPED_TRACE(voice);
        const fs::path normalFile = dir / "work" / (voice + "-1.wav");
        ASSERT_EQ(speak({"--voice", voice, "--output", normalFile.string(), "--", sentence}).status,
                  0);
        const Wave normal = readWave(normalFile);
        const std::optional<double> normalF0 = testing::medianF0(normal);
        ASSERT_TRUE(normalF0.has_value());
        const struct {
            std::string rate;
            double longerAtLeast;
        } cases[] = {{"0.75", 1.25}, {"0.5", 1.8}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.rate);
            const fs::path slowFile = dir / "work" / (voice + "-" + c.rate + ".wav");
            ASSERT_EQ(speak({"--voice", voice, "--rate", c.rate, "--output", slowFile.string(),
                             "--", sentence})
                          .status,
                      0);
            const Wave slow = readWave(slowFile);
            EXPECT_GE(slow.seconds(), c.longerAtLeast * normal.seconds());
            const std::optional<double> slowF0 = testing::medianF0(slow);
            ASSERT_TRUE(slowF0.has_value());
            // For a 120 Hz voice at 1.0 this accepts 108 to 132 Hz.
            EXPECT_NEAR(*slowF0, *normalF0, 0.10 * *normalF0)
                << "median F0 " << *normalF0 << " Hz at 1.0";
        }
    }
}

// Every case must exit with status 2, print one line on stderr starting with the expected text,
// print nothing on stdout, and leave work as it was: x.wav still holding "keep", the same three
// names, folder still empty.
TEST_F(SpeakProgramTest, BadInputIsRefusedWithStatusTwoAndNothingWritten) {
    const fs::path work = dir / "work";
    const std::string out = (work / "x.wav").string();
    std::ofstream(work / "x.wav") << "keep";
    fs::create_directories(work / "folder");
    std::ofstream(work / "plain") << "plain";
    const std::string rateMessage =
        "praxilune-speak: --rate must be a number from 0.5 to 1.0, not ";
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--output", out, "--", ""}, "praxilune-speak: 朗读文本为空或过长"},
        {{"--output", out, "--", " \t\n "}, "praxilune-speak: 朗读文本为空或过长"},
        {{"--output", out, "--", std::string(2001, 'a')}, "praxilune-speak: 朗读文本为空或过长"},
        {{"--output", out, "--", "caf\xE9"}, "praxilune-speak: 朗读文本为空或过长"},
        {{"--output", out, "--"}, "praxilune-speak: no text to speak"},
        {{"--rate", "0.49", "--output", out, "--", "Hi"}, rateMessage + "\"0.49\""},
        {{"--rate", "1.01", "--output", out, "--", "Hi"}, rateMessage + "\"1.01\""},
        {{"--rate", "nan", "--output", out, "--", "Hi"}, rateMessage + "\"nan\""},
        {{"--rate", "-0.75", "--output", out, "--", "Hi"}, rateMessage + "\"-0.75\""},
        {{"--output", out, "--rate"}, "praxilune-speak: --rate needs a number from 0.5 to 1.0"},
        {{"--voice", "nobody", "--output", out, "--", "Hi"},
         "praxilune-speak: unknown voice \"nobody\""},
        {{"--voice", "../../tmp/slt", "--output", out, "--", "Hi"},
         "praxilune-speak: unknown voice \"../../tmp/slt\""},
        {{"--voice", "espeak-ng", "--output", out, "--", "Hi"},
         "praxilune-speak: unknown voice \"espeak-ng\""},
        {{"--loud", "--output", out, "--", "Hi"}, "praxilune-speak: unknown option \"--loud\""},
        {{"--output", (work / "missing" / "x.wav").string(), "--", "Hi"},
         "praxilune-speak: cannot write " + (work / "missing" / "x.wav").string() +
             ": No such file or directory"},
        {{"--output", (work / "folder").string(), "--", "Hi"},
         "praxilune-speak: cannot write " + (work / "folder").string() + ": Is a directory"},
        {{"--output", (work / "plain" / "x.wav").string(), "--", "Hi"},
         "praxilune-speak: cannot write " + (work / "plain" / "x.wav").string() +
             ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SpeakRun run = speak(c.arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        // rfind at position 0 tests for a prefix, so text after the expected message is allowed.
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        // Exactly one newline: the whole message is a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readAll(work / "x.wav"), "keep");
        EXPECT_EQ(namesIn(work), (std::vector<std::string>{"folder", "plain", "x.wav"}));
        EXPECT_TRUE(fs::is_empty(work / "folder"));
    }
}

// Pointing the voice folder at an empty directory leaves the default voice missing; the run must
// still succeed through espeak-ng, warn once on stderr and write a real wave.
TEST_F(SpeakProgramTest, AMissingVoiceFallsBackToEspeakNgAndSaysSoOnce) {
    const fs::path noVoices = dir / "no-voices";
    fs::create_directories(noVoices);
    const std::map<std::string, std::string> env{{"PRAXILUNE_FLITE_VOICE_DIR", noVoices.string()}};

    const fs::path out = dir / "work" / "x.wav";
    SpeakRun run = speak(
        {"--rate", "0.75", "--output", out.string(), "--", "Where is the train station?"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("praxilune-speak: the voice \"rms\" is not installed ("),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("); speaking with espeak-ng instead\n"), std::string::npos) << run.err;
    const Wave wave = readWave(out);
    // espeak-ng's sample rate differs from the 16000 of the flite voice checked in
    // WritesAWaveFileOfTheSentence, which shows which engine spoke.
    EXPECT_EQ(wave.sampleRate, 22050) << "espeak-ng's rate: the fallback spoke";
    EXPECT_GT(wave.seconds(), 1.0);
    EXPECT_GT(rms(wave), 300.0);
    EXPECT_EQ(namesIn(dir / "work"), std::vector<std::string>{"x.wav"});

    // The listing still starts with the default voice.
    SpeakRun listed = speak({"--list-voices"}, env);
    ASSERT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out.rfind("rms\t", 0), 0u) << listed.out;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 5) << listed.out;
    // Each of the five lines has two tabs and the first one a third for its default mark, so 2 × 5
    // + 1 = 11 tabs, written here as 3 × 5 − 4.
    EXPECT_EQ(static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\t')),
              3u * 5u - 4u)
        << "every voice is marked not installed, the first also default:\n"
        << listed.out;

    // Neither voice: a failure of its own, and still nothing half-written.
    fs::remove(out);
    const fs::path emptyPath = dir / "empty-path";
    fs::create_directories(emptyPath);
    // With PATH set to an empty folder espeak-ng cannot be found either; that is a runtime
    // failure, status 1 rather than the 2 of refused input, and work must stay empty after x.wav
    // was removed above.
    SpeakRun nothing =
        speak({"--output", out.string(), "--", "Hello."},
              {{"PRAXILUNE_FLITE_VOICE_DIR", noVoices.string()}, {"PATH", emptyPath.string()}});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("praxilune-speak: espeak-ng: No such file or directory"),
              std::string::npos)
        << nothing.err;
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

// When playing, the fallback must exec espeak-ng in the program's own process: the script writes
// its shell's process id and its arguments, and that id has to equal the one spawned.
TEST_F(SpeakProgramTest, WhenPlayingTheFallbackTakesOverTheProcessSoKillingItStopsTheVoice) {
    const fs::path noVoices = dir / "no-voices";
    const fs::path bin = dir / "bin";
    fs::create_directories(noVoices);
    fs::create_directories(bin);
    const fs::path report = dir / "espeak-report";
    // A stand-in espeak-ng that says which process it runs in and with what.
    {
        std::ofstream script(bin / "espeak-ng");
        // The script writes "$$", its own process id, then one argument per line.
        script << "#!/bin/sh\necho \"$$\" > '" << report.string() << "'\nprintf '%s\\n' \"$@\" >> '"
               << report.string() << "'\n";
    }
    // owner_all makes the script executable so it can be found and run through PATH.
    fs::permissions(bin / "espeak-ng", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The text "-v loud" looks like options; it must reach espeak-ng after "--" as one argument.
    SpeakRun run = speak({"--rate", "0.75", "--", "-v loud"},
                         {{"PRAXILUNE_FLITE_VOICE_DIR", noVoices.string()},
                          {"PATH", bin.string() + ":" + (path != nullptr ? path : "")}});
    EXPECT_EQ(run.status, 0) << run.err;
    // With no --output this is the playing path; the report must show the same process id, the
    // voice and speed arguments, "--" and the text.
    EXPECT_EQ(readAll(report), std::to_string(run.pid) + "\n-v\nen-us\n-s\n105\n--\n-v loud\n");
}

TEST_F(SpeakProgramTest, PlaysThroughTheDesktopsAudioOutput) {
    // fakesink lets playback run on a machine with no sound device.
    SpeakRun played = speak({"--", "Hello."}, {{"PRAXILUNE_AUDIO_SINK", "fakesink"}});
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, "");
    // An unknown sink name is a runtime failure, status 1, with exactly this single line.
    SpeakRun missing = speak({"--", "Hello."}, {{"PRAXILUNE_AUDIO_SINK", "nosuchsink"}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "praxilune-speak: no audio output \"nosuchsink\"\n");
}

TEST_F(SpeakProgramTest, SaysItsVersionItsOptionsAndItsVoices) {
    SpeakRun version = speak({"--version"});
    EXPECT_EQ(version.status, 0);
    // PRAXILUNE_VERSION comes from the build as a string macro.
    EXPECT_EQ(version.out, std::string("praxilune-speak ") + PRAXILUNE_VERSION + "\n");
    SpeakRun help = speak({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--voice NAME", "--rate R", "--output FILE.wav", "--list-voices"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    SpeakRun voices = speak({"--list-voices"});
    EXPECT_EQ(voices.status, 0);
    std::istringstream lines(voices.out);
    std::vector<std::string> names;
    // A line's name is the text before its first tab; with the voices installed, no line may say
    // "not installed".
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line.substr(0, line.find('\t')));
        EXPECT_EQ(line.find("not installed"), std::string::npos) << line;
    }
    // Order matters: the listing keeps this order, with rms first as the default.
    EXPECT_EQ(names, (std::vector<std::string>{"rms", "slt", "awb", "kal16", "kal"}));
    EXPECT_NE(voices.out.find("rms\tUS English, male (statistical parametric)\tdefault\n"),
              std::string::npos);
}

}  // namespace
}  // namespace praxilune::speak
