// The practice record as CSV, for the learner to keep or open in a
// spreadsheet: UTF-8 with a byte order mark (a spreadsheet on a Chinese
// system reads a file without one as GBK), a header row in Chinese or
// English, one attempt per row, times as local date and time. Text that a
// spreadsheet would take for a formula starts with an apostrophe. The
// columns are listed in docs/statistics.md.
#pragma once

#include <string>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/store/practice_attempt.hpp"

namespace praxilune {

// "2026-12-15 20:00:01": the local date and time (system time zone) of an
// instant, to the second, as spreadsheets read a date and time.
std::string localDateTime(Millis instant);

// One CSV field: as it is, or in double quotes (quotes doubled) when it
// holds a comma, a quote, a line break or leading or trailing space.
std::string csvField(std::string_view value);

// A text field: csvField, with an apostrophe in front when the text starts
// with "=", "+", "-", "@", a tab or a carriage return, so a spreadsheet
// shows the text instead of running it as a formula.
std::string csvTextField(std::string_view value);

// The header row's names.
enum class ExportHeaders { Chinese, English };

// The start of the file (the byte order mark and the header row) and one
// attempt's row, each row ending in CRLF as RFC 4180 writes records.
std::string practiceCsvHeader(ExportHeaders headers = ExportHeaders::Chinese);
void appendPracticeCsvRow(std::string& out, const PracticeAttempt& attempt);

}  // namespace praxilune
