/*
 * Checks the command-line parser of praxilune-speak and the text check applied before speaking, as
 * table-driven cases run against the library functions with no process started. parseArguments
 * turns the argument list into a SpeakOptions holding an action, voice, rate, output and text, or
 * else a one-line error. parseRate is tested on its own for the range and the number syntax it
 * accepts. checkSpeechText trims and validates the text and returns a view of what will be spoken.
 */
#include "praxilune/speak/speak_options.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "praxilune/speak/speech_text.hpp"

namespace praxilune::speak {
namespace {

Result<SpeakOptions> parse(std::vector<std::string_view> arguments) {
    return parseArguments(arguments);
}

// Each row gives the arguments and the voice, rate, output and text expected; an empty voice and a
// rate of 1.0 are what remains when no option sets them. Everything after "--" is text joined with
// single spaces even when it looks like an option, words with no "--" before them are text too, a
// repeated --rate keeps the last value, and "--" followed by an empty string still parses, leaving
// that emptiness to checkSpeechText.
TEST(SpeakOptions, ReadsTheOptionsAndTheTextAfterDashDash) {
    const struct {
        std::vector<std::string_view> arguments;
        std::string voice;
        double rate;
        std::optional<std::string> output;
        std::string text;
    } cases[] = {
        {{"--", "Hello."}, "", 1.0, std::nullopt, "Hello."},
        {{"--", "-v loud"}, "", 1.0, std::nullopt, "-v loud"},
        {{"--", "--rate", "0.5"}, "", 1.0, std::nullopt, "--rate 0.5"},
        {{"Where", "is", "it?"}, "", 1.0, std::nullopt, "Where is it?"},
        {{"--voice", "rms", "--rate", "0.75", "--output", "a.wav", "--", "Hi"},
         "rms",
         0.75,
         "a.wav",
         "Hi"},
        {{"--voice=awb", "--rate=.5", "--output=b c.wav", "--", "Hi"}, "awb", 0.5, "b c.wav", "Hi"},
        {{"--rate", "1", "--rate", "0.85", "--", "Hi"}, "", 0.85, std::nullopt, "Hi"},
        {{"--", ""}, "", 1.0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Result<SpeakOptions> options = parse(c.arguments);
        // ASSERT rather than EXPECT, so the dereferences below only run on a successful parse.
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->action, SpeakAction::speak);
        EXPECT_EQ(options->voice, c.voice);
        EXPECT_DOUBLE_EQ(options->rate, c.rate);
        EXPECT_EQ(options->output, c.output);
        EXPECT_EQ(options->text, c.text);
    }
}

// The error must match as the whole text: an empty argument list or options alone lack text, a
// short option is unknown like any other, and an option given an empty value, as in "--voice=",
// counts as missing.
TEST(SpeakOptions, RefusesWhatItCannotUseWithOneLine) {
    const struct {
        std::vector<std::string_view> arguments;
        std::string error;
    } cases[] = {
        {{}, "praxilune-speak: no text to speak (usage: praxilune-speak [OPTIONS] -- TEXT)"},
        {{"--voice", "slt"},
         "praxilune-speak: no text to speak (usage: praxilune-speak [OPTIONS] -- TEXT)"},
        {{"--loud", "--", "Hi"},
         "praxilune-speak: unknown option \"--loud\" (praxilune-speak --help lists the options)"},
        {{"-s", "120", "Hi"},
         "praxilune-speak: unknown option \"-s\" (praxilune-speak --help lists the options)"},
        {{"--rate"}, "praxilune-speak: --rate needs a number from 0.5 to 1.0"},
        {{"--voice"}, "praxilune-speak: --voice needs a voice name"},
        {{"--voice=", "Hi"}, "praxilune-speak: --voice needs a voice name"},
        {{"--output"}, "praxilune-speak: --output needs a file name"},
        {{"--output", "", "Hi"}, "praxilune-speak: --output needs a file name"},
        {{"--rate", "0.49", "Hi"},
         "praxilune-speak: --rate must be a number from 0.5 to 1.0, not \"0.49\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Result<SpeakOptions> options = parse(c.arguments);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
    }
}

// Only plain decimals from 0.5 to 1.0 pass, with or without a leading zero and with trailing
// zeros; a sign, an exponent, surrounding spaces, a comma, nan and inf are refused even where the
// value would be in range, such as "7.5e-1".
TEST(SpeakOptions, RatesFromHalfToOneAsPlainNumbersOnly) {
    for (std::string_view good : {"0.5", "0.75", "1", "1.0", ".5", "0.85", "0.50000"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(parseRate(good).has_value());
    }
    EXPECT_DOUBLE_EQ(*parseRate("0.75"), 0.75);
    for (std::string_view bad : {"", "0.4999", "1.0001", "2", "0", "-0.75", "+0.75", "abc", "nan",
                                 "inf", "7.5e-1", "0.75x", " 0.75", "0,75", "1..0", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseRate(bad).has_value());
    }
}

TEST(SpeakOptions, HelpVersionAndTheVoiceListNeedNoText) {
    EXPECT_EQ(parse({"--help"})->action, SpeakAction::help);
    EXPECT_EQ(parse({"--version"})->action, SpeakAction::version);
    EXPECT_EQ(parse({"--list-voices"})->action, SpeakAction::listVoices);
    // With both flags given, the action is help.
    EXPECT_EQ(parse({"--version", "--help"})->action, SpeakAction::help);
    EXPECT_EQ(parse({"--", "--help"})->action, SpeakAction::speak) << "after --, it is text";
    EXPECT_NE(usageText().find("--rate R"), std::string::npos);
}

// The length limit counts characters, not bytes: 2000 three-byte UTF-8 characters pass while 2001
// ASCII characters fail. Text that cannot be read as valid characters shares one message with
// empty and over-long text, and a null byte anywhere gets the other message.
TEST(SpeechText, TrimsAndRefusesAsTheAppDoes) {
    std::string han2000;
    for (int i = 0; i < 2000; ++i) {
        han2000 += "字";
    }
    const struct {
        std::string text;
        std::optional<std::string> spoken;  // none: refused
        std::string error;
    } cases[] = {
        {"Hello, world.", "Hello, world.", ""},
        {"  \t padded \n", "padded", ""},
        {"\xE3\x80\x80你好\xE3\x80\x80", "你好", ""},
        {"\xC2\x85 next line \xE2\x80\xA8", "next line", ""},
        {std::string(2000, 'a'), std::string(2000, 'a'), ""},
        {" " + han2000 + " ", han2000, ""},
        {"", std::nullopt, "朗读文本为空或过长"},
        {" \t\n\xE3\x80\x80", std::nullopt, "朗读文本为空或过长"},
        {std::string(2001, 'a'), std::nullopt, "朗读文本为空或过长"},
        {han2000 + "字", std::nullopt, "朗读文本为空或过长"},
        {"bad \xFF byte", std::nullopt, "朗读文本为空或过长"},
        {"overlong \xC0\xAF", std::nullopt, "朗读文本为空或过长"},
        {"surrogate \xED\xA0\x80", std::nullopt, "朗读文本为空或过长"},
        {"cut \xE5\xAD", std::nullopt, "朗读文本为空或过长"},
        {std::string("before\0after", 12), std::nullopt, "朗读文本含有空字符"},
        {std::string("\0", 1), std::nullopt, "朗读文本含有空字符"},
    };
    for (const auto& c : cases) {
        // Only the first 20 bytes go into the trace, so the 2000-character rows stay readable.
        SCOPED_TRACE(c.text.substr(0, 20));
        Result<std::string_view> checked = checkSpeechText(c.text);
        // A row with no spoken text expects a refusal with its error.
        if (c.spoken) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(*checked, *c.spoken);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace praxilune::speak
