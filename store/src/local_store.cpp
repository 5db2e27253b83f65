/*
 * Keeps the app's local data behind one database connection: a content cache of payloads by key,
 * each with the time it was written, and app state records of JSON by key, among them the practice
 * config and the sync state. Every write takes its time from the clock the store was built with. A
 * profile id is derived from the stored API key by hashing it, and the guest profile is used when
 * there is no key. setDatabaseAside moves the database file to a "-damaged-" name beside it, opens
 * the database again and returns where the old file went.
 */
#include "praxilune/store/local_store.hpp"

#include <openssl/evp.h>

#include <array>

#include "app_state.hpp"
#include "numbers.hpp"
#include "service_json.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kSelectCacheEntry =
    "select payload, updated_at from content_cache where cache_key = ?1";
// insert or replace keeps one row per key: a second write of a key replaces its payload and its
// time.
constexpr std::string_view kWriteCacheEntry =
    "insert or replace into content_cache (cache_key, payload, updated_at) values (?1, ?2, ?3)";
constexpr std::string_view kDeleteCacheEntry = "delete from content_cache where cache_key = ?1";

constexpr std::string_view kPracticeConfigKey = "practice-config";
constexpr std::string_view kSyncKey = "sync";

}  // namespace

// The id is the first 12 bytes of the key's SHA-256 digest as 24 lowercase hex characters, so the
// same key always gives the same id; a digest that fails or comes out shorter than 12 bytes
// throws.
std::string profileIdOfKey(std::string_view key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length < 12) {
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(24);
    for (int i = 0; i < 12; ++i) {
        // High nibble first: a byte 0x3A becomes "3a".
        id.push_back(kHex[digest[i] >> 4]);
        id.push_back(kHex[digest[i] & 0x0F]);
    }
    return id;
}

LocalStore::LocalStore(Database& db, ServiceEndpoint& service, const Clock& clock, Loop& loop)
    : db_(db), service_(service), clock_(clock), loop_(loop) {}

// An unreadable, missing or empty API key each give the guest profile.
std::string LocalStore::currentProfileId() {
    std::optional<std::string> key;
    try {
        key = readApiKey();
    } catch (const std::exception&) {
        // A key that cannot be read counts as no key.
    }
    if (!key || key->empty()) {
        return std::string(kGuestProfile);
    }
    return profileIdOfKey(*key);
}

std::filesystem::path LocalStore::setDatabaseAside() {
    namespace fs = std::filesystem;
    const fs::path& path = db_.path();
    // "2026-01-01T08:30:00.000Z" as "20260101T083000Z": sortable, no colons.
    std::string stamp;
    for (char c : isoUtcTime(clock_.nowMs()).substr(0, 19)) {
        if (c != '-' && c != ':') {
            stamp.push_back(c);
        }
    }
    stamp += 'Z';
    // For a database at store.db the moved file is store-damaged-20260101T083000Z.db, or the same
    // name with -2, -3 and so on before the extension while a name is taken.
    const std::string base = path.stem().string() + "-damaged-" + stamp;
    fs::path kept = path.parent_path() / (base + path.extension().string());
    std::error_code ec;
    // symlink_status makes a dangling link count as taken; an error reading the status counts as
    // free and ends the search.
    for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n) {
        kept = path.parent_path() / (base + "-" + std::to_string(n) + path.extension().string());
    }
    // The file is moved before the database is opened again; the returned path names where the old
    // file now is.
    db_.moveAside(kept);
    db_.open();
    return kept;
}

// Nothing when the key has no row; otherwise the payload with the time it was last written.
std::optional<CacheEntry> LocalStore::readCacheEntry(std::string_view key) {
    std::optional<CacheEntry> entry;
    db_.select(kSelectCacheEntry, {key}, [&](const SqlRow& row) {
        entry = CacheEntry{row.text(0), row.integer(1)};
    });
    return entry;
}

void LocalStore::writeCacheEntry(std::string_view key, std::string_view payload) {
    db_.execute(kWriteCacheEntry, {key, payload, clock_.nowMs()});
}

void LocalStore::removeCacheEntry(std::string_view key) {
    db_.execute(kDeleteCacheEntry, {key});
}

std::optional<Json> LocalStore::readAppState(std::string_view key) {
    return readAppStateRecord(db_, key);
}

void LocalStore::writeAppState(std::string_view key, const Json& value) {
    writeAppStateRecord(db_, key, value, clock_.nowMs());
}

void LocalStore::savePracticeConfig(StageFilter stageFilter, RangeMode rangeMode) {
    writeAppState(kPracticeConfigKey, Json{{"stageFilter", stageFilterName(stageFilter)},
                                           {"rangeMode", std::string(rangeModeName(rangeMode))}});
}

// Nothing only when no record is stored; a record that is not an object, or whose fields are
// missing or not strings, gives a patch that leaves those fields at their defaults.
std::optional<PracticeConfigPatch> LocalStore::loadPracticeConfig() {
    std::optional<Json> stored = readAppState(kPracticeConfigKey);
    if (!stored) {
        return std::nullopt;
    }
    PracticeConfigPatch patch;
    if (stored->is_object()) {
        auto filter = stored->find("stageFilter");
        if (filter != stored->end() && filter->is_string()) {
            patch.stageFilter = stageFilterFromName(filter->get_ref<const std::string&>());
        }
        auto mode = stored->find("rangeMode");
        if (mode != stored->end() && mode->is_string()) {
            patch.rangeMode = rangeModeFromName(mode->get_ref<const std::string&>());
        }
    }
    return patch;
}

// Same shape as loadPracticeConfig: nothing without a record, and a record that is not an object
// gives a default SyncState.
std::optional<SyncState> LocalStore::getSyncState() {
    std::optional<Json> stored = readAppState(kSyncKey);
    if (!stored) {
        return std::nullopt;
    }
    SyncState state;
    if (stored->is_object()) {
        // A number the field cannot hold (a damaged record) is absent.
        auto total = stored->find("totalStars");
        if (total != stored->end()) {
            state.totalStars = starCountOf<std::int64_t>(*total);
        }
        auto last = stored->find("lastSyncAt");
        if (last != stored->end()) {
            state.lastSyncAt = integerOf<Millis>(*last);
        }
    }
    return state;
}

}  // namespace praxilune
