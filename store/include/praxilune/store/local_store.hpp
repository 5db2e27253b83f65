// LocalStore: every operation of the front end on the local database, and
// those that also reach the service or the host's audio files: the content
// cache, progress with its upload queue and synchronisation, the sentence
// audio cache and custom courses.
//
// Threading: every operation is blocking, straight-line work that may run on
// any thread (the app runs them on its workers, never on the loop thread):
// local operations on the loop's local lane, those that may reach the
// service on its network lane. The exceptions are `flushProgressQueue`,
// `startBackgroundSync` and the BackgroundSync handle, which belong to the
// loop thread. The store must outlive every piece of work it has handed to
// the loop.
//
// Failures: an operation that "gives nothing" returns an empty optional; one
// that fails throws: StoreError for the database (SQLite's text), NetworkError
// for no response, CustomCourseError for a custom course, and whatever the
// host threw for the host. Each operation says which failures it absorbs.
//
// Profiles: progress rows carry the profile id of the key stored when they
// were made (see `currentProfileId`); the id is derived afresh every time, so
// a new key takes effect at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/progress_record.hpp"
#include "praxilune/store/service_endpoint.hpp"

namespace praxilune {

// The profile id of a stored key: SHA-256 of its UTF-8 bytes, first 12
// bytes as 24 lower-case hex digits. The key is hashed exactly as stored.
std::string profileIdOfKey(std::string_view key);
inline constexpr std::string_view kGuestProfile = "guest";
inline constexpr std::string_view kLegacyProfile = "legacy";

// One "content_cache" row.
struct CacheEntry {
    std::string payload;
    Millis updatedAt = 0;
};

// The "sync" record: what the last pull or flush left.
struct SyncState {
    std::optional<std::int64_t> totalStars;
    std::optional<Millis> lastSyncAt;
};

// A recording with its media type.
struct AudioData {
    Bytes bytes;
    std::string mimeType;
};

struct AudioCacheStats {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const AudioCacheStats&) const = default;
};

// What downloading a lesson's recordings left.
struct LessonAudioDownload {
    AudioCacheStats stats;    // the lesson's cached recordings
    std::size_t missing = 0;  // sentences with a recording that is not cached
    bool operator==(const LessonAudioDownload&) const = default;
};

// Whether a Content-Type names audio ("audio/…", any case, parameters
// allowed): only such an answer is kept as a recording.
bool isAudioMediaType(std::string_view contentType);

// The lesson a service sentence id belongs to.
struct SentenceLesson {
    std::string level;
    std::string sublevel;
    bool operator==(const SentenceLesson&) const = default;
};

// "beginner-<sublevel>-<n>" or "intermediate-<sublevel>-<n>": the sublevel is
// everything between the level and the last "-" followed by digits. Any other
// id has no lesson (and no recording is cached for it).
std::optional<SentenceLesson> lessonOfSentenceId(std::string_view sentenceId);

inline constexpr std::string_view kDefaultAudioType = "audio/mpeg";

// Retry rule of the upload queue: min(1 h, 2^n × 5 s) after the n-th failure.
Millis uploadRetryDelay(std::int64_t attempts);
inline constexpr int kFlushBatchSize = 50;
inline constexpr Millis kBackgroundFlushPeriod = 30'000;

// The repeating flush of `startBackgroundSync`. Loop thread only; stopping
// (or destroying the handle) cancels the timer. A flush already handed to a
// worker is not interrupted.
class BackgroundSync {
  public:
    BackgroundSync() = default;
    ~BackgroundSync() { stop(); }
    BackgroundSync(BackgroundSync&&) = default;
    BackgroundSync& operator=(BackgroundSync&& other) noexcept {
        stop();
        state_ = std::move(other.state_);
        return *this;
    }
    void stop();
    bool running() const;

    struct State;  // opaque: the timer and its loop

  private:
    friend class LocalStore;
    std::shared_ptr<State> state_;
};

class LocalStore {
  public:
    LocalStore(Database& db, ServiceEndpoint& service, const Clock& clock, Loop& loop);

    Database& database() { return db_; }
    ServiceEndpoint& service() { return service_; }
    const Clock& clock() const { return clock_; }

    // ---- Database, profile, cache and state records ------------------------

    // Opens the database and brings its schema up to date (once; see
    // Database::open). Every other operation does this first.
    void openDatabase() { db_.open(); }

    // What is wrong with the database, in SQLite's words; nothing when it is
    // usable (Database::problem). Never throws.
    std::optional<std::string> databaseProblem() { return db_.problem(); }

    // Sets an unusable database aside and starts a new one at once: the file
    // is renamed "<name>-damaged-<UTC time>.<extension>" (with "-2", "-3" …
    // when that name is taken) in its folder, so nothing in it is lost.
    // Gives the kept file's path. Throws StoreError when the file cannot be
    // moved or the new database cannot be made.
    std::filesystem::path setDatabaseAside();

    // The stored key as the host gives it (nothing when none); throws the
    // host's failure.
    std::optional<std::string> readApiKey() { return service_.readApiKey(); }

    // profileIdOfKey of the stored key; "guest" without a key, with an empty
    // one, or when the key cannot be read. Never throws.
    std::string currentProfileId();

    std::optional<CacheEntry> readCacheEntry(std::string_view key);
    void writeCacheEntry(std::string_view key, std::string_view payload);  // stamped now
    void removeCacheEntry(std::string_view key);

    // An "app_state" record; nothing when absent or not valid JSON.
    std::optional<Json> readAppState(std::string_view key);
    void writeAppState(std::string_view key, const Json& value);

    void savePracticeConfig(StageFilter stageFilter, RangeMode rangeMode);
    // The stored configuration; a member that is missing or not one of its
    // names is left unset, so it falls back to the session's default.
    std::optional<PracticeConfigPatch> loadPracticeConfig();
    std::optional<SyncState> getSyncState();

    // ---- Content cache -------------------------------------------------------

    // Whether "lesson:v4:<level>/<sublevel>" exists, whatever it holds.
    bool isLessonCached(std::string_view level, std::string_view sublevel);

    // Fetches a lesson's content into the cache ahead of need (unless `force`,
    // only when it is not cached yet), without checking the key's form or the
    // content; a usable lesson's review cards follow it. Without a key it
    // does nothing. Throws the key read's, the network's and the database's
    // failures; an error status does nothing.
    void prefetchContent(std::string_view level, std::string_view sublevel, bool force = false);

    // With both given, removes every cached form of that one lesson; with
    // either missing, every lesson entry. The catalogue entry always stays.
    void clearLessonCache(std::optional<std::string_view> level = std::nullopt,
                          std::optional<std::string_view> sublevel = std::nullopt);

    // ---- Progress and synchronisation ----------------------------------------

    // Stores the result in "stage_progress" and queues it for upload (once per
    // event id), both in one transaction, then hands a flush to the loop
    // without waiting for it. Throws the database's failures.
    void enqueueProgress(const ProgressRecord& record);

    // Loop thread only. Uploads the oldest due queue rows (at most 50) one
    // after another on the loop's network lane; failed rows wait by
    // uploadRetryDelay. One flush runs at a time: a call while one runs
    // starts nothing, and its `done` runs when the running one ends, so
    // joining a stalled flush holds no thread. `done` runs on the loop
    // thread with true once the flush has ended (also when, without a key or
    // with one that cannot be read, it did nothing) and false when the queue
    // could not be read. When the service's requests are abandoned (the app
    // quits), the flush stops and leaves the row under way and the rest as
    // they were, still queued.
    using FlushDone = std::function<void(bool ok)>;
    void flushProgressQueue(FlushDone done = {});

    // Brings the account's progress from the service into "stage_progress"
    // and gives its total stars; nothing without a key, on a network failure,
    // an error status, a body of the wrong shape or a database failure.
    std::optional<std::int64_t> pullProgress();

    // Keeps `total` as the account's total stars in the "sync" record (a
    // catalogue read from the service says it too), leaving its
    // `lastSyncAt`. Throws the database's failures.
    void rememberTotalStars(std::int64_t total);

    // Folds local stage stars into the service's catalogue entries (and
    // records their stage stars locally); gives the entries with `stars` and
    // `unlocked` replaced. Throws the database's failures.
    std::vector<CourseEntry> mergeCourseProgress(const std::vector<CourseEntry>& entries);

    // Loop thread only. Hands a pull and then a flush to the loop's network
    // lane and flushes every 30 s from then on, ignoring the outcomes.
    [[nodiscard]] BackgroundSync startBackgroundSync();

    // The review cards made from the service lesson `level`/`sublevel` follow
    // `lesson`, just downloaded (ReviewCards::followLesson). A failure is
    // absorbed: the cards follow at the lesson's next download.
    void followLessonCards(std::string_view level, std::string_view sublevel, const Lesson& lesson);

    // ---- Sentence audio --------------------------------------------------------
    // `level` and `sublevel` restrict an operation to one lesson only when both
    // are non-empty; otherwise it covers every row.

    std::vector<std::string> listCachedAudioIds(std::string_view level = {},
                                                std::string_view sublevel = {});

    // The cached recording, with its "last_accessed_at" renewed. When the file
    // cannot be read (or the row not updated), or the row's type is not audio,
    // the row is removed and nothing is given. Throws when the row cannot be
    // looked up.
    std::optional<AudioData> readAudioCache(std::string_view sentenceId);

    // Stores the bytes through the host and (re)writes the row. Throws the
    // host's refusal (then no row is written) and the database's failures.
    void writeAudioCache(std::string_view sentenceId, std::string_view level,
                         std::string_view sublevel, const Bytes& bytes,
                         std::string_view mimeType = kDefaultAudioType);

    AudioCacheStats getAudioCacheStats(std::string_view level = {}, std::string_view sublevel = {});

    // Deletes the files (ignoring the host's failures) and then the rows.
    void clearAudioCache(std::string_view level = {}, std::string_view sublevel = {});

    // A sentence's recording: from the cache, else (when the network is
    // allowed, a key is stored, the id names a lesson and `audioUrl` is a
    // path under the service) downloaded with the key and cached when the
    // answer is audio (no Content-Type counts as kDefaultAudioType). Gives
    // nothing when it cannot; throws only when the cache row cannot be looked
    // up or the key cannot be read.
    std::optional<AudioData> fetchSentenceAudio(std::string_view sentenceId,
                                                std::string_view audioUrl, bool networkAllowed);

    // Downloads every sentence's recording that is not cached yet, one at a
    // time, skipping failures, calling `progress(done, total)` after every
    // sentence (with or without audio); gives the lesson's stats afterwards
    // and how many recordings are still not cached.
    LessonAudioDownload downloadLessonAudio(
        std::string_view level, std::string_view sublevel, const std::vector<Sentence>& sentences,
        const std::function<void(std::size_t done, std::size_t total)>& progress = {});

    // ---- Custom courses ----------------------------------------------------------

    // Stores a validated book in one transaction; a book already imported is
    // replaced, keeping the results of the lessons it still has.
    void importCustomCourse(const CustomCourse& course, std::string_view fileName);
    std::vector<CustomBookSummary> listCustomBooks();
    // Catalogue entries of every stored book, by import time, book id and
    // lesson order.
    std::vector<CourseEntry> loadCustomCourseEntries();
    // Throws CustomCourseError "不是有效的本地课程成绩" when the level is not a
    // custom one.
    void saveCustomProgress(const ProgressRecord& record);
    void deleteCustomBook(std::string_view bookId);

    // The settings window's import of several files: reads and validates
    // every file first (any fault imports nothing), then imports them one
    // after another. Throws CustomCourseError carrying "导入失败：…"; books
    // imported before a failure stay.
    CourseImportSummary importCourseFiles(const std::vector<std::string>& paths);

    // ---- Tests ------------------------------------------------------------------

    // Called at the points between writes that belong together, by name:
    // kFaultProgressStored (the result stored, not yet queued) and
    // kFaultBookLessonsStored (a book's lessons stored, not yet its
    // sentences). A test's hook throws there, or ends the process, to show
    // that such a failure leaves the whole change or none. Set it before the
    // store is used.
    using FaultHook = std::function<void(std::string_view point)>;
    void setFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }
    static constexpr std::string_view kFaultProgressStored = "progress-stored";
    static constexpr std::string_view kFaultBookLessonsStored = "book-lessons-stored";

  private:
    void faultPoint(std::string_view point) const {
        if (faultHook_) {
            faultHook_(point);
        }
    }
    void runFlush();
    void updateSyncRecord(const std::function<void(Json&)>& change);

    Database& db_;
    ServiceEndpoint& service_;
    const Clock& clock_;
    Loop& loop_;

    FaultHook faultHook_;
    std::mutex flushMutex_;
    bool flushRunning_ = false;
    std::vector<FlushDone> flushWaiters_;  // done of every caller of the running flush
};

}  // namespace praxilune
