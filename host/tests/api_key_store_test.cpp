/*
 * Exercises the API key commands through HostHarness, each test with a fresh harness whose env map
 * and folders are its own. It covers saving, reading and clearing the key file, resolving the API
 * base from arguments and environment, and running the URL opener for the keys page. Failures are
 * compared as the system's error texts, so the tests also pin which errno reaches the page.
 */
#include "praxilune/host/api_key_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "praxilune/host/service_settings.hpp"
#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;
using testing::writeScript;

constexpr const char* kKey = "px_ak_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

TEST(ApiKeyStore, SaveReadClearLifecycleWithOwnerOnlyFile) {
    HostHarness h;
    const auto file = h.configDir() / "api-key";
    // Reading before any save gives nothing rather than a failure.
    EXPECT_EQ(h.invoke("read_api_key"), Reply::nothing());
    EXPECT_EQ(h.invoke("save_api_key", {{"value", kKey}}), Reply::nothing());
    EXPECT_EQ(readFile(file), kKey) << "no line break added";
    // The saved key file is owner-only.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(h.invoke("read_api_key"), Reply::value(kKey));
    EXPECT_EQ(h.invoke("clear_api_key"), Reply::nothing());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(h.invoke("read_api_key"), Reply::nothing());
    EXPECT_EQ(h.invoke("clear_api_key"), Reply::nothing()) << "clearing twice succeeds";

    // Reading an empty key gives Reply::value(""), not Reply::nothing(), so only a missing file
    // means no key.
    EXPECT_EQ(h.invoke("save_api_key", {{"value", ""}}), Reply::nothing());
    EXPECT_EQ(h.invoke("read_api_key"), Reply::value(""))
        << "an empty key is stored like any other";
}

TEST(ApiKeyStore, NarrowsAWiderFileBeforeWritingTheKey) {
    HostHarness h;
    const auto file = h.configDir() / "api-key";
    writeFile(file, "old");
    // The existing file is widened first, to check that saving narrows a file that already exists
    // to 0600.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(h.invoke("save_api_key", {{"value", kKey}}), Reply::nothing());
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readFile(file), kKey);
}

// The new key goes to a new owner-only file renamed over the old one: the
// old file is never truncated or rewritten in place (if anything fails on
// the way, the old key is still there), and a link at the key's name is
// replaced, not written through.
TEST(ApiKeyStore, SavingRenamesANewFileOverTheOld) {
    HostHarness h;
    const auto file = h.configDir() / "api-key";
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // The hard link shares the old file's inode, so writing in place would change what witness
    // reads.
    std::filesystem::create_hard_link(file, h.root() / "witness");
    EXPECT_EQ(h.invoke("save_api_key", {{"value", kKey}}), Reply::nothing());
    EXPECT_EQ(readFile(file), kKey);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readFile(h.root() / "witness"), "old") << "the old file was not written in place";

    const auto outside = h.root() / "outside.txt";
    writeFile(outside, "not a key");
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    // Replacing the key file with a link to an outside file checks that saving replaces the link
    // itself. The target's content and mode must stay as they were.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(outside, file);
    EXPECT_EQ(h.invoke("save_api_key", {{"value", kKey}}), Reply::nothing());
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(readFile(file), kKey);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readFile(outside), "not a key");
    EXPECT_EQ(modeOf(outside), 0644u);

    // Listing the folder shows whether the temporary name used for the rename was removed.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(h.configDir())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"api-key"}) << "no temporary file is left behind";
}

TEST(ApiKeyStore, GivesTheFileContentUnchangedOrTheSystemsText) {
    HostHarness h;
    const auto file = h.configDir() / "api-key";
    // A trailing line break is given back as stored; reading does not trim.
    writeFile(file, std::string(kKey) + "\n");
    EXPECT_EQ(h.invoke("read_api_key"), Reply::value(std::string(kKey) + "\n"));

    // Bytes that are not valid UTF-8 fail with the stream's text instead of being returned.
    writeFile(file, "\xFF\xFEkey");
    EXPECT_EQ(h.invoke("read_api_key"), Reply::failure("stream did not contain valid UTF-8"));

    std::filesystem::remove(file);
    // A directory at the key's name makes read, save and clear all fail with EISDIR's text, and
    // clear leaves it in place.
    std::filesystem::create_directories(file);
    EXPECT_EQ(h.invoke("read_api_key"), Reply::failure("Is a directory"));
    EXPECT_EQ(h.invoke("save_api_key", {{"value", kKey}}), Reply::failure("Is a directory"));
    EXPECT_EQ(h.invoke("clear_api_key"), Reply::failure("Is a directory"));
    EXPECT_TRUE(std::filesystem::is_directory(file)) << "a directory is never removed";

    // A configuration directory that cannot be created fails every key command.
    HostHarness blocked;
    // A plain file at root()/config stands where the configuration folder must be created. Every
    // key command therefore fails with ENOTDIR's text.
    writeFile(blocked.root() / "config", "a file where the folder should be");
    EXPECT_EQ(blocked.invoke("read_api_key"), Reply::failure("Not a directory"));
    EXPECT_EQ(blocked.invoke("save_api_key", {{"value", kKey}}), Reply::failure("Not a directory"));
    EXPECT_EQ(blocked.invoke("clear_api_key"), Reply::failure("Not a directory"));
}

TEST(ApiKeyStore, UsesTheUsualFallbacksForTheConfigurationDirectory) {
    HostHarness h;
    // With XDG_CONFIG_HOME removed, the file lands under HOME's .config in the app's folder, as
    // the expected path shows.
    h.env.erase("XDG_CONFIG_HOME");
    EXPECT_EQ(h.invoke("save_api_key", {{"value", "k"}}), Reply::nothing());
    EXPECT_EQ(readFile(h.root() / "home/.config/org.praxilune.desktop/api-key"), "k");

    h.env["XDG_CONFIG_HOME"] = "relative/path";  // ignored, as the XDG rules say
    // The read finds the key saved under HOME, so the relative value fell back the same way.
    EXPECT_EQ(h.invoke("read_api_key"), Reply::value("k"));
}

TEST(ApiBase, CommandLineFirstThenTheEnvironmentCleaned) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> variable;
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing given", {}, none, none},
        {"option with value",
         {"--api-base", "http://127.0.0.1:8080//  "},
         none,
         "http://127.0.0.1:8080"},
        {"option with equals",
         {"--headless", "--api-base=https://x.test/"},
         "http://env",
         "https://x.test"},
        {"value looking like an option", {"--api-base", "--headless"}, none, "--headless"},
        {"option last: environment decides", {"--api-base"}, " http://env/ ", "http://env"},
        {"empty after equals beats the environment", {"--api-base="}, "http://env", none},
        {"a lone slash", {"--api-base=/"}, "http://env", none},
        {"first option wins", {"--api-base=http://a", "--api-base=http://b"}, none, "http://a"},
        {"environment only", {}, "http://env:9/", "http://env:9"},
        {"environment white space only", {}, " \t ", none},
        {"environment not UTF-8", {}, "http://\xFF", none},
        {"similar option ignored", {"--api-base-url=http://a"}, "http://env", "http://env"},
        {"no URL check", {"--api-base", "not a url"}, none, "not a url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        // The variable is set before create is called with the case's arguments.
        if (c.variable) {
            h.env["PRAXILUNE_API_BASE"] = *c.variable;
        }
        h.create(c.arguments);
        EXPECT_EQ(h.invoke("get_api_base"),
                  c.expected ? Reply::value(*c.expected) : Reply::nothing());
    }
}

TEST(ApiKeysPage, RunsTheOpenerWithThePageUrlAndReportsItsStatus) {
    // The page is the default service origin plus /settings/api-keys.
    EXPECT_EQ(apiKeysPageUrl(), std::string(kDefaultServiceOrigin) + "/settings/api-keys");
    EXPECT_EQ(kApiKeyPrefix.size(), 6u);

    HostHarness h;
    const auto opener = h.root() / "opener";
    const auto record = h.root() / "opened";
    h.env["PRAXILUNE_URL_OPENER"] = opener.string();

    // The script writes each argument on its own line to record, then prints noise on standard
    // output that must not affect the reply.
    writeScript(opener, "printf '%s\\n' \"$@\" > '" + record.string() + "'\necho noise\nexit 0");
    EXPECT_EQ(h.invoke("open_api_keys_page"), Reply::nothing());
    EXPECT_EQ(readFile(record), apiKeysPageUrl() + "\n") << "one argument: the page's URL";

    // A non-zero exit gives the app's own failure text rather than a system error.
    writeScript(opener, "exit 3");
    EXPECT_EQ(h.invoke("open_api_keys_page"), Reply::failure("无法打开 API key 创建页面"));

    h.env["PRAXILUNE_URL_OPENER"] = (h.root() / "missing-opener").string();
    // A missing opener fails at start with ENOENT's text. One without execute permission fails
    // with EACCES's text.
    EXPECT_EQ(h.invoke("open_api_keys_page"), Reply::failure("No such file or directory"));

    writeFile(h.root() / "not-executable", "#!/bin/sh\n");
    h.env["PRAXILUNE_URL_OPENER"] = (h.root() / "not-executable").string();
    EXPECT_EQ(h.invoke("open_api_keys_page"), Reply::failure("Permission denied"));
}

}  // namespace
}  // namespace praxilune
