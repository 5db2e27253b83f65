#include "praxilune/store/practice_export.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace praxilune {

namespace {

constexpr const char* kColumns[] = {
    "level",       "sublevel",   "sentence_id",      "sentence",          "stage",
    "outcome",     "started_at", "ended_at",         "duration_seconds",  "length",
    "keystrokes",  "wrong_keystrokes", "wrong_submissions", "replayed",   "source",
    "wpm",         "accuracy",
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

std::string isoLocalTime(Millis instant) {
    Millis seconds = instant / 1000;
    Millis millis = instant % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    const long offset = tm.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis), offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    return text;
}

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

std::string practiceCsvHeader() {
    std::string out;
    for (const char* column : kColumns) {
        if (!out.empty()) {
            out.push_back(',');
        }
        out += column;
    }
    out += "\r\n";
    return out;
}

void appendPracticeCsvRow(std::string& out, const PracticeAttempt& a) {
    const auto wpm = attemptWpm(a);
    const auto accuracy = attemptAccuracy(a);
    const std::string fields[] = {
        csvField(a.level),
        csvField(a.sublevel),
        csvField(a.sentenceId),
        csvField(a.sentenceText),
        std::string(stageName(a.stage)),
        std::string(attemptOutcomeName(a.outcome)),
        a.startedAt ? isoLocalTime(*a.startedAt) : std::string(),
        isoLocalTime(a.endedAt),
        a.startedAt ? fixed(static_cast<double>(a.endedAt - *a.startedAt) / 1000.0, 3) : std::string(),
        std::to_string(a.length),
        std::to_string(a.keystrokes),
        std::to_string(a.wrongKeystrokes),
        std::to_string(a.wrongSubmissions),
        a.replayed ? "1" : "0",
        std::string(lessonSourceName(a.source)),
        wpm ? fixed(*wpm, 1) : std::string(),
        accuracy ? fixed(*accuracy, 3) : std::string(),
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
