// The practice record: every finished sentence attempt, kept in the local
// `practice_attempts` table (docs/store.md). Nothing here reaches the
// service; the figures built on the rows are in docs/statistics.md.
//
// Threading and failures as for every store operation: blocking, safe on any
// thread (the app writes on the local background lane), StoreError on a
// database failure. Every value is a bound parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "praxilune/store/database.hpp"
#include "praxilune/store/practice_attempt.hpp"

namespace praxilune {

// Which attempts a read covers, by their end: `from` ≤ ended_at < `until`.
struct AttemptWindow {
    Millis from = std::numeric_limits<Millis>::min();
    Millis until = std::numeric_limits<Millis>::max();
};

class PracticeRecord {
  public:
    explicit PracticeRecord(Database& db) : db_(db) {}

    // Appends one attempt and returns its row id (increasing with every
    // call, so it also orders attempts that end in the same millisecond).
    std::int64_t recordAttempt(const PracticeAttempt& attempt);

    // Calls `visit` once per attempt of `profileId` inside `window`, ordered
    // by end and then by the order they were recorded. The attempt passed is
    // reused between calls: copy what must outlive the call. Streams the
    // rows without collecting them, so a long record costs no memory. Rows
    // whose stage, outcome or source this version does not know (written by
    // a newer one) are passed over.
    void forEachAttempt(std::string_view profileId,
                        const std::function<void(const PracticeAttempt&)>& visit,
                        AttemptWindow window = {});

    // The same attempts, collected.
    std::vector<PracticeAttempt> attempts(std::string_view profileId, AttemptWindow window = {});

  private:
    Database& db_;
};

}  // namespace praxilune
