/*
 * Tests three pieces: riffBytes and parseRiff as a round trip for mono 16-bit PCM along with the
 * input parseRiff refuses, AtomicFile's rule that the target changes only on commit and that open
 * reports paths it cannot use, and testing::medianF0 on a synthetic buzz of known pitch and on
 * silence. TempFolder gives each file-based test its own directory, removed when the test ends.
 */
#include "praxilune/speak/wave.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pitch.hpp"

namespace praxilune::speak {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "speak-wave-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(Wave, RiffBytesReadBackAsTheSameSamples) {
    Wave wave{16000, {0, 1, -1, 32767, -32768, 1234}};
    const std::string bytes = riffBytes(wave);
    // Six samples at two bytes each follow the 44-byte header: 44 + 12.
    ASSERT_EQ(bytes.size(), 44u + 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // Bytes 8 to 15 hold the WAVE form type and the fmt chunk id.
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    Result<Wave> back = parseRiff(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sampleRate, 16000);
    EXPECT_EQ(back->samples, wave.samples);

    for (const std::string& broken :
         {std::string(), std::string("RIFF"), bytes.substr(0, 30), "RIFX" + bytes.substr(4)}) {
        SCOPED_TRACE(broken.size());
        EXPECT_FALSE(parseRiff(broken));
    }
    std::string stereo = bytes;
    // Byte 22 is the fmt chunk's channel count; 2 makes the file stereo.
    stereo[22] = 2;
    EXPECT_EQ(parseRiff(stereo).error(), "not a mono 16-bit PCM WAVE file");
    std::string longer = bytes;
    // Byte 40 is the low byte of the data chunk's size, so the header claims 100 bytes where 12
    // follow.
    longer[40] = 100;  // data claims more bytes than follow
    EXPECT_EQ(parseRiff(longer).error(), "truncated WAVE file");
}

TEST(Wave, AnAtomicFileAppearsWholeOnlyOnCommit) {
    TempFolder dir;
    const fs::path target = dir.path() / "x.wav";
    std::ofstream(target) << "keep";
    {
        // An opened file that is never committed leaves the target untouched and no other name
        // behind, even while it is open.
        Result<AtomicFile> file = AtomicFile::open(target.string());
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(readAll(target), "keep");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.wav"}) << "nothing named yet";
    }
    EXPECT_EQ(readAll(target), "keep") << "a file never committed changes nothing";
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.wav"});

    Result<AtomicFile> file = AtomicFile::open(target.string());
    ASSERT_TRUE(file);
    // commit replaces the target with the new contents, leaves only x.wav behind, and the result
    // is readable by its owner.
    ASSERT_TRUE(file->commit("new contents"));
    EXPECT_EQ(readAll(target), "new contents");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.wav"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST(Wave, AnAtomicFileRefusesWhatCannotBeWritten) {
    TempFolder dir;
    fs::create_directories(dir.path() / "folder");
    std::ofstream(dir.path() / "plain") << "x";
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir.path() / "missing" / "x.wav", "No such file or directory"},
        {dir.path() / "folder", "Is a directory"},
        {dir.path() / "plain" / "x.wav", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Result<AtomicFile> file = AtomicFile::open(c.path.string());
        ASSERT_FALSE(file);
        // open's error is the path, a colon and the system's text for the failure.
        EXPECT_EQ(file.error(), c.path.string() + ": " + c.error);
    }
    // Failed opens leave no files behind.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder", "plain"}));
}

TEST(Pitch, FindsTheFrequencyOfAPulseTrain) {
    // A buzz rich in harmonics, as a voice is, at three pitches.
    for (double f0 : {100.0, 180.0, 250.0}) {
        SCOPED_TRACE(f0);
        Wave wave{16000, {}};
        for (int i = 0; i < 16000; ++i) {
            // phase runs from 0 to 1 once per period; each period is a burst of three sine cycles
            // decaying to e^-8 by its end, a harmonic-rich signal whose true period is 1 / f0.
            const double phase = std::fmod(i * f0 / 16000.0, 1.0);
            wave.samples.push_back(static_cast<std::int16_t>(8000 * std::exp(-8 * phase) *
                                                             std::sin(2 * M_PI * 3 * phase)));
        }
        std::optional<double> found = testing::medianF0(wave);
        ASSERT_TRUE(found.has_value());
        // A 2 % tolerance: at 100 Hz the result must lie between 98 and 102 Hz.
        EXPECT_NEAR(*found, f0, f0 * 0.02);
    }
    // One second of zeros has no voiced frame, so no pitch is returned.
    EXPECT_FALSE(testing::medianF0(Wave{16000, std::vector<std::int16_t>(16000, 0)}).has_value());
}

}  // namespace
}  // namespace praxilune::speak
