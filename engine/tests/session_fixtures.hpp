// Catalogue builders and small helpers shared by the session tests.
#pragma once

#include <string>
#include <vector>

#include "praxilune/engine/practice_session.hpp"

namespace praxilune::testing {

// withAudio sets audioUrl from the id, so id "b-1" gives "/audio/b-1.mp3".
inline Sentence sentence(std::string id, std::string text, bool withAudio = true) {
    Sentence s{std::move(id), std::move(text)};
    if (withAudio) {
        s.audioUrl = "/audio/" + s.id + ".mp3";
    }
    return s;
}

// The title is built from the level: "beginner" gives 初级 and any other level 中级, so sublevel "1-2"
// gives "初级 · Lesson 1-2". sublevel is copied, not moved, because the title still needs it.
inline CourseEntry remoteLesson(std::string sublevel, bool unlocked, std::optional<int> stars = {},
                                std::string level = "beginner") {
    CourseEntry e;
    e.level = std::move(level);
    e.sublevel = sublevel;
    e.title = std::string(e.level == "beginner" ? "初级" : "中级") + " · Lesson " + sublevel;
    e.unlocked = unlocked;
    e.stars = stars;
    e.source = "remote";
    return e;
}

// A local lesson gets its level as "local:" plus the book id, is always unlocked, and carries its
// sentences in the entry itself.
inline CourseEntry localLesson(std::string bookId, std::string lessonId, std::string bookTitle,
                               std::vector<Sentence> sentences) {
    CourseEntry e;
    e.level = "local:" + bookId;
    e.sublevel = lessonId;
    e.title = bookTitle + " · " + lessonId;
    e.unlocked = true;
    e.source = "local";
    e.bookId = bookId;
    e.bookTitle = bookTitle;
    e.sentences = std::move(sentences);
    return e;
}

inline Lesson lessonOf(const CourseEntry& e, std::vector<Sentence> sentences) {
    // The positional order is level, sublevel, title, unlocked, source, then the sentences.
    return Lesson{e.level, e.sublevel, e.title, e.unlocked, e.source, std::move(sentences)};
}

inline std::vector<std::string> effectTypes(const std::vector<Effect>& effects) {
    std::vector<std::string> out;
    for (const auto& e : effects) {
        out.emplace_back(effectTypeName(e.type));
    }
    return out;
}

inline std::vector<std::string> labels(const RenderState& s) {
    std::vector<std::string> out;
    for (const auto& m : s.menu) {
        out.push_back(m.label);
    }
    return out;
}

// A patch that sets only apiKeyAvailable, leaving every other setting as it was.
inline PracticeConfigPatch withKey() {
    PracticeConfigPatch p;
    p.apiKeyAvailable = true;
    return p;
}

// Presses a menu digit or a Command key.
inline std::vector<Effect> press(PracticeSession& s, const std::string& key, bool meta = false) {
    return s.dispatch(SessionAction::keyPress(key, meta));
}

// Fills the blanks of the cloze sentence on screen one after another and
// returns the effects of the input that completed it.
inline std::vector<Effect> solveCloze(PracticeSession& s) {
    // The starting index lets the loop stop once the session moves to another sentence or leaves
    // Answering. The guard caps it at ten inputs. The session must show a cloze view, since it is
    // dereferenced without a check.
    const int index = s.view().sentenceIndex;
    std::vector<Effect> effects;
    for (int guard = 0; guard < 10 && s.view().status == SessionStatus::Answering &&
                        s.view().sentenceIndex == index;
         ++guard) {
        const ClozeView& view = *s.view().cloze;
        const std::string word =
            view.segments[static_cast<std::size_t>(view.activeBlankIndex)].blank.expected;
        // Each input carries just the active blank's expected word. If the session is not
        // answering at the start, no input is sent and the returned vector is empty.
        effects = s.dispatch(SessionAction::input(word));
    }
    return effects;
}

}  // namespace praxilune::testing
