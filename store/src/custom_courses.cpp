// Custom books in the local database: import, listing, catalogue entries,
// results and deletion, plus the settings window's import of several files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "numbers.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kDeleteBookSentences =
    "delete from custom_course_sentences where book_id = ?1";
constexpr std::string_view kDeleteBookLessons =
    "delete from custom_course_lessons where book_id = ?1";
constexpr std::string_view kDeleteBookProgress =
    "delete from custom_course_progress where book_id = ?1";
constexpr std::string_view kDeleteBook = "delete from custom_course_books where book_id = ?1";

constexpr std::string_view kUpsertBook =
    "insert into custom_course_books (book_id, title, source_filename, imported_at) "
    "values (?1, ?2, ?3, ?4) on conflict (book_id) do update set title = excluded.title, "
    "source_filename = excluded.source_filename, imported_at = excluded.imported_at";

// A book's lessons and sentences each go in with one statement: ?2 is a JSON
// array of rows, in the book's order.
constexpr std::string_view kInsertLessons =
    "insert into custom_course_lessons (book_id, lesson_id, title, topic, lesson_order) "
    "select ?1, json_extract(value, '$[0]'), json_extract(value, '$[1]'), "
    "json_extract(value, '$[2]'), json_extract(value, '$[3]') from json_each(?2)";
constexpr std::string_view kInsertSentences =
    "insert into custom_course_sentences (book_id, lesson_id, sentence_id, sentence_order, text, "
    "translation) select ?1, json_extract(value, '$[0]'), json_extract(value, '$[1]'), "
    "json_extract(value, '$[2]'), json_extract(value, '$[3]'), json_extract(value, '$[4]') "
    "from json_each(?2)";

constexpr std::string_view kDropOrphanedProgress =
    "delete from custom_course_progress where book_id = ?1 and lesson_id not in "
    "(select lesson_id from custom_course_lessons where book_id = ?1)";

constexpr std::string_view kListBooks =
    "select b.book_id, b.title, b.imported_at, "
    "(select count(distinct lesson_id) from custom_course_lessons l where l.book_id = b.book_id), "
    "(select count(distinct sentence_id) from custom_course_sentences s "
    " where s.book_id = b.book_id), "
    "(select coalesce(sum(best_stars), 0) from custom_course_progress p "
    " where p.book_id = b.book_id), "
    "(select count(*) from (select lesson_id from custom_course_progress p "
    " where p.book_id = b.book_id group by lesson_id having count(distinct stage) >= 3)) "
    "from custom_course_books b order by b.imported_at, b.book_id";

// A book's lessons, then its sentences, each read in one ordered pass.
// Sentences are keyed by (book, sentence id): joining them to each lesson
// would scan the whole book once per lesson.
constexpr std::string_view kSelectEntryLessons =
    "select b.book_id, b.title, l.lesson_id, l.title, coalesce(p.stars, 0), "
    "coalesce(p.stages, 0) "
    "from custom_course_books b "
    "join custom_course_lessons l on l.book_id = b.book_id "
    "left join (select book_id, lesson_id, sum(best_stars) as stars, "
    "count(distinct stage) as stages from custom_course_progress group by book_id, lesson_id) p "
    "on p.book_id = l.book_id and p.lesson_id = l.lesson_id "
    "order by b.imported_at, b.book_id, l.lesson_order";
constexpr std::string_view kSelectEntrySentences =
    "select book_id, lesson_id, sentence_id, text, translation from custom_course_sentences "
    "order by book_id, lesson_id, sentence_order";

constexpr std::string_view kUpsertCustomResult =
    "insert into custom_course_progress (book_id, lesson_id, stage, latest_stars, best_stars, "
    "updated_at) values (?1, ?2, ?3, ?4, ?4, ?5) "
    "on conflict (book_id, lesson_id, stage) do update set "
    "latest_stars = excluded.latest_stars, "
    "best_stars = max(custom_course_progress.best_stars, excluded.best_stars), "
    "updated_at = excluded.updated_at";

constexpr std::string_view kTitleSeparator = " · ";
constexpr const char* kNotARegularFile = "not a regular file";

// The whole file's bytes; throws the system's text. A file larger than a
// course can be is refused once that many bytes have been read, so a huge
// file is never held whole. Only a regular file is read: a named pipe or a
// device chosen in its place is refused at once ("not a regular file"),
// never waited on (the file is opened without waiting for a pipe's writer).
std::string readCourseFile(const std::string& path) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw std::runtime_error(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : kNotARegularFile);
    }
    std::unique_ptr<std::FILE, Closer> file(::fdopen(fd, "rb"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::strerror(error));
    }
    errno = 0;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        if (bytes.size() > kMaxCourseFileBytes) {
            throw CustomCourseError(std::string(kCsvFileTooLarge));
        }
        if (n < sizeof buffer) {
            if (std::ferror(file.get())) {
                throw std::runtime_error(std::strerror(errno));
            }
            break;
        }
    }
    return bytes;
}

// The learner's message of a failure: whole for our own messages (which may
// hold any byte), the text of any other.
std::string failureMessage(const std::exception& e) {
    if (const auto* course = dynamic_cast<const CustomCourseError*>(&e)) {
        return course->message();
    }
    return e.what();
}

// A stored custom sentence as the session and the review cards see it.
Sentence customSentence(std::string_view bookId, std::string_view sentenceId, std::string text,
                        std::string_view translation) {
    Sentence sentence;
    sentence.id = std::string(bookId) + ":" + std::string(sentenceId);
    sentence.text = std::move(text);
    sentence.ttsText = sentence.text;
    // The "chinese" column travels as a service sentence's translation
    // does, so the session treats both alike.
    if (!translation.empty()) {
        sentence.extra[std::string(kTranslationMember)] = std::string(translation);
    }
    return sentence;
}

}  // namespace

void LocalStore::importCustomCourse(const CustomCourse& course, std::string_view fileName) {
    Json lessons = Json::array();
    Json sentences = Json::array();
    for (const CustomLesson& lesson : course.lessons) {
        lessons.push_back(Json::array({lesson.id, lesson.title, lesson.topic, lesson.order}));
        for (const CustomSentence& s : lesson.sentences) {
            sentences.push_back(Json::array({lesson.id, s.id, s.order, s.text, s.translation}));
        }
    }
    const std::string lessonRows = lessons.dump();
    const std::string sentenceRows = sentences.dump();
    // The old book stays whole until the new one is whole: a failure in
    // between must not leave lessons without their sentences.
    db_.transaction([&] {
        db_.execute(kDeleteBookSentences, {course.bookId});
        db_.execute(kDeleteBookLessons, {course.bookId});
        db_.execute(kUpsertBook, {course.bookId, course.bookTitle, fileName, clock_.nowMs()});
        db_.execute(kInsertLessons, {course.bookId, lessonRows});
        faultPoint(kFaultBookLessonsStored);
        db_.execute(kInsertSentences, {course.bookId, sentenceRows});
        db_.execute(kDropOrphanedProgress, {course.bookId});
        // Review cards follow the book as imported now: a changed sentence
        // is asked as it reads now, a sentence gone is no longer asked.
        std::vector<Lesson> lessonsNow;
        for (const CustomLesson& lesson : course.lessons) {
            Lesson now;
            now.level = localLevel(course.bookId);
            now.sublevel = lesson.id;
            for (const CustomSentence& sentence : lesson.sentences) {
                now.sentences.push_back(customSentence(course.bookId, sentence.id, sentence.text,
                                                       sentence.translation));
            }
            lessonsNow.push_back(std::move(now));
        }
        ReviewCards(db_).followBook(localLevel(course.bookId), lessonsNow);
    });
}

std::vector<CustomBookSummary> LocalStore::listCustomBooks() {
    std::vector<CustomBookSummary> books;
    db_.select(kListBooks, {}, [&](const SqlRow& row) {
        // Counts and stars past int (damaged rows) read as none.
        auto count = [&](int column) { return starCountOf(row.integer(column)).value_or(0); };
        books.push_back(CustomBookSummary{row.text(0), row.text(1), row.integer(2), count(3),
                                          count(4), count(5), count(6)});
    });
    return books;
}

std::vector<CourseEntry> LocalStore::loadCustomCourseEntries() {
    std::vector<CourseEntry> entries;
    // (book id, lesson id) -> its entry.
    std::map<std::pair<std::string, std::string>, std::size_t> entryOf;
    db_.select(kSelectEntryLessons, {}, [&](const SqlRow& row) {
        std::string bookId = row.text(0);
        std::string lessonId = row.text(2);
        CourseEntry entry;
        entry.level = localLevel(bookId);
        entry.sublevel = lessonId;
        entry.bookTitle = row.text(1);
        entry.title = *entry.bookTitle + std::string(kTitleSeparator) + row.text(3);
        entry.unlocked = true;
        entry.stars = starCountOf(row.integer(4));
        entry.completed = row.integer(5) >= 3;
        entry.source = "local";
        entry.bookId = bookId;
        entry.sentences.emplace();
        entryOf.emplace(std::pair{std::move(bookId), std::move(lessonId)}, entries.size());
        entries.push_back(std::move(entry));
    });
    if (entries.empty()) {
        return entries;
    }
    // Rows come lesson by lesson, so the lookup is made once per lesson.
    CourseEntry* current = nullptr;
    std::string currentBook;
    std::string currentLesson;
    db_.select(kSelectEntrySentences, {}, [&](const SqlRow& row) {
        if (current == nullptr || row.textView(0) != currentBook ||
            row.textView(1) != currentLesson) {
            currentBook = row.textView(0);
            currentLesson = row.textView(1);
            auto found = entryOf.find({currentBook, currentLesson});
            current = found == entryOf.end() ? nullptr : &entries[found->second];
            if (current == nullptr) {
                return;  // a sentence of no stored lesson
            }
        }
        current->sentences->push_back(
            customSentence(currentBook, row.textView(2), row.text(3),
                           row.isNull(4) ? std::string_view() : row.textView(4)));
    });
    return entries;
}

void LocalStore::saveCustomProgress(const ProgressRecord& record) {
    std::optional<std::string> bookId = localBookId(record.level);
    if (!bookId || bookId->empty()) {
        throw CustomCourseError(std::string(kInvalidCustomProgress));
    }
    db_.execute(kUpsertCustomResult, {*bookId, record.sublevel, stageName(record.stage),
                                      record.stars, record.createdAt});
}

void LocalStore::deleteCustomBook(std::string_view bookId) {
    db_.transaction([&] {
        db_.execute(kDeleteBookProgress, {bookId});
        db_.execute(kDeleteBookSentences, {bookId});
        db_.execute(kDeleteBookLessons, {bookId});
        db_.execute(kDeleteBook, {bookId});
        // The book's review cards go with it: there is nothing left to
        // review them from, and the learner deleted the book on purpose.
        ReviewCards(db_).removeLevel(localLevel(bookId));
    });
}

CourseImportSummary LocalStore::importCourseFiles(const std::vector<std::string>& paths) {
    struct Parsed {
        CourseFile file;
        std::string fileName;
    };
    std::vector<Parsed> parsed;
    try {
        for (const std::string& path : paths) {
            parsed.push_back(Parsed{readCustomCourseCsv(readCourseFile(path)),
                                    std::filesystem::path(path).filename().string()});
        }
    } catch (const std::exception& e) {
        throw CustomCourseError(importFailedMessage(failureMessage(e)));
    }
    CourseImportSummary summary;
    summary.files = parsed.size();
    try {
        for (const Parsed& p : parsed) {
            importCustomCourse(p.file.course, p.fileName);
            summary.lessons += p.file.course.lessons.size();
            summary.sentences += p.file.course.sentenceCount();
            if (p.file.encoding != CourseEncoding::Utf8) {
                summary.notUtf8.push_back({p.fileName, p.file.encoding});
            }
        }
    } catch (const std::exception& e) {
        throw CustomCourseError(importFailedMessage(failureMessage(e)));
    }
    return summary;
}

}  // namespace praxilune
