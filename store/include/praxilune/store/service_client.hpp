// ServiceClient: the client of the learning service. It checks the stored
// key, fetches the catalogue and lessons, keeps the answers in the content
// cache, and serves from that cache first so practice starts and goes on
// offline.
//
// Reads never throw: a read that cannot give a result gives nothing with its
// reason (`ServiceAnswer::error`): "missing-key", "invalid-key", "read-error"
// or "unavailable". A read that got a 2xx answer without usable content also
// gives nothing, with no reason; callers treat that as "unavailable". A
// failed read never touches what the cache holds.
//
// Threading: every method may be called from any thread. A read's reason
// travels with its own answer, so reads on several workers never see each
// other's.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/records.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_endpoint.hpp"

namespace praxilune {

enum class ServiceError { MissingKey, InvalidKey, ReadError, Unavailable };
// "missing-key", "invalid-key", "read-error", "unavailable"
std::string_view serviceErrorName(ServiceError error);

enum class KeyState { Available, InvalidFormat, Missing, ReadError };
std::string_view keyStateName(KeyState state);  // "available", "invalid-format", …

struct KeyStatus {
    KeyState status = KeyState::Missing;
    std::string value;  // the key, when available
};

enum class KeyValidation { Valid, Invalid, Unavailable };
std::string_view keyValidationName(KeyValidation v);  // "valid", "invalid", "unavailable"

struct CatalogueResult {
    std::vector<CourseEntry> entries;
    bool stale = false;  // the caller should fetch a fresh catalogue
    // The account's stars as the service last said them: the total of the
    // latest catalogue or progress read (the `sync` record), else the
    // cached catalogue's.
    std::int64_t totalStars = 0;
};

// What a read of the service gives: the value, or nothing and why (no
// reason when a 2xx answer had no usable content). A value that stands in
// for the service's (loadCatalogue's custom books alone) keeps the reason
// the service gave none.
template <class T>
struct ServiceAnswer {
    std::optional<T> value;
    std::optional<ServiceError> error;

    bool has_value() const { return value.has_value(); }
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

// The built-in library's books that a catalogue's service lessons are
// copies of (their `libraryBook`, the service's "libraryBook" of the book).
std::set<std::string> libraryBooksServed(const std::vector<CourseEntry>& entries);

// The service's lessons, then the local ones (`local`: the library's books,
// then the custom books) without the library's books that the service
// serves itself: one entry per book, the service's copy winning.
std::vector<CourseEntry> withLocalBooks(std::vector<CourseEntry> service,
                                        std::vector<CourseEntry> local);

// A parsed catalogue document.
struct ParsedCatalogue {
    std::vector<CourseEntry> entries;
    std::int64_t totalStars = 0;  // 0 when the document has none
};

// The catalogue's lessons, book by book; nothing for a malformed document or
// one without lessons.
std::optional<ParsedCatalogue> parseCatalogue(std::string_view text);

// A lesson document; nothing unless it has a non-empty `sentences` list.
std::optional<Lesson> parseLesson(std::string_view text);

// Service and cache bodies (catalogue, lesson, progress) are read as a
// browser reads a response, bytes that are not valid UTF-8 becoming U+FFFD,
// and a body nested deeper than this many arrays and objects is no document
// at all: nothing that reads or copies it may run out of stack. Real
// documents are a few levels deep.
inline constexpr int kMaxJsonDepth = 64;

// "初级" for beginner, "中级" for intermediate, else the level itself.
std::string levelLabel(std::string_view level);

// Whether `key` is the key prefix followed by exactly 43 characters of
// ASCII letters, digits, "_" and "-".
bool isValidKeyFormat(std::string_view key, std::string_view prefix);

// A cached catalogue is stale this long after it was written.
inline constexpr Millis kCatalogueMaxAge = 43'200'000;

class ServiceClient {
  public:
    ServiceClient(LocalStore& store, ServiceEndpoint& service);

    std::string apiBase() { return service_.apiBase(); }
    bool isValidKeyFormat(std::string_view key) const;

    // The stored key classified: "read-error", "missing" (none or empty),
    // "available" or "invalid-format". The text is taken as stored.
    KeyStatus readKeyStatus();

    // Asks the service whether `key` works, without caching anything. A key
    // of the wrong form is "invalid" without a request.
    KeyValidation validateApiKey(const std::string& key);

    // Cache first: the cached catalogue (merged with local progress, then the
    // library's books it does not serve and the custom courses), marked stale when older than 12 h
    // or when a lesson lacks stage stars; else a fetch; else the custom courses alone; else
    // nothing.
    ServiceAnswer<CatalogueResult> loadCatalogue();

    // The cached part of loadCatalogue alone, never reaching the service:
    // the cached catalogue as loadCatalogue gives it; nothing when none is
    // cached or it does not parse. Local work: a caller that gets nothing
    // goes on with loadCatalogue on the network lane.
    std::optional<CatalogueResult> cachedCatalogue();

    // When the catalogue now cached was fetched from the service (by this
    // client or another over the same store); nothing when none is cached.
    // Local work.
    std::optional<Millis> catalogueFetchedAt();

    // From the service: the catalogue merged with local progress, then the
    // custom courses. Caches the answer only when it parses, and keeps its
    // total stars as the account's (the `sync` record).
    ServiceAnswer<std::vector<CourseEntry>> fetchCatalogue();
    ServiceAnswer<std::vector<CourseEntry>> refreshCatalogue() { return fetchCatalogue(); }

    // Cache first (current key, then the keys of earlier versions), else the
    // service; a usable lesson is (re)written under the current key.
    ServiceAnswer<Lesson> loadLessonContent(std::string_view level, std::string_view sublevel);

    // The cached part of loadLessonContent alone (local work): nothing when
    // no usable copy is cached.
    std::optional<Lesson> cachedLesson(std::string_view level, std::string_view sublevel);

    // Always from the service; the cache is written only with a usable lesson.
    ServiceAnswer<Lesson> downloadLessonContent(std::string_view level, std::string_view sublevel);

  private:
    ServiceAnswer<std::string> serviceGet(std::string_view path, std::size_t maxBodyBytes);
    ServiceAnswer<CatalogueResult> fetch();
    // The account's total as stored, else `catalogueTotal`.
    std::int64_t accountTotalStars(std::int64_t catalogueTotal);
    std::vector<CourseEntry> customEntries();
    std::vector<CourseEntry> mergeOrKeep(const std::vector<CourseEntry>& entries);
    // The entry under `key`; a miss when it cannot be read or is larger than
    // an answer of its kind may be (then it is removed).
    std::optional<CacheEntry> cached(std::string_view key, std::size_t maxBytes);
    void remember(std::string_view key, std::string_view payload);

    LocalStore& store_;
    ServiceEndpoint& service_;
};

}  // namespace praxilune
