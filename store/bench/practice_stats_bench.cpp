// The 统计 tab's figures over a long record: 100,000 attempts of one
// profile (a year of heavy practice) in a real SQLite file that also holds
// another profile's 100,000, read through the record's index and summed up
// in the local time zone. Also the export of the same record as CSV.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include "praxilune/store/practice_export.hpp"
#include "praxilune/store/practice_record.hpp"
#include "praxilune/store/practice_stats.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

// Each profile gets this many attempts, and every benchmark's items-per-second count is based on
// it.
constexpr int kAttempts = 100'000;
constexpr Millis kNow = 1'767'225'600'000;  // 2026-01-01T00:00Z
constexpr Millis kDay = 86'400'000;

struct Record {
    testing::TempDir dir;
    Database db{dir.path() / "praxilune.db"};

    Record() {
        // The process's time zone is set, and tzset makes the C library read it, before any
        // attempt is summed. Local-day figures therefore do not depend on the machine's own zone
        // setting.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        PracticeRecord record(db);
        // All 200,000 inserts commit as one transaction rather than one commit per attempt. This
        // keeps the one-time setup short.
        db.transaction([&] {
            // The second profile's equal share means every read must pick "learner" out of twice
            // as many rows.
            for (const char* profile : {"learner", "someone-else"}) {
                for (int i = 0; i < kAttempts; ++i) {
                    // 274 attempts a day over the last 365 days, in order.
                    PracticeAttempt a;
                    a.profileId = profile;
                    a.level = std::to_string(1 + i % 6);
                    a.sublevel = std::to_string(1 + (i / 6) % 20);
                    // Sentence ids repeat across the record. For i = 7: level 2, sublevel 2, id
                    // "2-2-8".
                    a.sentenceId = a.level + "-" + a.sublevel + "-" + std::to_string(1 + i % 12);
                    a.sentenceText = "A sentence of about fifty characters, numbered " +
                                     std::to_string(i % 2000) + ".";
                    a.stage = kAllStages[i % 3];
                    a.endedAt =
                        kNow - 365 * kDay + static_cast<Millis>(i) * (365 * kDay / kAttempts);
                    // Durations cycle from 5,000 to 44,000 ms.
                    a.startedAt = a.endedAt - 5'000 - (i % 40) * 1'000;
                    a.length = 50 + i % 30;
                    a.keystrokes = 50 + i % 30;
                    a.wrongKeystrokes = i % 7;
                    a.wrongSubmissions = i % 11 == 0 ? 1 : 0;
                    // Skipped takes precedence: i = 407 (11 × 37) is Skipped although it had a
                    // wrong submission. i = 11 is Wrong, and i = 1 is Correct.
                    a.outcome = i % 37 == 0 ? AttemptOutcome::Skipped
                                            : (a.wrongSubmissions > 0 ? AttemptOutcome::Wrong
                                                                      : AttemptOutcome::Correct);
                    record.recordAttempt(a);
                }
            }
        });
    }
};

// The record is a function-local static, built on first use and shared by all four benchmarks. Its
// setup is outside every timed loop and runs once per process.
Record& record() {
    static Record r;
    return r;
}

void SummariseHundredThousandAttempts(benchmark::State& state) {
    Record& r = record();
    SystemCalendar calendar;
    for (auto _ : state) {
        PracticeSummary summary = summarisePractice(r.db, "learner", kNow, calendar);
        if (summary.days.empty() || summary.hardest.size() != kHardestCount) {
            state.SkipWithError("unexpected figures");
            break;
        }
        benchmark::DoNotOptimize(summary);
    }
    // Only the learner's 100,000 attempts are counted, not the 200,000 rows stored.
    state.SetItemsProcessed(state.iterations() * kAttempts);
}
BENCHMARK(SummariseHundredThousandAttempts)->Unit(benchmark::kMillisecond);

// The summing up alone, from attempts in memory.
void SummariseHundredThousandAttemptsInMemory(benchmark::State& state) {
    Record& r = record();
    // The read happens once, before timing, so the loop times only the builder.
    const std::vector<PracticeAttempt> attempts = PracticeRecord(r.db).attempts("learner");
    SystemCalendar calendar;
    for (auto _ : state) {
        PracticeStatsBuilder builder(kNow, calendar);
        for (const PracticeAttempt& a : attempts) {
            builder.add(a);
        }
        benchmark::DoNotOptimize(builder.finish());
    }
    state.SetItemsProcessed(state.iterations() * kAttempts);
}
BENCHMARK(SummariseHundredThousandAttemptsInMemory)->Unit(benchmark::kMillisecond);

// The read alone: what the figures cost above it is the summing up.
void ReadHundredThousandAttempts(benchmark::State& state) {
    Record& r = record();
    for (auto _ : state) {
        std::int64_t count = 0;
        PracticeRecord(r.db).forEachAttempt("learner", [&](const PracticeAttempt&) { ++count; });
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kAttempts);
}
BENCHMARK(ReadHundredThousandAttempts)->Unit(benchmark::kMillisecond);

void ExportHundredThousandAttemptsAsCsv(benchmark::State& state) {
    Record& r = record();
    // The size comes from the last round. The byte rate assumes every export is equally long.
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string csv = practiceCsvHeader();
        PracticeRecord(r.db).forEachAttempt(
            "learner", [&](const PracticeAttempt& a) { appendPracticeCsvRow(csv, a); });
        bytes = csv.size();
        benchmark::DoNotOptimize(csv);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(ExportHundredThousandAttemptsAsCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();
