// The controller's accounting of typing through an input method: the page's
// input messages, with the keys of the composition each commit carries,
// give the recorded keystrokes and the bar's accuracy. The real host on the
// in-memory shell, the real store and the development service on loopback.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "controller_test_support.hpp"
#include "panel_app.hpp"
#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/store/practice_record.hpp"

namespace praxilune {
namespace {

using devservice::DevServiceProcess;
using testing::kDemoKey;
using testing::PanelApp;
using testing::TempDir;

// The messages of `sentence` typed key by key, the input method off.
std::vector<Json> typedDirectly(const std::string& sentence, const std::string& from = "") {
    std::vector<Json> out;
    for (std::size_t n = 1; n <= sentence.size(); ++n) {
        out.push_back({{"type", "input"}, {"value", from + sentence.substr(0, n)}});
    }
    return out;
}

// The messages of `sentence` typed in pinyin mode: each word composed and
// committed raw (one message carrying its letters as keys), spaces and
// punctuation typed between the words.
std::vector<Json> typedInPinyinMode(const std::string& sentence, const std::string& from = "") {
    std::vector<Json> out;
    std::string value = from;
    std::string word;
    const auto commit = [&] {
        if (!word.empty()) {
            value += word;
            out.push_back({{"type", "input"},
                           {"value", value},
                           {"composedKeys", static_cast<int>(word.size())}});
            word.clear();
        }
    };
    for (char c : sentence) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            word += c;
            continue;
        }
        commit();
        value += c;
        out.push_back({{"type", "input"}, {"value", value}});
    }
    commit();
    return out;
}

TEST(CompositionControllerTest, TheKeysOfACompositionAreRecordedAsTypedKeystrokes) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    ASSERT_GE(texts.size(), 4u);
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");

    struct Case {
        const char* name;
        std::vector<Json> messages;
        int keystrokes;
        int wrong;
        int accuracyPercent;
    };
    const int length0 = static_cast<int>(texts[0].size());
    const int length1 = static_cast<int>(texts[1].size());
    const int length2 = static_cast<int>(texts[2].size());
    std::vector<Json> mistaken = {
        {{"type", "input"}, {"value", "过的"}, {"composedKeys", 4}},  // "good" + Space: a candidate
        {{"type", "input"}, {"value", "过"}},
        {{"type", "input"}, {"value", ""}},
    };
    for (const Json& m : typedInPinyinMode(texts[2])) {
        mistaken.push_back(m);
    }
    const Case cases[] = {
        {"the input method off", typedDirectly(texts[0]), length0, 0, 100},
        {"pinyin mode, words committed raw", typedInPinyinMode(texts[1]), length1, 0, 100},
        {"a candidate committed by mistake, deleted, then pinyin mode", mistaken, 4 + length2, 2,
         static_cast<int>(std::floor(100.0 * (1.0 - 2.0 / (4 + length2)) + 1e-9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = app.frame()["state"].value("sentenceIndex", -1);
        app.advance(1000);
        for (const Json& message : c.messages) {
            app.dispatch(message);
        }
        // The last commit completes the sentence; the bar shows its accuracy.
        ASSERT_EQ(app.frame()["state"].value("sentenceIndex", -1), index + 1);
        EXPECT_EQ(app.frame()["attemptFigures"]["accuracyPercent"], c.accuracyPercent);
    }
    app.advance(0);
    const std::vector<PracticeAttempt> rows =
        PracticeRecord(app.wiring->store().database()).attempts(profileIdOfKey(kDemoKey));
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rows[i].sentenceText, texts[i]);
        EXPECT_EQ(rows[i].outcome, AttemptOutcome::Correct);
        EXPECT_EQ(rows[i].keystrokes, cases[i].keystrokes);
        EXPECT_EQ(rows[i].wrongKeystrokes, cases[i].wrong);
    }
}

TEST(CompositionControllerTest, AKeyCountThePageCannotMeanIsRefused) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    const Reply reply =
        app.invoke("panel_dispatch",
                   {{"action", {{"type", "input"}, {"value", "Good"}, {"composedKeys", -4}}}});
    EXPECT_FALSE(reply.isOk());
    EXPECT_EQ(app.frame()["state"].value("input", "?"), "");
}

}  // namespace
}  // namespace praxilune
