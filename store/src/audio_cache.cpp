// Sentence recordings: the index in "audio_cache", the files through the
// host, and downloading them from the service.
#include "library_recordings.hpp"
#include "praxilune/engine/bundled_recording.hpp"
#include "praxilune/store/local_store.hpp"

namespace praxilune {

namespace {

// The level and sublevel columns let one lesson's rows be listed, counted and cleared apart from
// the rest of the cache.
constexpr std::string_view kListAllIds = "select sentence_id from audio_cache";
constexpr std::string_view kListLessonIds =
    "select sentence_id from audio_cache where level = ?1 and sublevel = ?2";
constexpr std::string_view kSelectFile =
    "select relative_path, mime_type from audio_cache where sentence_id = ?1";
constexpr std::string_view kTouch =
    "update audio_cache set last_accessed_at = ?2 where sentence_id = ?1";
constexpr std::string_view kDeleteRow = "delete from audio_cache where sentence_id = ?1";
// ?7 is bound twice, so a newly written row starts with cached_at equal to last_accessed_at.
// "insert or replace" overwrites any earlier row for the same sentence id.
constexpr std::string_view kWriteRow =
    "insert or replace into audio_cache (sentence_id, level, sublevel, relative_path, mime_type, "
    "byte_count, cached_at, last_accessed_at) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)";
// coalesce makes an empty cache report 0 bytes instead of null. The aggregate always yields
// exactly one row, so the stats are always filled from it.
constexpr std::string_view kAllStats =
    "select count(*), coalesce(sum(byte_count), 0) from audio_cache";
constexpr std::string_view kLessonStats =
    "select count(*), coalesce(sum(byte_count), 0) from audio_cache "
    "where level = ?1 and sublevel = ?2";
constexpr std::string_view kAllPaths = "select relative_path from audio_cache";
constexpr std::string_view kLessonPaths =
    "select relative_path from audio_cache where level = ?1 and sublevel = ?2";
constexpr std::string_view kDeleteAllRows = "delete from audio_cache";
constexpr std::string_view kDeleteLessonRows =
    "delete from audio_cache where level = ?1 and sublevel = ?2";

// The prefixes a sentence id must start with for lessonOfSentenceId to find its lesson.
// fetchSentenceAudio needs that lesson before it will download anything.
constexpr std::string_view kServiceLevels[] = {"beginner", "intermediate"};

// A lesson is meant only when both names are given. If either is empty, the callers act on the
// whole cache.
bool oneLesson(std::string_view level, std::string_view sublevel) {
    return !level.empty() && !sublevel.empty();
}

}  // namespace

// Parameters after ';' are dropped, spaces and tabs around the type are trimmed, and "audio/" is
// matched ignoring ASCII case. For example, " Audio/MPEG; rate=1" passes, while "text/html" and a
// bare "audio/" do not.
bool isAudioMediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    const std::size_t first = type.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return false;
    }
    type = type.substr(first, type.find_last_not_of(" \t") + 1 - first);
    constexpr std::string_view kAudio = "audio/";
    // The "<=" test refuses "audio/" when no subtype follows it.
    if (type.size() <= kAudio.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kAudio.size(); ++i) {
        const char c = type[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kAudio[i]) {
            return false;
        }
    }
    return true;
}

// Splits an id shaped as "<level>-<sublevel>-<digits>", using the last dash as the boundary so the
// sublevel may hold dashes itself. For example, "beginner-unit-2-07" gives level "beginner" and
// sublevel "unit-2". "beginner--07" gives nothing because the dash sits at 0, and "beginner-unit-"
// gives nothing because no digits follow.
std::optional<SentenceLesson> lessonOfSentenceId(std::string_view id) {
    for (std::string_view level : kServiceLevels) {
        if (id.size() <= level.size() + 1 || id.substr(0, level.size()) != level ||
            id[level.size()] != '-') {
            continue;
        }
        std::string_view rest = id.substr(level.size() + 1);
        std::size_t dash = rest.rfind('-');
        // Once a level prefix has matched, a bad remainder ends the search instead of trying the
        // next level.
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
            return std::nullopt;
        }
        for (char c : rest.substr(dash + 1)) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
        }
        return SentenceLesson{std::string(level), std::string(rest.substr(0, dash))};
    }
    return std::nullopt;
}

std::vector<std::string> LocalStore::listCachedAudioIds(std::string_view level,
                                                        std::string_view sublevel) {
    std::vector<std::string> ids;
    auto collect = [&](const SqlRow& row) { ids.push_back(row.text(0)); };
    if (oneLesson(level, sublevel)) {
        db_.select(kListLessonIds, {level, sublevel}, collect);
    } else {
        db_.select(kListAllIds, {}, collect);
    }
    return ids;
}

// A row that names a non-audio type, or whose file cannot be read, is deleted before returning
// nothing. The next fetch then goes to the service instead of failing the same way again.
std::optional<AudioData> LocalStore::readAudioCache(std::string_view sentenceId) {
    std::optional<std::pair<std::string, std::string>> row;
    db_.select(kSelectFile, {sentenceId},
               [&](const SqlRow& r) { row.emplace(r.text(0), r.text(1)); });
    if (!row) {
        return std::nullopt;
    }
    if (!isAudioMediaType(row->second)) {
        // Kept by an earlier version that took any answer for a recording:
        // dropped, so it is fetched again.
        try {
            service_.host().deleteAudioCache(row->first);
        } catch (const std::exception&) {
            // A stray file is harmless.
        }
        db_.execute(kDeleteRow, {sentenceId});
        return std::nullopt;
    }
    try {
        AudioData audio{service_.host().readAudioCache(row->first), row->second};
        // The access time is touched only after the file has been read. If the touch itself
        // throws, it lands in the catch below and the row is dropped as well.
        db_.execute(kTouch, {sentenceId, clock_.nowMs()});
        return audio;
    } catch (const std::exception&) {
        // The file is gone or unreadable: drop the row so the index heals and
        // the recording is fetched again when online.
        db_.execute(kDeleteRow, {sentenceId});
        return std::nullopt;
    }
}

void LocalStore::writeAudioCache(std::string_view sentenceId, std::string_view level,
                                 std::string_view sublevel, const Bytes& bytes,
                                 std::string_view mimeType) {
    // The host stores the bytes and chooses the path. The row is written only once that call
    // returns, so a failed file write leaves no index entry.
    std::string path = service_.host().writeAudioCache(std::string(sentenceId), bytes);
    db_.execute(kWriteRow, {sentenceId, level, sublevel, path, mimeType,
                            static_cast<std::int64_t>(bytes.size()), clock_.nowMs()});
}

AudioCacheStats LocalStore::getAudioCacheStats(std::string_view level, std::string_view sublevel) {
    AudioCacheStats stats;
    auto read = [&](const SqlRow& row) { stats = {row.integer(0), row.integer(1)}; };
    if (oneLesson(level, sublevel)) {
        db_.select(kLessonStats, {level, sublevel}, read);
    } else {
        db_.select(kAllStats, {}, read);
    }
    return stats;
}

// Paths are collected before any row is deleted because the rows are the only record of which
// files exist. Files are removed first, then the rows go in one statement.
void LocalStore::clearAudioCache(std::string_view level, std::string_view sublevel) {
    std::vector<std::string> paths;
    auto collect = [&](const SqlRow& row) { paths.push_back(row.text(0)); };
    const bool lesson = oneLesson(level, sublevel);
    if (lesson) {
        db_.select(kLessonPaths, {level, sublevel}, collect);
    } else {
        db_.select(kAllPaths, {}, collect);
    }
    for (const std::string& path : paths) {
        try {
            service_.host().deleteAudioCache(path);
        } catch (const std::exception&) {
            // The row goes anyway; a stray file is harmless.
        }
    }
    if (lesson) {
        db_.execute(kDeleteLessonRows, {level, sublevel});
    } else {
        db_.execute(kDeleteAllRows);
    }
}

// The order is: a bundled recording, then the local cache, then the service. The service is tried
// only when networkAllowed is set, a non-empty key is stored, the id maps to a lesson and the URL
// is a service path. Any failure, including a thrown one, comes back as nothing.
std::optional<AudioData> LocalStore::fetchSentenceAudio(std::string_view sentenceId,
                                                        std::string_view audioUrl,
                                                        bool networkAllowed) {
    // A recording of the built-in library is a file beside the program.
    if (isBundledRecording(audioUrl)) {
        return bundledRecording(audioUrl);
    }
    if (std::optional<AudioData> cached = readAudioCache(sentenceId)) {
        return cached;
    }
    if (!networkAllowed) {
        return std::nullopt;
    }
    std::optional<std::string> key = readApiKey();
    std::optional<SentenceLesson> lesson = lessonOfSentenceId(sentenceId);
    // Only a path under the service is fetched: anything else could carry the
    // learner's key to another host.
    if (!key || key->empty() || !lesson || !isServicePath(audioUrl)) {
        return std::nullopt;
    }
    try {
        HttpResponse response = service_.get(audioUrl, *key, kMaxRecordingBytes);
        if (!response.ok()) {
            return std::nullopt;
        }
        // When the answer names no Content-Type, kDefaultAudioType is assumed, and that value must
        // pass the same audio check.
        AudioData audio{Bytes(), response.contentType.value_or(std::string(kDefaultAudioType))};
        // An error page or a JSON answer served with 200 is no recording:
        // kept, it would be "played" and stand in for the real one for ever.
        if (!isAudioMediaType(audio.mimeType)) {
            return std::nullopt;
        }
        audio.bytes.assign(response.body.begin(), response.body.end());
        // The row takes the level and sublevel parsed from the id, so per-lesson stats and clears
        // find it. If the cache write throws, the catch returns nothing even though the bytes were
        // downloaded.
        writeAudioCache(sentenceId, lesson->level, lesson->sublevel, audio.bytes, audio.mimeType);
        return audio;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sentences without an audio URL are neither fetched nor counted as missing, but they still
// advance the progress count. The stats are read afterwards for the lesson, or for the whole cache
// when either name is empty.
LessonAudioDownload LocalStore::downloadLessonAudio(
    std::string_view level, std::string_view sublevel, const std::vector<Sentence>& sentences,
    const std::function<void(std::size_t, std::size_t)>& progress) {
    LessonAudioDownload outcome;
    std::size_t done = 0;
    for (const Sentence& sentence : sentences) {
        if (sentence.audioUrl && !fetchSentenceAudio(sentence.id, *sentence.audioUrl, true)) {
            ++outcome.missing;
        }
        ++done;
        // Progress is called after every sentence with (done, total), so with any sentences its
        // last call has done equal to total.
        if (progress) {
            progress(done, sentences.size());
        }
    }
    outcome.stats = getAudioCacheStats(level, sublevel);
    return outcome;
}

}  // namespace praxilune
