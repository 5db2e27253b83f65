/*
 * Writes practice attempts as CSV: a header row in English or Chinese column names, then one row
 * per attempt, every line ending in CRLF. Text taken from lessons goes through csvTextField, which
 * marks a leading formula character, then through csvField, which quotes where needed. Times are
 * written in the machine's local time, and speed and accuracy are rounded as the stats figures
 * are.
 */
#include "praxilune/store/practice_export.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace praxilune {

namespace {

// This order must match the fields in appendPracticeCsvRow; the static_assert only checks that the
// two header lists have the same length.
constexpr const char* kEnglishColumns[] = {
    "level",
    "sublevel",
    "sentence_id",
    "sentence",
    "stage",
    "outcome",
    "started_at",
    "ended_at",
    "duration_seconds",
    "length",
    "keystrokes",
    "wrong_keystrokes",
    "wrong_submissions",
    "replayed",
    "source",
    "wpm",
    "accuracy",
    "hinted",
};
constexpr const char* kChineseColumns[] = {
    "级别",         "课次",     "句子编号",   "句子",        "阶段",   "结果",
    "开始时间",     "结束时间", "用时（秒）", "长度",        "按键数", "错误按键数",
    "错误提交次数", "重听",     "来源",       "速度（WPM）", "准确率", "提示",
};
static_assert(std::size(kEnglishColumns) == std::size(kChineseColumns));

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Fixed-point with exactly `decimals` places: fixed(1.5, 3) gives "1.500".
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// An instant of -1500 ms gives -1 seconds by truncation; its negative remainder moves it to -2,
// the second it falls in.
std::string localDateTime(Millis instant) {
    Millis seconds = instant / 1000;
    if (instant % 1000 < 0) {
        seconds -= 1;  // the second an instant before 1970 falls in
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Quotes a field holding a comma, quote, CR or LF, or starting or ending with a space, and doubles
// each inner quote: a"b becomes "a""b". An empty field stays empty and unquoted.
std::string csvField(std::string_view value) {
    const bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote) {
        return std::string(value);
    }
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    for (char c : value) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A field starting with =, +, -, @, tab or CR gets a leading apostrophe so that a spreadsheet
// shows it as text rather than as a formula: "=1+1" is written as '=1+1.
std::string csvTextField(std::string_view value) {
    if (!value.empty() &&
        std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
        return csvField("'" + std::string(value));
    }
    return csvField(value);
}

std::string practiceCsvHeader(ExportHeaders headers) {
    // The header starts with the UTF-8 byte order mark and the rows do not, so the header must be
    // written once, before any row.
    std::string out(kByteOrderMark);
    bool first = true;
    for (const char* column :
         headers == ExportHeaders::Chinese ? kChineseColumns : kEnglishColumns) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out += column;
    }
    out += "\r\n";
    return out;
}

void appendPracticeCsvRow(std::string& out, const PracticeAttempt& a) {
    const auto wpm = attemptWpm(a);
    const auto accuracy = attemptAccuracy(a);
    // Duration is the end minus the start in seconds with three decimals, so 12345 ms gives
    // 12.345; with no start time, started_at and the duration stay empty.
    const std::string fields[] = {
        csvTextField(a.level),
        csvTextField(a.sublevel),
        csvTextField(a.sentenceId),
        csvTextField(a.sentenceText),
        std::string(stageName(a.stage)),
        std::string(attemptOutcomeName(a.outcome)),
        a.startedAt ? localDateTime(*a.startedAt) : std::string(),
        localDateTime(a.endedAt),
        a.startedAt ? fixed(static_cast<double>(a.endedAt - *a.startedAt) / 1000.0, 3)
                    : std::string(),
        std::to_string(a.length),
        std::to_string(a.keystrokes),
        std::to_string(a.wrongKeystrokes),
        std::to_string(a.wrongSubmissions),
        a.replayed ? "1" : "0",
        std::string(lessonSourceName(a.source)),
        // Rounded as stats_summary rounds, then printed: printf alone would
        // round 11.25 to even (11.2) where the tab shows 11.3.
        wpm ? fixed(roundedFigure(*wpm, 1), 1) : std::string(),
        accuracy ? fixed(roundedFigure(*accuracy, 3), 3) : std::string(),
        // Last, so that the columns of an earlier export keep their places.
        a.hinted ? "1" : "0",
    };
    bool first = true;
    for (const std::string& field : fields) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        out += field;
    }
    out += "\r\n";
}

}  // namespace praxilune
