/*
 * Fetches the course catalogue and lesson contents from the service with the key the endpoint
 * reads, parses their JSON and keeps each parsed answer in the local store's cache. loadCatalogue
 * tries the cached catalogue first, then the service, then the library and custom books alone;
 * loadLessonContent likewise tries the cache before downloading. Catalogues from the service or
 * the cache are merged with stored progress and then with the local books, dropping any library
 * book the service also serves. Most store failures are caught so the answer degrades rather than
 * fails, and service failures come back as ServiceError values.
 */
#include "praxilune/store/service_client.hpp"

#include "cache_keys.hpp"
#include "numbers.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/custom_course.hpp"
#include "service_json.hpp"

namespace praxilune {

namespace {

// A key is the service's prefix followed by exactly this many characters.
constexpr std::size_t kKeyBodyLength = 43;
constexpr std::string_view kTitleSeparator = " · ";

// The text form of a level or sublevel the service may send as a string or
// as a number.
std::optional<std::string> textOf(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // A number keeps its JSON text, so 2 becomes "2".
    if (value.is_number()) {
        return value.dump();
    }
    return std::nullopt;
}

// A star count member; absent, not a number, negative or past int: nothing.
std::optional<int> optionalStars(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) {
        return std::nullopt;
    }
    return starCountOf(*it);
}

// A book or lesson that is not an object, or that lacks a readable level, lessons array or
// sublevel, fails the whole catalogue. So does a catalogue with no lessons at all. A missing or
// refused totalStars reads as 0.
std::optional<ParsedCatalogue> readCatalogue(std::string_view text) {
    Json doc = parseServiceJson(text);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    auto courses = doc.find("courses");
    if (courses == doc.end() || !courses->is_array()) {
        return std::nullopt;
    }
    ParsedCatalogue parsed;
    auto total = doc.find("totalStars");
    parsed.totalStars = total != doc.end() ? starCountOf<std::int64_t>(*total).value_or(0) : 0;
    for (const Json& book : *courses) {
        if (!book.is_object()) {
            return std::nullopt;
        }
        auto level = book.find("level");
        auto lessons = book.find("lessons");
        if (level == book.end() || !textOf(*level) || lessons == book.end() ||
            !lessons->is_array()) {
            return std::nullopt;
        }
        const std::string levelText = *textOf(*level);
        std::optional<std::string> bookTitle;
        if (auto t = book.find("title"); t != book.end() && t->is_string()) {
            bookTitle = t->get<std::string>();
        }
        // Which of the built-in library's books this one is, if any: the
        // identifier the app matches books by, never their titles.
        std::optional<std::string> libraryBook;
        if (auto id = book.find("libraryBook");
            id != book.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
            libraryBook = id->get<std::string>();
        }
        for (const Json& lesson : *lessons) {
            if (!lesson.is_object()) {
                return std::nullopt;
            }
            auto sublevel = lesson.find("sublevel");
            if (sublevel == lesson.end() || !textOf(*sublevel)) {
                return std::nullopt;
            }
            CourseEntry entry;
            entry.level = levelText;
            entry.sublevel = *textOf(*sublevel);
            std::string title;
            if (auto t = lesson.find("title"); t != lesson.end() && t->is_string()) {
                title = t->get<std::string>();
            }
            // A missing lesson title leaves the label and the separator with nothing after them.
            entry.title = levelLabel(levelText) + std::string(kTitleSeparator) + title;
            auto unlocked = lesson.find("unlocked");
            entry.unlocked =
                unlocked != lesson.end() && unlocked->is_boolean() && unlocked->get<bool>();
            entry.stars = optionalStars(lesson, "bestStars");
            entry.currentStars = optionalStars(lesson, "stars");
            // Stars that starCountOf refuses are left out of the map. The map is set only when the
            // member is an object, and cachedCatalogue counts its absence as stale.
            if (auto best = lesson.find("stageBestStars");
                best != lesson.end() && best->is_object()) {
                std::map<std::string, int> stageStars;
                for (auto& [stage, stars] : best->items()) {
                    if (std::optional<int> n = starCountOf(stars)) {
                        stageStars[stage] = *n;
                    }
                }
                entry.stageBestStars = std::move(stageStars);
            }
            entry.source = "remote";
            entry.bookTitle = bookTitle;
            entry.libraryBook = libraryBook;
            parsed.entries.push_back(std::move(entry));
        }
    }
    if (parsed.entries.empty()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

std::string_view serviceErrorName(ServiceError error) {
    switch (error) {
        case ServiceError::MissingKey:
            return "missing-key";
        case ServiceError::InvalidKey:
            return "invalid-key";
        case ServiceError::ReadError:
            return "read-error";
        case ServiceError::Unavailable:
            return "unavailable";
    }
    // Reached only for a value outside the listed enumerators.
    return "unavailable";
}

std::string_view keyStateName(KeyState state) {
    switch (state) {
        case KeyState::Available:
            return "available";
        case KeyState::InvalidFormat:
            return "invalid-format";
        case KeyState::Missing:
            return "missing";
        case KeyState::ReadError:
            return "read-error";
    }
    // Reached only for a value outside the listed enumerators.
    return "missing";
}

std::string_view keyValidationName(KeyValidation v) {
    switch (v) {
        case KeyValidation::Valid:
            return "valid";
        case KeyValidation::Invalid:
            return "invalid";
        case KeyValidation::Unavailable:
            return "unavailable";
    }
    // Reached only for a value outside the listed enumerators.
    return "unavailable";
}

// Only "beginner" and "intermediate" get a fixed label; any other level is shown as it is.
std::string levelLabel(std::string_view level) {
    if (level == "beginner") {
        return "初级";
    }
    if (level == "intermediate") {
        return "中级";
    }
    return std::string(level);
}

// With a three-character prefix, the key must be 46 characters long. Every character after the
// prefix must be an ASCII letter, a digit, '_' or '-'.
bool isValidKeyFormat(std::string_view key, std::string_view prefix) {
    if (key.size() != prefix.size() + kKeyBodyLength || !key.starts_with(prefix)) {
        return false;
    }
    for (char c : key.substr(prefix.size())) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::optional<ParsedCatalogue> parseCatalogue(std::string_view text) {
    return readCatalogue(text);
}

// Only entries of levels that are not local count, so a local copy never hides another local book.
std::set<std::string> libraryBooksServed(const std::vector<CourseEntry>& entries) {
    std::set<std::string> served;
    for (const CourseEntry& entry : entries) {
        if (entry.libraryBook && !isLocalLevel(entry.level)) {
            served.insert(*entry.libraryBook);
        }
    }
    return served;
}

// The service entries keep their order and come first. Each local entry follows unless its level
// names a library book the service also serves.
std::vector<CourseEntry> withLocalBooks(std::vector<CourseEntry> service,
                                        std::vector<CourseEntry> local) {
    const std::set<std::string> served = libraryBooksServed(service);
    service.reserve(service.size() + local.size());
    for (CourseEntry& entry : local) {
        const std::optional<std::string> book = libraryBookOf(entry.level);
        if (book && served.count(*book) != 0) {
            continue;  // the service's copy is offered, and its progress syncs
        }
        service.push_back(std::move(entry));
    }
    return service;
}

// Fails on malformed JSON, a non-object, or a missing or empty sentences array. An absent level or
// sublevel becomes empty, and the lesson is always marked unlocked.
std::optional<Lesson> parseLesson(std::string_view text) {
    Json doc = parseServiceJson(text);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    auto sentences = doc.find("sentences");
    if (sentences == doc.end() || !sentences->is_array() || sentences->empty()) {
        return std::nullopt;
    }
    Lesson lesson;
    if (auto level = doc.find("level"); level != doc.end()) {
        lesson.level = textOf(*level).value_or("");
    }
    if (auto sublevel = doc.find("sublevel"); sublevel != doc.end()) {
        lesson.sublevel = textOf(*sublevel).value_or("");
    }
    if (auto title = doc.find("title"); title != doc.end() && title->is_string()) {
        lesson.title = title->get<std::string>();
    }
    lesson.unlocked = true;
    lesson.source = "remote";
    try {
        lesson.sentences = sentences->get<std::vector<Sentence>>();
    } catch (const std::exception&) {
        return std::nullopt;  // a sentence without its id or text
    }
    return lesson;
}

ServiceClient::ServiceClient(LocalStore& store, ServiceEndpoint& service)
    : store_(store), service_(service) {}

bool ServiceClient::isValidKeyFormat(std::string_view key) const {
    return praxilune::isValidKeyFormat(key, service_.settings().keyPrefix);
}

// A failure to read the key is reported apart from a missing or empty key; only a key in the right
// format is returned.
KeyStatus ServiceClient::readKeyStatus() {
    std::optional<std::string> key;
    try {
        key = service_.readApiKey();
    } catch (const std::exception&) {
        return {KeyState::ReadError, {}};
    }
    if (!key || key->empty()) {
        return {KeyState::Missing, {}};
    }
    if (isValidKeyFormat(*key)) {
        return {KeyState::Available, *key};
    }
    return {KeyState::InvalidFormat, {}};
}

// The catalogue request serves as the probe. 401 and 403 mean the key is refused; any other status
// or an exception means the service could not answer, not that the key is bad.
KeyValidation ServiceClient::validateApiKey(const std::string& key) {
    if (!isValidKeyFormat(key)) {
        return KeyValidation::Invalid;
    }
    try {
        HttpResponse response = service_.get(kCoursesPath, key, kMaxCatalogueBytes);
        if (response.ok()) {
            return KeyValidation::Valid;
        }
        if (response.status == 401 || response.status == 403) {
            return KeyValidation::Invalid;
        }
    } catch (const std::exception&) {
        // No answer: the service cannot say.
    }
    return KeyValidation::Unavailable;
}

// Reads the key afresh at each call and maps each key state, and a 401 or 403 answer, to its
// ServiceError.
ServiceAnswer<std::string> ServiceClient::serviceGet(std::string_view path,
                                                     std::size_t maxBodyBytes) {
    KeyStatus key = readKeyStatus();
    switch (key.status) {
        case KeyState::Missing:
            return {std::nullopt, ServiceError::MissingKey};
        case KeyState::InvalidFormat:
            return {std::nullopt, ServiceError::InvalidKey};
        case KeyState::ReadError:
            return {std::nullopt, ServiceError::ReadError};
        case KeyState::Available:
            break;
    }
    try {
        HttpResponse response = service_.get(path, key.value, maxBodyBytes);
        if (response.ok()) {
            return {std::move(response.body), std::nullopt};
        }
        return {std::nullopt, response.status == 401 || response.status == 403
                                  ? ServiceError::InvalidKey
                                  : ServiceError::Unavailable};
    } catch (const std::exception&) {
        return {std::nullopt, ServiceError::Unavailable};
    }
}

// The sync state's total, when present, wins over the catalogue's; a failed read falls back to the
// catalogue's total.
std::int64_t ServiceClient::accountTotalStars(std::int64_t catalogueTotal) {
    try {
        if (std::optional<SyncState> sync = store_.getSyncState(); sync && sync->totalStars) {
            return *sync->totalStars;
        }
    } catch (const std::exception&) {
        // An unreadable record: the catalogue's own total.
    }
    return catalogueTotal;
}

// The built-in library's books, then the custom books: local lessons that
// need neither a key nor the network.
std::vector<CourseEntry> ServiceClient::customEntries() {
    std::vector<CourseEntry> entries;
    try {
        entries = loadLibraryEntries(store_);
    } catch (const std::exception&) {
        // A failed library load gives no library books, but the custom courses are still tried.
        entries.clear();
    }
    try {
        std::vector<CourseEntry> custom = store_.loadCustomCourseEntries();
        entries.insert(entries.end(), std::make_move_iterator(custom.begin()),
                       std::make_move_iterator(custom.end()));
    } catch (const std::exception&) {
        // The library's books are still offered.
    }
    return entries;
}

// A failed merge shows the entries without stored progress rather than nothing.
std::vector<CourseEntry> ServiceClient::mergeOrKeep(const std::vector<CourseEntry>& entries) {
    try {
        return store_.mergeCourseProgress(entries);
    } catch (const std::exception&) {
        return entries;
    }
}

// A miss, a read failure and an oversized payload all give nothing.
std::optional<CacheEntry> ServiceClient::cached(std::string_view key, std::size_t maxBytes) {
    try {
        std::optional<CacheEntry> entry = store_.readCacheEntry(key);
        if (entry && entry->payload.size() > maxBytes) {
            // Kept before answers were bounded: never usable, and costly to
            // read at every start, so it goes.
            store_.removeCacheEntry(key);
            return std::nullopt;
        }
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable cache is a miss
    }
}

void ServiceClient::remember(std::string_view key, std::string_view payload) {
    try {
        store_.writeCacheEntry(key, payload);
    } catch (const std::exception&) {
        // The answer is still used; it is only not kept.
    }
}

// The body is cached only after it parses, so an unparsable answer never replaces a good cached
// one. That case returns neither a value nor an error.
ServiceAnswer<CatalogueResult> ServiceClient::fetch() {
    ServiceAnswer<std::string> body = serviceGet(kCoursesPath, kMaxCatalogueBytes);
    if (!body) {
        return {std::nullopt, body.error};
    }
    std::optional<ParsedCatalogue> parsed = parseCatalogue(*body);
    if (!parsed) {
        return {};
    }
    remember(kCatalogueCacheKey, *body);
    try {
        // The newest word on the account's stars: the shelf shows it until a
        // later catalogue or progress read says otherwise.
        store_.rememberTotalStars(parsed->totalStars);
    } catch (const std::exception&) {
        // Shown from this answer all the same.
    }
    CatalogueResult result;
    result.entries = withLocalBooks(mergeOrKeep(parsed->entries), customEntries());
    result.totalStars = parsed->totalStars;
    return {std::move(result), std::nullopt};
}

ServiceAnswer<std::vector<CourseEntry>> ServiceClient::fetchCatalogue() {
    ServiceAnswer<CatalogueResult> fetched = fetch();
    if (!fetched) {
        return {std::nullopt, fetched.error};
    }
    return {std::move(fetched->entries), std::nullopt};
}

// A cached catalogue is returned even when stale. It is marked stale when older than
// kCatalogueMaxAge or when any entry lacks stage stars.
std::optional<CatalogueResult> ServiceClient::cachedCatalogue() {
    std::optional<CacheEntry> entry = cached(kCatalogueCacheKey, kMaxCatalogueBytes);
    if (!entry) {
        return std::nullopt;
    }
    std::optional<ParsedCatalogue> parsed = parseCatalogue(entry->payload);
    if (!parsed) {
        return std::nullopt;
    }
    CatalogueResult result;
    result.stale = store_.clock().nowMs() - entry->updatedAt > kCatalogueMaxAge;
    for (const CourseEntry& e : parsed->entries) {
        if (!e.stageBestStars) {
            result.stale = true;
            break;
        }
    }
    result.entries = withLocalBooks(mergeOrKeep(parsed->entries), customEntries());
    // A sync after the catalogue was cached knows better than the cache.
    result.totalStars = accountTotalStars(parsed->totalStars);
    return result;
}

std::optional<Millis> ServiceClient::catalogueFetchedAt() {
    std::optional<CacheEntry> entry = cached(kCatalogueCacheKey, kMaxCatalogueBytes);
    if (!entry) {
        return std::nullopt;
    }
    return entry->updatedAt;
}

// Tries the cache first, even when stale, then the service, then the local books alone. With none
// of these, it returns the fetch's error.
ServiceAnswer<CatalogueResult> ServiceClient::loadCatalogue() {
    if (std::optional<CatalogueResult> result = cachedCatalogue()) {
        return {std::move(result), std::nullopt};
    }
    ServiceAnswer<CatalogueResult> fetched = fetch();
    if (fetched) {
        return fetched;
    }
    std::vector<CourseEntry> custom = customEntries();
    if (!custom.empty()) {
        // The local books alone (the library's whole: no service copy
        // stands in for any), with the reason the service gave none.
        return {CatalogueResult{std::move(custom), false, accountTotalStars(0)}, fetched.error};
    }
    return {std::nullopt, fetched.error};
}

// Tries the current key, then each legacy form in order. A payload that parses is written under
// the current key, so later reads find it on the first try; one that does not parse is a miss.
std::optional<Lesson> ServiceClient::cachedLesson(std::string_view level,
                                                  std::string_view sublevel) {
    const std::string currentKey = lessonCacheKey(level, sublevel);
    std::optional<CacheEntry> entry = cached(currentKey, kMaxLessonBytes);
    for (int form = 0; !entry && form < kLegacyLessonKeyForms; ++form) {
        entry = cached(legacyLessonCacheKey(form, level, sublevel), kMaxLessonBytes);
    }
    if (entry) {
        if (std::optional<Lesson> lesson = parseLesson(entry->payload)) {
            remember(currentKey, entry->payload);
            return lesson;
        }
    }
    return std::nullopt;
}

ServiceAnswer<Lesson> ServiceClient::loadLessonContent(std::string_view level,
                                                       std::string_view sublevel) {
    if (std::optional<Lesson> lesson = cachedLesson(level, sublevel)) {
        return {std::move(lesson), std::nullopt};
    }
    return downloadLessonContent(level, sublevel);
}

// A body that does not parse gives no lesson and no error, and is neither cached nor used. A
// parsed lesson is cached first, then its review cards are brought in line through
// followLessonCards.
ServiceAnswer<Lesson> ServiceClient::downloadLessonContent(std::string_view level,
                                                           std::string_view sublevel) {
    ServiceAnswer<std::string> body = serviceGet(contentPath(level, sublevel), kMaxLessonBytes);
    if (!body) {
        return {std::nullopt, body.error};
    }
    std::optional<Lesson> lesson = parseLesson(*body);
    if (lesson) {
        remember(lessonCacheKey(level, sublevel), *body);
        store_.followLessonCards(level, sublevel, *lesson);
    }
    return {std::move(lesson), std::nullopt};
}

}  // namespace praxilune
