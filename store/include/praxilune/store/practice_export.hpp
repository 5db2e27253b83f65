// The practice record as CSV, for the learner to keep or open in a
// spreadsheet: UTF-8, a header row, one attempt per row, times in ISO 8601
// with the local offset. The columns are listed in docs/statistics.md.
#pragma once

#include <string>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/store/practice_attempt.hpp"

namespace praxilune {

// "2026-12-15T20:00:01.234+08:00": the local time (system time zone) of an
// instant with its offset from UTC.
std::string isoLocalTime(Millis instant);

// One CSV field: as it is, or in double quotes (quotes doubled) when it
// holds a comma, a quote, a line break or leading or trailing space.
std::string csvField(std::string_view value);

// The header row and one attempt's row, each ending in CRLF as RFC 4180
// writes records.
std::string practiceCsvHeader();
void appendPracticeCsvRow(std::string& out, const PracticeAttempt& attempt);

}  // namespace praxilune
