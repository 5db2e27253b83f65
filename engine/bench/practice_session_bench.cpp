// Cost of one keystroke: dispatching an "input" action and serialising the
// render state the panel draws, for a 200-character sentence in each stage.
#include <benchmark/benchmark.h>

#include <string>

#include "praxilune/engine/practice_session.hpp"

namespace praxilune {
namespace {

std::string longSentence() {
    const std::string words[] = {"Every", "morning", "I",      "walk", "to",   "the", "station,",
                                 "buy",   "a",       "coffee", "and",  "read", "the", "news"};
    std::string text;
    for (std::size_t i = 0; text.size() < 199; ++i) {
        text += (text.empty() ? "" : " ") + words[i % std::size(words)];
    }
    text.resize(199);
    return text + ".";
}

// Puts a session into "answering" on the long sentence in `stage`, with
// `typed` characters already typed (a keystroke lands in the middle).
PracticeSession answering(Stage stage, const std::string& sentence) {
    PracticeConfigPatch config;
    config.apiKeyAvailable = true;
    config.stageFilter = StageFilter{stage};
    PracticeSession session(config);
    Sentence s{"beginner-1-1-1", sentence};
    s.audioUrl = "/audio/beginner-1-1-1.mp3";
    session.dispatch(
        SessionAction::loadLesson(Lesson{"beginner", "1-1", "初级 · Bench", true, "remote", {s}}));
    session.dispatch(SessionAction::keyPress("1"));
    return session;
}

void keystroke(benchmark::State& state, Stage stage) {
    const std::string sentence = longSentence();
    PracticeSession session = answering(stage, sentence);
    // Alternate between two wrong inputs of about half the sentence (cloze:
    // half of the active word) so no keystroke completes anything.
    std::string a;
    if (stage == Stage::Cloze) {
        a = "zz";
    } else {
        a = sentence.substr(0, 100) + "#";
    }
    std::string b = a + "q";
    bool flip = false;
    std::size_t bytes = 0;
    for (auto _ : state) {
        session.dispatch(SessionAction::input(flip ? a : b));
        std::string json = renderStateJson(session.view());
        bytes = json.size();
        benchmark::DoNotOptimize(json);
        flip = !flip;
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_KeystrokeCopy(benchmark::State& s) {
    keystroke(s, Stage::Copy);
}
void BM_KeystrokeDictation(benchmark::State& s) {
    keystroke(s, Stage::Dictation);
}
void BM_KeystrokeCloze(benchmark::State& s) {
    keystroke(s, Stage::Cloze);
}

BENCHMARK(BM_KeystrokeCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeDictation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeCloze)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();
