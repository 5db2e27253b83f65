/*
 * Stores practice attempts in the practice_attempts table and reads them back for one profile.
 * Stage, outcome and source are stored by name and parsed again on reading, and a row in which any
 * of them does not parse is skipped. forEachAttempt streams rows in end-time order, with the row
 * id breaking ties, and attempts collects them into a vector through it.
 */
#include "praxilune/store/practice_record.hpp"

namespace praxilune {

// Returns the new row's id; it stays 0 if the statement answers no row.
std::int64_t PracticeRecord::recordAttempt(const PracticeAttempt& a) {
    std::int64_t id = 0;
    // One statement that answers its own row id, so no other write of this
    // thread's connection can come between the insert and the read.
    db_.select(
        "insert into practice_attempts (profile_id, level, sublevel, sentence_id, sentence_text, "
        "stage, started_at, ended_at, length, keystrokes, wrong_keystrokes, wrong_submissions, "
        "outcome, replayed, source, hinted) "
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
        "returning id",
        {a.profileId, a.level, a.sublevel, a.sentenceId, a.sentenceText, stageName(a.stage),
         a.startedAt ? SqlParam(*a.startedAt) : SqlParam(nullptr), a.endedAt, a.length,
         a.keystrokes, a.wrongKeystrokes, a.wrongSubmissions, attemptOutcomeName(a.outcome),
         a.replayed ? 1 : 0, lessonSourceName(a.source), a.hinted ? 1 : 0},
        [&](const SqlRow& row) { id = row.integer(0); });
    return id;
}

// The window takes ended_at from window.from inclusive up to window.until exclusive. One
// PracticeAttempt is reused for every row, so `visit` must copy what it keeps, since the object
// changes with the next row.
void PracticeRecord::forEachAttempt(std::string_view profileId,
                                    const std::function<void(const PracticeAttempt&)>& visit,
                                    AttemptWindow window) {
    PracticeAttempt a;
    db_.select(
        "select profile_id, level, sublevel, sentence_id, sentence_text, stage, started_at, "
        "ended_at, length, keystrokes, wrong_keystrokes, wrong_submissions, outcome, replayed, "
        "source, hinted from practice_attempts "
        "where profile_id = ?1 and ended_at >= ?2 and ended_at < ?3 order by ended_at, id",
        {profileId, window.from, window.until}, [&](const SqlRow& row) {
            auto stage = stageFromName(row.textView(5));
            auto outcome = attemptOutcomeFromName(row.textView(12));
            auto source = lessonSourceFromName(row.textView(14));
            // A row whose stage, outcome or source name does not parse is skipped, not visited.
            if (!stage || !outcome || !source) {
                return;
            }
            // assign() keeps the strings' buffers from the previous row.
            a.profileId.assign(row.textView(0));
            a.level.assign(row.textView(1));
            a.sublevel.assign(row.textView(2));
            a.sentenceId.assign(row.textView(3));
            a.sentenceText.assign(row.textView(4));
            a.stage = *stage;
            // A null started_at reads back as no start time, as recordAttempt writes it.
            a.startedAt = row.isNull(6) ? std::nullopt : std::optional<Millis>(row.integer(6));
            a.endedAt = row.integer(7);
            a.length = static_cast<int>(row.integer(8));
            a.keystrokes = static_cast<int>(row.integer(9));
            a.wrongKeystrokes = static_cast<int>(row.integer(10));
            a.wrongSubmissions = static_cast<int>(row.integer(11));
            a.outcome = *outcome;
            a.replayed = row.integer(13) != 0;
            a.source = *source;
            a.hinted = row.integer(15) != 0;
            visit(a);
        });
}

// Copies each visited attempt, since forEachAttempt hands over the same reused object each time.
std::vector<PracticeAttempt> PracticeRecord::attempts(std::string_view profileId,
                                                      AttemptWindow window) {
    std::vector<PracticeAttempt> out;
    forEachAttempt(
        profileId, [&](const PracticeAttempt& a) { out.push_back(a); }, window);
    return out;
}

}  // namespace praxilune
