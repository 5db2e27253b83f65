/*
 * Exercises the audio cache commands through HostHarness. write_audio_cache stores the bytes for a
 * sentence id as <id>.mp3 in the cache's audio folder and returns that name. read_audio_cache
 * gives them back as an array of byte values or, when binary is true, as one binary value.
 * delete_audio_cache removes the file. The tests also check that bad ids, bad paths, planted
 * links, directories and a blocked folder are refused with fixed texts, and that nothing outside
 * the folder is written.
 */
#include "praxilune/host/audio_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;
using testing::readFile;
using testing::writeFile;

// Builds the array-of-integers form in which the pages send and receive bytes.
Json bytesJson(std::initializer_list<int> values) {
    return Json(std::vector<int>(values));
}

TEST(AudioCache, WriteReadDeleteRoundTrip) {
    HostHarness h;
    const auto audio = h.cacheDir() / "audio";
    EXPECT_EQ(
        h.invoke("write_audio_cache", {{"sentenceId", "s-1"}, {"bytes", bytesJson({1, 2, 3})}}),
        Reply::value("s-1.mp3"));
    EXPECT_EQ(readFile(audio / "s-1.mp3"), std::string("\x01\x02\x03", 3));
    EXPECT_FALSE(std::filesystem::exists(audio / "s-1.mp3.tmp")) << "renamed into place";
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s-1.mp3"}}),
              Reply::value(bytesJson({1, 2, 3})));

    // Unknown arguments such as extra are ignored.
    EXPECT_EQ(h.invoke("write_audio_cache",
                       {{"sentenceId", "s-1"}, {"bytes", bytesJson({0, 255})}, {"extra", 1}}),
              Reply::value("s-1.mp3"));
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s-1.mp3"}}),
              Reply::value(bytesJson({0, 255})))
        << "the second write replaces the first";

    EXPECT_EQ(h.invoke("delete_audio_cache", {{"relativePath", "s-1.mp3"}}), Reply::nothing());
    EXPECT_FALSE(std::filesystem::exists(audio / "s-1.mp3"));
    EXPECT_EQ(h.invoke("delete_audio_cache", {{"relativePath", "s-1.mp3"}}), Reply::nothing())
        << "deleting a missing file succeeds";
    // Reading a deleted file fails with ENOENT's text.
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s-1.mp3"}}),
              Reply::failure("No such file or directory"));

    // Ids may mix upper and lower case letters, digits, hyphens and underscores.
    EXPECT_EQ(h.invoke("write_audio_cache",
                       {{"sentenceId", "beginner-1_1-Z9"}, {"bytes", bytesJson({7})}}),
              Reply::value("beginner-1_1-Z9.mp3"));
}

TEST(AudioCache, InsideTheProcessBytesCrossAsOneBinaryValue) {
    HostHarness h;
    // Json::binary carries the bytes as one value instead of an array.
    const Json binary = Json::binary({1, 2, 255});
    EXPECT_EQ(h.invoke("write_audio_cache", {{"sentenceId", "s-1"}, {"bytes", binary}}),
              Reply::value("s-1.mp3"));
    EXPECT_EQ(readFile(h.cacheDir() / "audio" / "s-1.mp3"), std::string("\x01\x02\xff", 3));
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s-1.mp3"}, {"binary", true}}),
              Reply::value(binary));
    // The pages' form is unchanged.
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s-1.mp3"}}),
              Reply::value(bytesJson({1, 2, 255})));
    // Only the boolean true selects the binary form; the string "yes" gives the array.
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s-1.mp3"}, {"binary", "yes"}}),
              Reply::value(bytesJson({1, 2, 255})));
}

// Anyone who can write to the folder could plant links at the names a write
// uses; none of them is followed, and nothing is left beside the recording.
TEST(AudioCache, WriteFollowsNoLinkPlantedInTheFolder) {
    HostHarness h;
    const auto audio = h.cacheDir() / "audio";
    const auto outside = h.root() / "outside.txt";
    writeFile(outside, "precious");
    std::filesystem::create_directories(audio);
    // Links at both the final name and the .tmp name point at an outside file.
    std::filesystem::create_symlink(outside, audio / "s-1.mp3.tmp");
    std::filesystem::create_symlink(outside, audio / "s-1.mp3");

    EXPECT_EQ(h.invoke("write_audio_cache", {{"sentenceId", "s-1"}, {"bytes", bytesJson({9, 8})}}),
              Reply::value("s-1.mp3"));
    // The outside file keeps its content, so neither link was written through.
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(audio / "s-1.mp3")) << "the link is replaced";
    EXPECT_EQ(readFile(audio / "s-1.mp3"), std::string("\x09\x08", 2));
    // The new recording is a regular file with mode 0644.
    EXPECT_EQ(testing::modeOf(audio / "s-1.mp3"), 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(audio)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    // The planted s-1.mp3.tmp entry stays, and no other name appears.
    EXPECT_EQ(names, (std::vector<std::string>{"s-1.mp3", "s-1.mp3.tmp"}))
        << "no temporary file is left behind";
}

TEST(AudioCache, RefusesBadPayloadsWithoutWriting) {
    // Ids with colons, spaces, dots and slashes, non-ASCII ids, empty ids and an empty byte array
    // all fail with the payload text. A value above 255, or a string for bytes, fails the argument
    // type check. A missing id names the argument in its text.
    const struct {
        Json args;
        std::string error;
    } cases[] = {
        {{{"sentenceId", "a:b"}, {"bytes", bytesJson({1})}}, "invalid audio cache payload"},
        {{{"sentenceId", "a b"}, {"bytes", bytesJson({1})}}, "invalid audio cache payload"},
        {{{"sentenceId", "../x"}, {"bytes", bytesJson({1})}}, "invalid audio cache payload"},
        {{{"sentenceId", "字"}, {"bytes", bytesJson({1})}}, "invalid audio cache payload"},
        {{{"sentenceId", ""}, {"bytes", bytesJson({1})}}, "invalid audio cache payload"},
        {{{"sentenceId", "s-1"}, {"bytes", Json::array()}}, "invalid audio cache payload"},
        {{{"sentenceId", "s-1"}, {"bytes", bytesJson({1, 256})}},
         "invalid argument \"bytes\" for command \"write_audio_cache\": expected an array of byte "
         "values"},
        {{{"sentenceId", "s-1"}, {"bytes", "AAE="}},
         "invalid argument \"bytes\" for command \"write_audio_cache\": expected an array of byte "
         "values"},
        {{{"bytes", bytesJson({1})}},
         "missing argument \"sentenceId\" for command \"write_audio_cache\""},
    };
    HostHarness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(h.invoke("write_audio_cache", c.args), Reply::failure(c.error));
    }
    const auto audio = h.cacheDir() / "audio";
    // After every refusal the audio folder is either absent or empty.
    EXPECT_TRUE(!std::filesystem::exists(audio) || std::filesystem::is_empty(audio));
}

TEST(AudioCache, RefusesPathsThatCouldLeaveTheFolder) {
    HostHarness h;
    writeFile(h.cacheDir() / "secret.mp3", "outside");
    // The paths cover an empty path, parent references, ".." inside a name, a slash, an absolute
    // path, a backslash and an embedded NUL. The last is built with length 12 so that the bytes
    // after the NUL are kept. Each path is refused by both read and delete.
    for (const std::string& path :
         {std::string(""), std::string("../secret.mp3"), std::string(".."), std::string("a/b.mp3"),
          std::string("/etc/passwd"), std::string("a\\b.mp3"), std::string("x..y.mp3"),
          std::string("ok.mp3\0/../x", 12)}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", path}}),
                  Reply::failure("invalid audio cache path"));
        EXPECT_EQ(h.invoke("delete_audio_cache", {{"relativePath", path}}),
                  Reply::failure("invalid audio cache path"));
    }
    // The file one level above the audio folder is untouched.
    EXPECT_EQ(readFile(h.cacheDir() / "secret.mp3"), "outside");
    // A non-string path fails the argument type check.
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", 5}}),
              Reply::failure("invalid argument \"relativePath\" for command \"read_audio_cache\": "
                             "expected a string"));
}

TEST(AudioCache, NeverRemovesADirectory) {
    HostHarness h;
    const auto audio = h.cacheDir() / "audio";
    // A directory named like a recording, and "." for the folder itself, both fail read and delete
    // with EISDIR's text.
    std::filesystem::create_directories(audio / "folder.mp3");
    for (const char* path : {"folder.mp3", "."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(h.invoke("delete_audio_cache", {{"relativePath", path}}),
                  Reply::failure("Is a directory"));
        EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", path}}),
                  Reply::failure("Is a directory"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(audio / "folder.mp3"));
    EXPECT_TRUE(std::filesystem::is_directory(audio));

    // A leading dot is allowed by the rules: the file is an ordinary one.
    writeFile(audio / ".hidden", "x");
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", ".hidden"}}),
              Reply::value(bytesJson({'x'})));
}

TEST(AudioCache, ReportsAFolderThatCannotBeCreated) {
    HostHarness h;
    // A plain file where the audio folder belongs makes write and read fail with ENOTDIR's text.
    writeFile(h.cacheDir() / "audio", "a file in the way");
    EXPECT_EQ(h.invoke("write_audio_cache", {{"sentenceId", "s"}, {"bytes", bytesJson({1})}}),
              Reply::failure("Not a directory"));
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s.mp3"}}),
              Reply::failure("Not a directory"));
}

}  // namespace
}  // namespace praxilune
