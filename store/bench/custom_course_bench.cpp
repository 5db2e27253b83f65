// Custom courses: validating and importing a book of 10,000 sentences
// (1,000 lessons of 10), and reading the largest file accepted.
#include <benchmark/benchmark.h>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

std::string bigBook() {
    std::string text =
        "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
        "sentence_id,english,chinese\n";
    for (int lesson = 1; lesson <= 1000; ++lesson) {
        for (int s = 1; s <= 10; ++s) {
            std::string id = std::to_string(lesson) + "-" + std::to_string(s);
            text += "1,big-book,\"A Big Book, Volume 1\",l" + std::to_string(lesson) + ",Lesson " +
                    std::to_string(lesson) + ",Daily life," + std::to_string(s) + ",s" + id +
                    ",\"This is sentence " + id +
                    ", which says \"\"hello\"\" politely.\",这是一个句子\r\n";
        }
    }
    return text;
}

void ParseTenThousandSentenceCsv(benchmark::State& state) {
    const std::string text = bigBook();
    for (auto _ : state) {
        CustomCourse course = parseCustomCourseCsv(text);
        if (course.sentenceCount() != 10'000) {
            state.SkipWithError("wrong sentence count");
            break;
        }
        benchmark::DoNotOptimize(course);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseTenThousandSentenceCsv)->Unit(benchmark::kMillisecond);

// The largest file accepted, all blank lines or all commas: refused as
// holding no data after one pass that keeps none of its rows.
void ParseSixteenMegabytesOfNothing(benchmark::State& state) {
    const std::string text(kMaxCourseFileBytes, state.range(0) == 0 ? '\n' : ',');
    for (auto _ : state) {
        try {
            (void)parseCustomCourseCsv(text);
            state.SkipWithError("an empty file was accepted");
            break;
        } catch (const CustomCourseError&) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseSixteenMegabytesOfNothing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ImportTenThousandSentenceBook(benchmark::State& state) {
    testing::StoreWorld world;
    const CustomCourse course = parseCustomCourseCsv(bigBook());
    for (auto _ : state) {
        // Each round re-imports the book, which replaces its lessons.
        world.store->importCustomCourse(course, "big-book.csv");
    }
    if (world.store->listCustomBooks().at(0).sentenceCount != 10'000) {
        state.SkipWithError("the book was not stored whole");
    }
}
BENCHMARK(ImportTenThousandSentenceBook)->Unit(benchmark::kMillisecond);

// A book of 4,000 lessons of 5 sentences (a 3 MB file), read back as
// catalogue entries: done at every start and after every finished stage.
std::string fourThousandLessonBook() {
    std::string text =
        "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
        "sentence_id,english,chinese\n";
    for (int lesson = 1; lesson <= 4000; ++lesson) {
        const std::string l = std::to_string(lesson);
        for (int s = 1; s <= 5; ++s) {
            const std::string n = std::to_string(s);
            text += "1,big-book,A Big Book,lesson-" + l + ",Lesson number " + l + ",Daily life," +
                    n + ",s" + l + "-" + n + ",This is sentence " + n + " of lesson " + l +
                    " in the book.,这是一个句子\n";
        }
    }
    return text;
}

void LoadFourThousandLessonBook(benchmark::State& state) {
    testing::StoreWorld world;
    world.store->importCustomCourse(parseCustomCourseCsv(fourThousandLessonBook()), "big.csv");
    world.store->saveCustomProgress(
        ProgressRecord::create(localLevel("big-book"), "lesson-17", Stage::Copy, 1, 1));
    for (auto _ : state) {
        std::vector<CourseEntry> entries = world.store->loadCustomCourseEntries();
        if (entries.size() != 4000 || entries.back().sentences->size() != 5) {
            state.SkipWithError("the book was not read whole");
            break;
        }
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(LoadFourThousandLessonBook)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();
