/*
 * Checks the API key helpers: which texts have the key shape (a six-character prefix plus 43 key
 * characters), the account id as a lower-case SHA-256 hex digest of the whole key, random keys
 * made under a given prefix, and reading a key file. Key file errors give the line's place in the
 * file but never its text.
 */
#include "praxilune/devservice/api_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_support.hpp"

namespace praxilune::devservice {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 43 characters mixing lower case, upper case, digits, '_' and '-', so every kind of character the
// valid cases accept appears in one key body.
const std::string kSecret43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x";

// Most invalid cases drop one body character before adding the one under test, so the total length
// stays right and the key fails only on that character or on the prefix.
TEST(ApiKeys, AcceptsOnlyThePrefixFollowedBy43KeyCharacters) {
    ASSERT_EQ(kSecret43.size(), 43u);
    const struct {
        std::string key;
        bool valid;
    } cases[] = {
        {"px_ak_" + kSecret43, true},
        {"ab_cd_" + kSecret43, true},
        {"px_ak_" + kSecret43.substr(1), false},         // 42 characters
        {"px_ak_" + kSecret43 + "a", false},             // 44 characters
        {"px_ak_" + kSecret43.substr(1) + " ", false},   // a space
        {"px_ak_" + kSecret43.substr(1) + "+", false},   // "+"
        {"PX_AK_" + kSecret43, false},                   // prefix in another case
        {"p1_ak_" + kSecret43, false},                   // digit in the prefix
        {"px-ak_" + kSecret43, false},                   // wrong separator
        {" px_ak_" + kSecret43.substr(1), false},        // leading blank
        {"px_ak_" + kSecret43.substr(1) + "\n", false},  // line break
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(isValidKeyFormat(c.key), c.valid);
    }
    // As these cases show, the prefix is exactly six characters: two lower-case letters, '_', two
    // lower-case letters, '_'. 'px_ak' is one short, and 'pxx_a_' has its first separator in the
    // wrong place.
    EXPECT_TRUE(isValidKeyPrefix("px_ak_"));
    EXPECT_FALSE(isValidKeyPrefix("px_ak"));
    EXPECT_FALSE(isValidKeyPrefix("pxx_a_"));
}

TEST(ApiKeys, AccountIdIsTheLowerCaseSha256OfTheKey) {
    EXPECT_EQ(accountIdOfKey("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The prefix is part of what is hashed: two keys with the same 43-character body but different
    // prefixes give different account ids.
    EXPECT_NE(accountIdOfKey("px_ak_" + kSecret43), accountIdOfKey("ab_cd_" + kSecret43));
}

TEST(ApiKeys, GeneratedKeysHaveTheKeyFormAndTheGivenPrefix) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto key = generateKey("qa_zz_");
        EXPECT_TRUE(isValidKeyFormat(key)) << key;
        EXPECT_EQ(key.substr(0, 6), "qa_zz_");
        seen.insert(key);
    }
    // Twenty distinct keys out of twenty shows the body is random, not derived from the prefix. A
    // prefix that fails isValidKeyPrefix makes generateKey throw instead of returning a key.
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_THROW(generateKey("bad"), std::invalid_argument);
}

TEST(ApiKeys, KeyFileSkipsCommentsAndBlankLinesAndTrimsKeys) {
    testing::TempDir dir;
    const auto file = dir.path() / "keys.txt";
    // The first key has two leading blanks and trails '  \r', a blank line precedes it, and the
    // second comment is indented. Getting exactly two keys back proves blanks and CR are trimmed
    // and both comment forms are skipped.
    testing::writeFile(file, "# demo keys\n\n  px_ak_" + kSecret43 +
                                 "  \r\n   # indented comment\n" + "ab_cd_" + kSecret43 + "\n");
    EXPECT_EQ(readKeysFile(file),
              (std::vector<std::string>{"px_ak_" + kSecret43, "ab_cd_" + kSecret43}));
}

TEST(ApiKeys, KeyFileErrorsNameTheLineButNeverQuoteIt) {
    testing::TempDir dir;
    const auto file = dir.path() / "keys.txt";
    // Two body characters short, so the second line of the file is malformed while the first is a
    // valid key.
    const std::string almostKey = "px_ak_" + kSecret43.substr(2);
    testing::writeFile(file, "px_ak_" + kSecret43 + "\n" + almostKey + "\n");
    try {
        readKeysFile(file);
        FAIL() << "a malformed line was accepted";
    } catch (const std::runtime_error& e) {
        // The message locates the error as path:2: and carries the bad-line text, yet must not
        // contain the line itself, so key material never leaks through error output.
        EXPECT_THAT(e.what(), HasSubstr(file.string() + ":2:"));
        EXPECT_THAT(e.what(), HasSubstr(std::string(kKeyFileBadLine)));
        EXPECT_THAT(e.what(), Not(HasSubstr(almostKey)));
    }
    try {
        readKeysFile(dir.path() / "missing.txt");
        FAIL() << "a missing file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::string(kKeyFileUnreadable)));
    }
}

}  // namespace
}  // namespace praxilune::devservice
