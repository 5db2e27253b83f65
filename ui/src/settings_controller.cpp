/*
 * Drives the settings page. Named messages from the page are dispatched to actions that run work
 * on the loop's local or network lanes. Their completion callbacks update this controller's fields
 * and push the whole page state as one JSON object. reload() rebuilds lesson rows, custom books
 * and built-in library books from the store and the catalogue, using the cached catalogue first
 * and the service only when there is no cache. Most actions finish with a reload, often followed
 * by a broadcast of the catalogue to every window, and then a message. Each message carries a
 * cause and an id, so the page, shown() and readKeyState() can drop it once its cause is gone. A
 * shared alive flag lets callbacks that arrive after destruction do nothing. SettingsController
 * only forwards to the implementation.
 */
#include "praxilune/ui/settings_controller.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>

#include "background_work.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/engine/white_space.hpp"
#include "praxilune/host/export_file.hpp"
#include "praxilune/host/version.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/ui/database_repair.hpp"

namespace praxilune {

namespace {

// Appended to the service's default origin to form keysPageUrl in the state.
constexpr const char* kKeysPagePath = "/settings/api-keys";
// maxStars of a shelf card is its lesson count times this; for example, 12 lessons give 72.
constexpr int kMaxStarsPerLesson = 6;

// A shorthand for fillMessage with a single placeholder name.
std::string filled(std::string_view pattern, std::string_view name, std::string_view value) {
    return fillMessage(pattern, name, value);
}

// One lesson of the shelf: a catalogue entry with its offline figures.
struct LessonRow {
    CourseEntry entry;
    // Always true for local levels, whose content lives in the store.
    bool lessonCached = false;
    // Both audio figures stay 0 for local levels, since reload reads audio stats only for service
    // lessons.
    std::int64_t audioCount = 0;
    std::int64_t audioBytes = 0;
};

// The entry is serialised through its own JSON conversion, and the three offline figures are added
// beside its fields.
Json rowJson(const LessonRow& row) {
    Json j = row.entry;
    j["lessonCached"] = row.lessonCached;
    j["audioCount"] = row.audioCount;
    j["audioBytes"] = row.audioBytes;
    return j;
}

Json bookJson(const CustomBookSummary& book) {
    return Json{{"bookId", book.bookId},
                {"title", book.title},
                {"importedAt", book.importedAt},
                {"lessonCount", book.lessonCount},
                {"sentenceCount", book.sentenceCount},
                {"stars", book.stars},
                {"completedLessons", book.completedLessons}};
}

// What a message on the line is about, so that it goes when that is gone
// (the page also drops it on a tab change).
enum class MessageCause {
    None,       // an outcome: it stays until replaced or the tab changes
    TypedKey,   // the key in the field: the page drops it once the field is edited
    StoredKey,  // the stored key: gone once the stored key is usable or removed
    Refresh,    // the catalogue could not be refreshed: gone once one was fetched since
};

// None maps to the empty string, so the page sees "" for plain outcome messages.
std::string_view causeName(MessageCause cause) {
    switch (cause) {
        case MessageCause::TypedKey:
            return "typedKey";
        case MessageCause::StoredKey:
            return "storedKey";
        case MessageCause::Refresh:
            return "refresh";
        case MessageCause::None:
            break;
    }
    return "";
}

// What one reload brings back from the store.
struct Snapshot {
    std::vector<LessonRow> rows;
    std::vector<CustomBookSummary> books;
    std::vector<LibraryBookSummary> library;
    // Taken from the catalogue when one was read, otherwise from the stored sync state, otherwise
    // 0.
    std::int64_t totalStars = 0;
    std::optional<Millis> lastSyncAt;
};

}  // namespace

// Holds everything the page shows between messages. Every field below feeds state(), and
// sendState() pushes the whole of it after each change.
class SettingsControllerImpl {
  public:
    using Dependencies = SettingsController::Dependencies;
    using Done = std::function<void()>;

    // service_ is built from the store and the store's own service, so key and catalogue calls go
    // through the same store.
    explicit SettingsControllerImpl(Dependencies deps)
        : deps_(deps), service_(deps.store, deps.store.service()) {}
    // Resetting the flag makes every weak copy fail to lock, so replies that arrive after
    // destruction return without touching this object.
    ~SettingsControllerImpl() { alive_.reset(); }

    std::optional<std::string> handleMessage(std::string_view name, const Json& args);
    void setHostCallTrace(SettingsController::HostCallTrace trace) { trace_ = std::move(trace); }
    Json state() const;

  private:
    void mount();
    void shown();
    void readKeyState(bool announce);
    void dropMessageWhoseCauseIsGone(std::optional<Millis> catalogueFetchedAt);
    void reload(std::function<void(bool ok, std::string error)> done);
    void broadcastCatalogue(Done done);
    void refresh();
    void cacheLesson(const LessonRow& row);
    void clearLesson(const LessonRow& row);
    void importFiles();
    void runImport(std::vector<std::string> paths);
    void saveTemplate();
    void deleteBook(const CustomBookSummary& book);
    void setLibraryBookHidden(const LibraryBookSummary& book, bool hidden);
    void askToDeleteBook(const CustomBookSummary& book, std::string message);
    void saveKey(const std::string& value);
    void clearKey();
    void sync(const char* failureText);
    void checkDatabaseState();
    void setDatabaseAside();

    const LessonRow* findRow(const Json& args) const;
    void say(std::string text, MessageCause cause = MessageCause::None);
    void sendState();
    void callHost(const std::string& name, const Json& args, PageChannel::ReplyHandler done);

    // Local work, network work and cache-first work (background_work.hpp).
    template <class T>
    void inBackground(std::function<T()> work,
                      std::function<void(std::optional<T>, std::string error)> done);
    template <class T>
    void onNetwork(std::function<T()> work,
                   std::function<void(std::optional<T>, std::string error)> done);
    template <class T>
    void cacheFirst(std::function<std::optional<T>()> local, std::function<T()> network,
                    std::function<void(std::optional<T>, std::string error)> done);

    Dependencies deps_;
    ServiceClient service_;
    // The first mount starts everything; later mounts only resend the state.
    bool mounted_ = false;
    // Becomes true after the first successful reload and never goes back to false.
    bool loaded_ = false;
    bool keyConfigured_ = false;
    std::int64_t totalStars_ = 0;
    std::optional<Millis> lastSyncAt_;
    std::vector<LessonRow> rows_;
    std::vector<CustomBookSummary> books_;
    std::vector<LibraryBookSummary> library_;
    // Set for a whole refresh run, including its reload, so a second press during the run is
    // ignored.
    bool refreshing_ = false;
    // True while the file chooser is open; a second import press during that time is ignored.
    bool choosingFiles_ = false;
    bool importing_ = false;
    bool savingTemplate_ = false;  // from the save dialog's opening to the file written
    // The "level/sublevel" key of the most recent cache run, or empty; the page marks that
    // lesson's button from it.
    std::string cachingLesson_;
    std::string message_;
    // Increases on every say(), including the empty say that clears the line.
    std::int64_t messageId_ = 0;
    MessageCause messageCause_ = MessageCause::None;
    // Compared with the catalogue's fetch time to decide when a Refresh message can go.
    Millis messageAt_ = 0;
    // Counts successful saves; the page watches it to empty its key field.
    std::int64_t keySaves_ = 0;
    std::string databaseNotice_;  // "" while the database is usable
    // Blocks a second set-aside run while one is in progress.
    bool settingDatabaseAside_ = false;
    SettingsController::HostCallTrace trace_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <class T>
void SettingsControllerImpl::inBackground(std::function<T()> work,
                                          std::function<void(std::optional<T>, std::string)> done) {
    // Runs on the local lane.
    runInBackground<T>(deps_.loop, Lane::Local, alive_, std::move(work), std::move(done));
}

template <class T>
void SettingsControllerImpl::onNetwork(std::function<T()> work,
                                       std::function<void(std::optional<T>, std::string)> done) {
    // Runs on the network lane.
    runInBackground<T>(deps_.loop, Lane::Network, alive_, std::move(work), std::move(done));
}

template <class T>
void SettingsControllerImpl::cacheFirst(std::function<std::optional<T>()> local,
                                        std::function<T()> network,
                                        std::function<void(std::optional<T>, std::string)> done) {
    // Runs the local read first and falls back to the network only when the local read gives
    // nothing, as reload's comment states.
    runCacheFirst<T>(deps_.loop, alive_, std::move(local), std::move(network), std::move(done));
}

// ---- Messages -----------------------------------------------------------------

const LessonRow* SettingsControllerImpl::findRow(const Json& args) const {
    // Missing keys default to null, so an absent or non-string level or sublevel finds nothing.
    const Json level = args.value("level", Json());
    const Json sublevel = args.value("sublevel", Json());
    if (!level.is_string() || !sublevel.is_string()) {
        return nullptr;
    }
    for (const LessonRow& row : rows_) {
        if (row.entry.level == level.get<std::string>() &&
            row.entry.sublevel == sublevel.get<std::string>() && !isLocalLevel(row.entry.level)) {
            return &row;
        }
    }
    return nullptr;
}

// Returns error text for bad arguments or an unknown name, and nullopt once an action has started;
// most actions finish later, so nullopt does not mean the work is done.
std::optional<std::string> SettingsControllerImpl::handleMessage(std::string_view name,
                                                                 const Json& args) {
    if (name == "settings_mount") {
        mount();
    } else if (name == "settings_shown") {
        shown();
    } else if (name == "settings_refresh") {
        refresh();
    } else if (name == "settings_cache_lesson" || name == "settings_clear_lesson") {
        const LessonRow* row = findRow(args);
        if (row == nullptr) {
            return std::string(kBadLesson);
        }
        // The row is copied so that the action does not keep a pointer into rows_, which a reload
        // replaces.
        const LessonRow copy = *row;
        if (name == "settings_cache_lesson") {
            cacheLesson(copy);
        } else {
            clearLesson(copy);
        }
    } else if (name == "settings_import") {
        importFiles();
    } else if (name == "settings_save_template") {
        saveTemplate();
    } else if (name == "settings_delete_book") {
        const Json id = args.value("bookId", Json());
        const CustomBookSummary* found = nullptr;
        // The search runs to the end, so if ids were ever duplicated, the last match would win.
        for (const CustomBookSummary& book : books_) {
            if (id.is_string() && book.bookId == id.get<std::string>()) {
                found = &book;
            }
        }
        if (found == nullptr) {
            return std::string(kBadBook);
        }
        deleteBook(*found);
    } else if (name == "settings_set_library_hidden") {
        const Json id = args.value("bookId", Json());
        const Json hidden = args.value("hidden", Json());
        const LibraryBookSummary* found = nullptr;
        for (const LibraryBookSummary& book : library_) {
            if (id.is_string() && book.bookId == id.get<std::string>()) {
                found = &book;
            }
        }
        // An unknown book and a non-boolean "hidden" get the same error.
        if (found == nullptr || !hidden.is_boolean()) {
            return std::string(kBadLibraryBook);
        }
        setLibraryBookHidden(*found, hidden.get<bool>());
    } else if (name == "settings_save_key") {
        const Json value = args.value("value", Json());
        if (!value.is_string()) {
            return std::string(kBadKeyValue);
        }
        // Trimming and ignoring an empty key both happen in saveKey.
        saveKey(value.get<std::string>());
    } else if (name == "settings_clear_key") {
        clearKey();
    } else if (name == "settings_sync") {
        // A direct sync reports a failed flush as a sync failure; saveKey passes a different text.
        sync(settings_text::kSyncFailed);
    } else if (name == "settings_set_database_aside") {
        setDatabaseAside();
    } else {
        // An unknown name is echoed after the error text.
        return std::string(kUnknownSettingsMessage) + std::string(name);
    }
    return std::nullopt;
}

// ---- State ------------------------------------------------------------------

Json SettingsControllerImpl::state() const {
    Json rows = Json::array();
    for (const LessonRow& row : rows_) {
        rows.push_back(rowJson(row));
    }
    Json books = Json::array();
    for (const CustomBookSummary& book : books_) {
        books.push_back(bookJson(book));
    }

    // The shelf: the service's books as its catalogue gives them (its order,
    // its titles), then the built-in library's books it does not serve
    // itself, then one per custom book, each with the figures of its lesson
    // rows.
    struct Shelf {
        std::string level, number, title, subtitle, bookId;
        bool local = false;
        bool builtIn = false;
        bool hidden = false;
        bool recordings = false;
    };
    std::vector<Shelf> shelf;
    std::vector<CourseEntry> serviceEntries;
    // One card is made per distinct non-local level, in the order its first row appears; the
    // number is padded to two digits, so the 3rd card is "03" and the 12th is "12".
    for (const LessonRow& row : rows_) {
        if (isLocalLevel(row.entry.level) ||
            std::any_of(shelf.begin(), shelf.end(),
                        [&](const Shelf& book) { return book.level == row.entry.level; })) {
            continue;
        }
        const std::size_t n = shelf.size() + 1;
        // The trailing "" and false leave bookId empty and mark the card as not local.
        shelf.push_back({row.entry.level, (n < 10 ? "0" : "") + std::to_string(n),
                         bookTitleOf(row.entry),
                         row.entry.libraryBook ? settings_text::kServedLibrarySubtitle
                                               : settings_text::kServiceSubtitle,
                         "", false});
        serviceEntries.push_back(row.entry);
    }
    // These are library books the service already serves; they are skipped below so that the same
    // book does not get a second card.
    const std::set<std::string> served = libraryBooksServed(serviceEntries);
    // The built-in library's books after the service's: a source of their
    // own, local like the custom books but never deleted.
    for (const LibraryBookSummary& book : library_) {
        if (served.count(book.bookId) != 0) {
            continue;
        }
        // A library book's card uses the local level derived from its key; its number is the
        // book's own level text, and it is marked local.
        Shelf entry{
            localLevel(libraryBookKey(book.bookId)),
            book.level,
            book.title,
            filled(settings_text::kLibrarySubtitle, "n", std::to_string(book.sentenceCount)),
            book.bookId,
            true};
        entry.builtIn = true;
        entry.hidden = book.hidden;
        entry.recordings = book.recordings;
        shelf.push_back(std::move(entry));
    }
    // Custom books are numbered "L1", "L2" and so on, in the order of books_.
    for (std::size_t i = 0; i < books_.size(); ++i) {
        const CustomBookSummary& book = books_[i];
        shelf.push_back(
            {localLevel(book.bookId), "L" + std::to_string(i + 1), book.title,
             filled("纯本地 · {n} 句 · 系统朗读", "n", std::to_string(book.sentenceCount)),
             book.bookId, true});
    }
    Json shelfJson = Json::array();
    for (const Shelf& book : shelf) {
        std::int64_t lessons = 0, stars = 0, completed = 0, cached = 0, audioCount = 0,
                     audioBytes = 0;
        // Every figure is a sum over the rows with the card's level. Hidden library books have
        // rows added by reload with lessonCached true, so their cached count equals their lesson
        // count.
        for (const LessonRow& row : rows_) {
            if (row.entry.level != book.level) {
                continue;
            }
            ++lessons;
            stars += row.entry.stars.value_or(0);
            completed += row.entry.completed.value_or(false) ? 1 : 0;
            // This reads as (lessonCached || audioCount > 0) ? 1 : 0: a lesson counts once if it
            // has content or any audio.
            cached += row.lessonCached || row.audioCount > 0 ? 1 : 0;
            audioCount += row.audioCount;
            audioBytes += row.audioBytes;
        }
        Json j{{"level", book.level},      {"number", book.number},
               {"title", book.title},      {"subtitle", book.subtitle},
               {"local", book.local},      {"lessons", lessons},
               {"stars", stars},           {"maxStars", lessons * kMaxStarsPerLesson},
               {"completed", completed},   {"cached", cached},
               {"audioCount", audioCount}, {"audioBytes", audioBytes}};
        // Only local cards carry a bookId, which the page uses for delete and hide actions.
        if (book.local) {
            j["bookId"] = book.bookId;
        }
        if (book.builtIn) {
            j["builtIn"] = true;
            j["hidden"] = book.hidden;
            j["recordings"] = book.recordings;
        }
        shelfJson.push_back(std::move(j));
    }

    // The service settings are read again on each call, so a changed prefix or origin shows up on
    // the next send.
    const ServiceSettings& settings = deps_.store.service().settings();
    return Json{{"loaded", loaded_},
                {"version", std::string(kVersion)},
                {"keyConfigured", keyConfigured_},
                {"keyPrefix", settings.keyPrefix},
                {"keysPageUrl", settings.defaultOrigin + kKeysPagePath},
                {"keySaves", keySaves_},
                {"totalStars", totalStars_},
                {"lastSyncAt", lastSyncAt_ ? Json(*lastSyncAt_) : Json(nullptr)},
                {"shelf", std::move(shelfJson)},
                {"lessonRows", std::move(rows)},
                {"customBooks", std::move(books)},
                {"refreshing", refreshing_},
                {"importing", importing_},
                {"courseTemplate",
                 {{"columns", courseTemplateColumns()}, {"example", courseTemplateExample()}}},
                {"cachingLesson", cachingLesson_},
                {"message", message_},
                {"messageId", messageId_},
                {"messageCause", std::string(causeName(messageCause_))},
                {"databaseNotice", databaseNotice_}};
}

void SettingsControllerImpl::sendState() {
    // The full state is sent every time; the page replaces its copy rather than merging.
    deps_.channel.emitToPage(kSettingsStateEvent, kSettingsPageWindow, state());
}

void SettingsControllerImpl::say(std::string text, MessageCause cause) {
    // Messages replace each other; one goes by itself only when its cause
    // is gone. The id lets the page tell a repeated message from the one it
    // already shows.
    message_ = std::move(text);
    // Clearing the line is a say("") with cause None, which still takes a new id.
    messageCause_ = cause;
    messageAt_ = deps_.clock.nowMs();
    ++messageId_;
    sendState();
}

void SettingsControllerImpl::dropMessageWhoseCauseIsGone(std::optional<Millis> catalogueFetchedAt) {
    bool gone = false;
    // Only a Refresh message is judged here. StoredKey messages are dropped by readKeyState, and
    // TypedKey messages by the page.
    switch (messageCause_) {
        case MessageCause::Refresh:
            // The fetch must be strictly newer: with a message at 1000, a fetch at 1000 keeps it
            // and a fetch at 1001 drops it.
            gone = catalogueFetchedAt && *catalogueFetchedAt > messageAt_;
            break;
        case MessageCause::None:
        case MessageCause::TypedKey:
        case MessageCause::StoredKey:  // readKeyState's
            break;
    }
    if (gone) {
        say("");
    }
}

void SettingsControllerImpl::callHost(const std::string& name, const Json& args,
                                      PageChannel::ReplyHandler done) {
    if (trace_) {
        // Only the traced copy has the key masked; the host still receives the real value in args.
        Json shown = args;
        if (name == "save_api_key" && shown.contains("value")) {
            shown["value"] = "***";
        }
        trace_(name, shown);
    }
    // A weak copy, so a host reply that arrives after destruction is dropped instead of calling
    // done.
    std::weak_ptr<bool> alive = alive_;
    deps_.channel.callHost(name, args,
                           [alive, done = std::move(done)](const PageChannel::HostReply& reply) {
                               if (alive.lock()) {
                                   done(reply);
                               }
                           });
}

// ---- Start and reload -----------------------------------------------------------

void SettingsControllerImpl::mount() {
    if (mounted_) {
        sendState();  // the page was loaded again
        return;
    }
    mounted_ = true;
    // The state is sent before anything loads, so the page can draw at once with loaded false.
    sendState();
    checkDatabaseState();
    // Only the first read announces a problem with the stored key.
    readKeyState(true);
    reload([](bool, const std::string&) {});
}

// The window came to the front again: what may have changed meanwhile (the
// key file, the catalogue the bar fetched) is read again, and a message
// whose cause went away meanwhile goes.
void SettingsControllerImpl::shown() {
    // A window shown before the first mount has nothing to refresh.
    if (!mounted_) {
        return;
    }
    readKeyState(false);
    // Raw pointers are captured for the worker; the object itself is not copied.
    ServiceClient* service = &service_;
    reload([this, service](bool, const std::string&) {
        // The fetch time is read after the reload so that a catalogue loaded by that reload
        // counts.
        inBackground<std::optional<Millis>>(
            [service] { return service->catalogueFetchedAt(); },
            [this](std::optional<std::optional<Millis>> fetchedAt, const std::string&) {
                // A failed read leaves the outer optional empty, which is treated like a catalogue
                // never fetched.
                dropMessageWhoseCauseIsGone(fetchedAt ? *fetchedAt : std::nullopt);
            });
    });
}

// `announce`: say what is wrong with the stored key (at mount); a later read
// only updates the state and drops the message once the key is usable.
void SettingsControllerImpl::readKeyState(bool announce) {
    ServiceClient* service = &service_;
    inBackground<KeyStatus>(
        [service] { return service->readKeyStatus(); },
        [this, announce](std::optional<KeyStatus> status, const std::string&) {
            // A failed read is treated like a key file that cannot be read.
            const KeyState state = status ? status->status : KeyState::ReadError;
            keyConfigured_ = state == KeyState::Available;
            if (announce && state == KeyState::InvalidFormat) {
                say(settings_text::kKeyIncomplete, MessageCause::StoredKey);
            } else if (announce && state == KeyState::ReadError) {
                say(settings_text::kKeyUnreadable, MessageCause::StoredKey);
            } else if (messageCause_ == MessageCause::StoredKey &&
                       (state == KeyState::Available || state == KeyState::Missing)) {
                say("");  // the key it spoke of was replaced or removed
            } else {
                // Even without a message change, the page needs the new keyConfigured_ value.
                sendState();
            }
        });
}

void SettingsControllerImpl::reload(std::function<void(bool, std::string)> done) {
    LocalStore* store = &deps_.store;
    ServiceClient* service = &service_;
    // Runs on a worker with only the store pointer. Without a catalogue, the rows stay empty,
    // while books, library and sync state are still read.
    auto snapshot = [store](std::optional<CatalogueResult> catalogue) {
        Snapshot snap;
        snap.books = store->listCustomBooks();
        snap.library = listLibraryBooks(*store);
        std::optional<SyncState> sync = store->getSyncState();
        if (sync) {
            snap.lastSyncAt = sync->lastSyncAt;
        }
        snap.totalStars =
            catalogue ? catalogue->totalStars : (sync ? sync->totalStars.value_or(0) : 0);
        if (catalogue) {
            for (CourseEntry& entry : catalogue->entries) {
                LessonRow row;
                // Local levels need no download and have no separate audio stats.
                if (isLocalLevel(entry.level)) {
                    row.lessonCached = true;
                } else {
                    row.lessonCached = store->isLessonCached(entry.level, entry.sublevel);
                    const AudioCacheStats stats =
                        store->getAudioCacheStats(entry.level, entry.sublevel);
                    row.audioCount = stats.count;
                    row.audioBytes = stats.bytes;
                }
                // The page needs no sentence texts to draw the shelf.
                entry.sentences.reset();
                row.entry = std::move(entry);
                snap.rows.push_back(std::move(row));
            }
            // A hidden library book is not in the catalogue; its card
            // still lists its lessons and their results (unless the service
            // serves the book: its card is the service's then).
            std::vector<CourseEntry> serviceEntries;
            // The served set comes from the catalogue's rows alone, before any hidden library rows
            // are added.
            for (const LessonRow& row : snap.rows) {
                serviceEntries.push_back(row.entry);
            }
            const std::set<std::string> served = libraryBooksServed(serviceEntries);
            // Only entries of a book that is hidden and not served are added, so a visible or
            // served book never gets a second set of rows.
            for (CourseEntry& entry : loadLibraryEntries(*store, true)) {
                const std::optional<std::string> book = libraryBookOf(entry.level);
                const bool hidden = std::any_of(
                    snap.library.begin(), snap.library.end(), [&](const LibraryBookSummary& b) {
                        return b.hidden && book && b.bookId == *book && served.count(*book) == 0;
                    });
                if (hidden) {
                    LessonRow row;
                    row.lessonCached = true;
                    entry.sentences.reset();
                    row.entry = std::move(entry);
                    snap.rows.push_back(std::move(row));
                }
            }
        }
        return snap;
    };
    // The shelf is drawn from the cached catalogue; only without one does
    // it wait for the service.
    cacheFirst<Snapshot>(
        [snapshot, service]() -> std::optional<Snapshot> {
            std::optional<CatalogueResult> cached = service->cachedCatalogue();
            if (!cached) {
                return std::nullopt;
            }
            return snapshot(std::move(cached));
        },
        [snapshot, service] { return snapshot(std::move(service->loadCatalogue().value)); },
        [this, done = std::move(done)](std::optional<Snapshot> snap, std::string error) {
            // A failed reload keeps the previous fields; the state is still sent, and done
            // receives false with the error.
            if (snap) {
                rows_ = std::move(snap->rows);
                books_ = std::move(snap->books);
                library_ = std::move(snap->library);
                totalStars_ = snap->totalStars;
                lastSyncAt_ = snap->lastSyncAt;
                loaded_ = true;
            }
            sendState();
            done(snap.has_value(), std::move(error));
        });
}

// Sends the catalogue's entries to every window, cached ones when present. done runs whether or
// not anything was sent.
void SettingsControllerImpl::broadcastCatalogue(Done done) {
    ServiceClient* service = &service_;
    using Entries = std::optional<std::vector<CourseEntry>>;
    cacheFirst<Entries>(
        [service]() -> std::optional<Entries> {
            std::optional<CatalogueResult> catalogue = service->cachedCatalogue();
            if (!catalogue) {
                return std::nullopt;
            }
            return Entries(std::move(catalogue->entries));
        },
        [service]() -> Entries {
            ServiceAnswer<CatalogueResult> catalogue = service->loadCatalogue();
            if (!catalogue) {
                return std::nullopt;
            }
            return std::move(catalogue->entries);
        },
        [this, done = std::move(done)](std::optional<Entries> entries, const std::string&) {
            // Both layers must be present: the run must have succeeded and the service must have
            // given entries.
            if (entries && *entries) {
                deps_.channel.emitToAll(kCoursesRefreshedEvent, Json{{"courses", **entries}});
            }
            done();
        });
}

// ---- Catalogue refresh --------------------------------------------------------------

void SettingsControllerImpl::refresh() {
    // A refresh skips the cache and always asks the service.
    if (refreshing_) {
        return;
    }
    refreshing_ = true;
    say(settings_text::kRefreshing);
    ServiceClient* service = &service_;
    using Entries = std::optional<std::vector<CourseEntry>>;
    onNetwork<Entries>(
        [service] { return std::move(service->refreshCatalogue().value); },
        [this](std::optional<Entries> entries, const std::string&) {
            if (!entries || !*entries) {
                refreshing_ = false;
                // The Refresh cause lets a catalogue fetched later remove this message when the
                // window is shown again.
                say(settings_text::kRefreshFailed, MessageCause::Refresh);
                return;
            }
            // Other windows receive the new entries before this page's own reload finishes.
            deps_.channel.emitToAll(kCoursesRefreshedEvent, Json{{"courses", **entries}});
            // The count is the number of refreshed entries, for example "24".
            say(filled(settings_text::kRefreshed, "n", std::to_string((*entries)->size())));
            reload([this](bool ok, const std::string&) {
                refreshing_ = false;
                if (ok) {
                    sendState();
                } else {
                    // The service answered, but rebuilding the page from the store failed.
                    say(settings_text::kRefreshFailed, MessageCause::Refresh);
                }
            });
        });
}

// ---- Offline copies -------------------------------------------------------------

void SettingsControllerImpl::cacheLesson(const LessonRow& row) {
    const std::string key = row.entry.level + "/" + row.entry.sublevel;
    const std::string title = row.entry.title;
    // Overwritten by a newer run, so the button always shows the latest lesson requested.
    cachingLesson_ = key;
    say(filled(settings_text::kCaching, "title", title));

    struct Outcome {
        bool contentFound = false;
        std::size_t audioMissing = 0;
    };
    LocalStore* store = &deps_.store;
    ServiceClient* service = &service_;
    Loop* loop = &deps_.loop;
    std::weak_ptr<bool> alive = alive_;
    onNetwork<Outcome>(
        [this, store, service, loop, alive, level = row.entry.level, sublevel = row.entry.sublevel,
         title] {
            Outcome outcome;
            ServiceAnswer<Lesson> lesson = service->downloadLessonContent(level, sublevel);
            // With no content there is no audio to fetch, and the run reports a download failure.
            if (!lesson) {
                return outcome;
            }
            outcome.contentFound = true;
            // Progress is reported from the worker: each line goes to the
            // loop and is shown in order, before the run's end.
            outcome.audioMissing =
                store
                    ->downloadLessonAudio(
                        level, sublevel, lesson->sentences,
                        [this, loop, alive, title](std::size_t done, std::size_t total) {
                            // One pass, so a title holding "{done}" is shown as written.
                            std::string text = fillMessage(settings_text::kCachingAudio,
                                                           {{"title", title},
                                                            {"done", std::to_string(done)},
                                                            {"total", std::to_string(total)}});
                            // say() runs on the loop thread; the alive check happens when the
                            // posted task runs, not when it was queued.
                            loop->post([this, alive, text = std::move(text)] {
                                if (alive.lock()) {
                                    say(text);
                                }
                            });
                        })
                    .missing;
            return outcome;
        },
        [this, key, title](std::optional<Outcome> outcome, const std::string&) {
            // Only the run started last marks its button; an earlier run
            // ending must not release a later one's.
            auto finish = [this, key] {
                if (cachingLesson_ == key) {
                    cachingLesson_.clear();
                }
            };
            if (!outcome || !outcome->contentFound) {
                finish();
                say(settings_text::kLessonDownloadFailed);
                return;
            }
            const std::size_t missing = outcome->audioMissing;
            // The message waits for the reload so that the shelf's new figures and the message
            // arrive together.
            reload([this, title, finish, missing](bool, const std::string&) {
                finish();
                if (missing > 0) {
                    // One pass, as above.
                    say(fillMessage(settings_text::kAudioMissing,
                                    {{"title", title}, {"n", std::to_string(missing)}}));
                    return;
                }
                say(filled(settings_text::kCached, "title", title));
            });
        });
}

void SettingsControllerImpl::clearLesson(const LessonRow& row) {
    LocalStore* store = &deps_.store;
    const std::string title = row.entry.title;
    inBackground<bool>(
        [store, level = row.entry.level, sublevel = row.entry.sublevel] {
            // If either clear throws, cleared is empty and the clear-failed text is shown; the
            // reload runs either way.
            store->clearLessonCache(std::string_view(level), std::string_view(sublevel));
            store->clearAudioCache(level, sublevel);
            return true;
        },
        [this, title](std::optional<bool> cleared, const std::string&) {
            reload([this, title, cleared](bool, const std::string&) {
                say(filled(cleared ? settings_text::kCleared : settings_text::kClearFailed, "title",
                           title));
            });
        });
}

// ---- Custom books -----------------------------------------------------------------

void SettingsControllerImpl::importFiles() {
    // Ignored while the chooser is open or an import is running.
    if (importing_ || choosingFiles_) {
        return;
    }
    choosingFiles_ = true;
    PageChannel::FileChoice choice;
    choice.window = kSettingsPageWindow;
    choice.title = settings_text::kChooserTitle;
    choice.filterName = settings_text::kChooserFilter;
    choice.patterns = {"*.csv", "*.CSV"};
    choice.mimeTypes = {"text/csv"};
    choice.multiple = true;
    std::weak_ptr<bool> alive = alive_;
    deps_.channel.chooseFiles(choice, [this, alive](std::vector<std::string> paths) {
        if (!alive.lock()) {
            return;
        }
        // Reset even when the chooser is cancelled, so the next press opens it again.
        choosingFiles_ = false;
        // An empty list means the chooser was cancelled.
        if (paths.empty() || importing_) {
            return;
        }
        runImport(std::move(paths));
    });
}

void SettingsControllerImpl::runImport(std::vector<std::string> paths) {
    // Held until the reload and the broadcast have both finished, so no second import overlaps
    // this one.
    importing_ = true;
    say(importValidatingMessage(paths.size()));
    LocalStore* store = &deps_.store;
    inBackground<CourseImportSummary>(
        [store, paths = std::move(paths)] { return store->importCourseFiles(paths); },
        [this](std::optional<CourseImportSummary> summary, std::string error) {
            // The worker's error text is shown after the reload, so the shelf already lists the
            // books imported before the failure.
            if (!summary) {
                // Books imported before the failure stay: show what is there.
                reload([this, error](bool, const std::string&) {
                    importing_ = false;
                    say(error);
                });
                return;
            }
            const std::string done = summary->message();
            reload([this, done](bool ok, const std::string& failure) {
                if (!ok) {
                    importing_ = false;
                    say(importFailedMessage(failure));
                    return;
                }
                // The broadcast lets other windows see the new books; importing_ is cleared only
                // once it finishes.
                broadcastCatalogue([this, done] {
                    importing_ = false;
                    say(done);
                });
            });
        });
}

// "下载模板": the save dialog, then the template written where the learner
// chose (an existing file keeps its permissions). A press while the dialog
// is open or the file is being written is ignored.
void SettingsControllerImpl::saveTemplate() {
    if (savingTemplate_) {
        return;
    }
    savingTemplate_ = true;
    PageChannel::SaveChoice choice;
    choice.window = kSettingsPageWindow;
    choice.title = settings_text::kTemplateTitle;
    choice.filterName = settings_text::kChooserFilter;
    choice.patterns = {"*.csv", "*.CSV"};
    choice.mimeTypes = {"text/csv"};
    choice.suggestedName = settings_text::kTemplateFileName;
    std::weak_ptr<bool> alive = alive_;
    deps_.channel.chooseSaveFile(choice, [this, alive](std::optional<std::string> path) {
        if (!alive.lock()) {
            return;
        }
        if (!path) {
            savingTemplate_ = false;  // cancelled: nothing to say
            return;
        }
        // Only the file name is shown; "dir/template.csv" is shown as "template.csv".
        const std::string name = std::filesystem::path(*path).filename().string();
        inBackground<bool>(
            [path = *path] {
                if (std::optional<std::string> failure =
                        writeExportFile(path, courseTemplateCsv())) {
                    // Throwing turns the write failure into the error text passed to the
                    // completion callback.
                    throw std::runtime_error(*failure);
                }
                return true;
            },
            [this, name](std::optional<bool> saved, const std::string& error) {
                // Cleared for both a saved and a failed write, so the button can be pressed again.
                savingTemplate_ = false;
                say(saved ? filled(settings_text::kTemplateSaved, "name", name)
                          : filled(settings_text::kTemplateFailed, "message", error));
            });
    });
}

void SettingsControllerImpl::deleteBook(const CustomBookSummary& book) {
    // The question says what goes with the book: its review cards too.
    LocalStore* store = &deps_.store;
    // The counting runs in the background, and its result only chooses which question text to
    // show.
    inBackground<int>(
        [store, level = localLevel(book.bookId)] {
            return ReviewCards(store->database()).countLevel(level);
        },
        [this, book](std::optional<int> cards, const std::string&) {
            std::string text;
            if (!cards) {
                // When counting failed, the question says that some cards go, without a number.
                text = filled(settings_text::kDeleteQuestionWithSomeCards, "title", book.title);
            } else if (*cards > 0) {
                // One pass, so a title holding "{n}" is shown as written.
                text = fillMessage(settings_text::kDeleteQuestionWithCards,
                                   {{"title", book.title}, {"n", std::to_string(*cards)}});
            } else {
                // With zero cards, the question does not mention cards.
                text = filled(settings_text::kDeleteQuestion, "title", book.title);
            }
            askToDeleteBook(book, std::move(text));
        });
}

void SettingsControllerImpl::askToDeleteBook(const CustomBookSummary& book, std::string message) {
    PageChannel::Question question;
    question.window = kSettingsPageWindow;
    question.message = std::move(message);
    question.acceptLabel = settings_text::kDeleteAccept;
    question.cancelLabel = settings_text::kDeleteCancel;
    std::weak_ptr<bool> alive = alive_;
    deps_.channel.confirm(
        question, [this, alive, id = book.bookId, title = book.title](bool accepted) {
            // A cancelled question does nothing and says nothing.
            if (!alive.lock() || !accepted) {
                return;
            }
            LocalStore* store = &deps_.store;
            inBackground<bool>(
                [store, id] {
                    store->deleteCustomBook(id);
                    return true;
                },
                [this, title](std::optional<bool> deleted, const std::string& error) {
                    if (!deleted) {
                        say(filled(settings_text::kDeleteFailed, "message", error));
                        return;
                    }
                    // The deleted message comes only after the shelf has been reloaded and every
                    // window has the new catalogue.
                    reload([this, title](bool, const std::string&) {
                        broadcastCatalogue([this, title] {
                            say(filled(settings_text::kDeleted, "title", title));
                        });
                    });
                });
        });
}

void SettingsControllerImpl::setLibraryBookHidden(const LibraryBookSummary& book, bool hidden) {
    LocalStore* store = &deps_.store;
    inBackground<bool>(
        [store, id = book.bookId, hidden] {
            // Qualified with the namespace because this member function's name hides the free
            // function of the same name.
            praxilune::setLibraryBookHidden(*store, id, hidden);
            return true;
        },
        [this, hidden, title = book.title](std::optional<bool> saved, const std::string& error) {
            if (!saved) {
                say(filled(settings_text::kLibraryHideFailed, "message", error));
                return;
            }
            // A reload and a broadcast follow, because hiding a book changes both this shelf and
            // the catalogue other windows show.
            reload([this, hidden, title](bool, const std::string&) {
                broadcastCatalogue([this, hidden, title] {
                    say(filled(
                        hidden ? settings_text::kLibraryHidden : settings_text::kLibraryShown,
                        "title", title));
                });
            });
        });
}

// ---- Key and synchronisation ------------------------------------------------------

void SettingsControllerImpl::saveKey(const std::string& value) {
    // Surrounding whitespace is trimmed, and a key that is empty or all whitespace is ignored
    // without a message.
    const std::string key(trimWhiteSpace(value));
    if (key.empty()) {
        return;
    }
    ServiceClient* service = &service_;
    onNetwork<KeyValidation>([service, key] { return service->validateApiKey(key); },
                             [this, key](std::optional<KeyValidation> verdict, const std::string&) {
                                 // A failed check and an unavailable service both mean the key
                                 // could not be verified; the TypedKey cause lets the page drop
                                 // the message once the field is edited.
                                 if (!verdict || *verdict == KeyValidation::Unavailable) {
                                     say(settings_text::kKeyUnverifiable, MessageCause::TypedKey);
                                     return;
                                 }
                                 if (*verdict == KeyValidation::Invalid) {
                                     say(settings_text::kKeyInvalid, MessageCause::TypedKey);
                                     return;
                                 }
                                 // Only a key the service accepted is passed to the host for
                                 // storage.
                                 callHost("save_api_key", Json{{"value", key}},
                                          [this](const PageChannel::HostReply& reply) {
                                              if (!reply.ok) {
                                                  say(settings_text::kKeySaveFailed);
                                                  return;
                                              }
                                              keyConfigured_ = true;
                                              ++keySaves_;  // the page empties its field
                                              // The bar loads the service's catalogue now,
                                              // without waiting for the learner's retry.
                                              deps_.channel.emitToAll(kApiKeySavedEvent,
                                                                      Json::object());
                                              say(settings_text::kKeySaved);
                                              // A sync follows the save; if its flush fails, the
                                              // learner sees the save-failed text.
                                              sync(settings_text::kKeySaveFailed);
                                          });
                             });
}

void SettingsControllerImpl::clearKey() {
    // keyConfigured_ changes only when the host confirms the key was cleared.
    callHost("clear_api_key", Json::object(), [this](const PageChannel::HostReply& reply) {
        if (!reply.ok) {
            say(settings_text::kKeyClearFailed);
            return;
        }
        keyConfigured_ = false;
        say(settings_text::kKeyCleared);
    });
}

void SettingsControllerImpl::sync(const char* failureText) {
    say(settings_text::kSyncing);
    LocalStore* store = &deps_.store;
    using Total = std::optional<std::int64_t>;
    onNetwork<Total>(
        [store] { return store->pullProgress(); },
        [this, failureText](std::optional<Total> pulledTotal, const std::string&) {
            // A failed pull is flattened to "nothing pulled"; the queued progress is still
            // flushed.
            const Total total = pulledTotal ? *pulledTotal : std::nullopt;
            // The flush joins one under way instead of waiting on a worker.
            std::weak_ptr<bool> alive = alive_;
            deps_.store.flushProgressQueue([this, alive, failureText, total](bool flushed) {
                if (!alive.lock()) {
                    return;
                }
                if (!flushed) {
                    // The flush itself failed (the queue could not be read).
                    say(failureText);
                    return;
                }
                const bool pulled = total.has_value();
                // The pulled total is shown at once, before the reload that follows.
                if (pulled) {
                    totalStars_ = *total;
                    sendState();
                }
                reload([this, pulled](bool, const std::string&) {
                    // The final message reflects only whether the pull succeeded, since a failed
                    // flush already returned above.
                    say(pulled ? settings_text::kSynced : settings_text::kSyncFailed);
                });
            });
        });
}

// ---- An unusable database -------------------------------------------------------

void SettingsControllerImpl::checkDatabaseState() {
    // An empty problem means the database is usable, and the notice is cleared.
    checkDatabase(deps_.loop, alive_, deps_.store, [this](std::string problem) {
        databaseNotice_ = problem.empty()
                              ? std::string()
                              : filled(database_text::kUnusableNotice, "problem", problem);
        sendState();
    });
}

void SettingsControllerImpl::setDatabaseAside() {
    // Only an unusable database is set aside, and one run at a time.
    if (databaseNotice_.empty() || settingDatabaseAside_) {
        return;
    }
    settingDatabaseAside_ = true;
    // The helper asks the learner and moves the database; this callback only receives the outcome
    // and a message.
    setDatabaseAsideAfterAsking(deps_.loop, alive_, deps_.channel, kSettingsPageWindow, deps_.store,
                                [this](bool moved, std::string message) {
                                    settingDatabaseAside_ = false;
                                    if (!moved) {
                                        // An empty message leaves the line unchanged.
                                        if (!message.empty()) {
                                            say(std::move(message));
                                        }
                                        return;
                                    }
                                    // The notice goes at once, so the page stops offering the
                                    // action.
                                    databaseNotice_.clear();
                                    // The new database is empty: the shelf and the panel's
                                    // catalogue are read again from it.
                                    reload([this, message](bool, const std::string&) {
                                        broadcastCatalogue([this, message] { say(message); });
                                    });
                                });
}

// ---- The public face --------------------------------------------------------------

SettingsController::SettingsController(Dependencies deps)
    : impl_(std::make_unique<SettingsControllerImpl>(deps)) {}

// Defined here, where SettingsControllerImpl is a complete type, as the unique_ptr's deleter
// requires.
SettingsController::~SettingsController() = default;

// Built once on first call; these are exactly the 13 names that handleMessage dispatches.
const std::vector<std::string>& SettingsController::messageNames() {
    static const std::vector<std::string> names{"settings_mount",
                                                "settings_shown",
                                                "settings_refresh",
                                                "settings_cache_lesson",
                                                "settings_clear_lesson",
                                                "settings_import",
                                                "settings_save_template",
                                                "settings_delete_book",
                                                "settings_save_key",
                                                "settings_clear_key",
                                                "settings_sync",
                                                "settings_set_database_aside",
                                                "settings_set_library_hidden"};
    return names;
}

std::optional<std::string> SettingsController::handleMessage(std::string_view name,
                                                             const nlohmann::json& args) {
    // Argument errors and unknown names come back as text; everything else runs asynchronously
    // inside the implementation.
    return impl_->handleMessage(name, args);
}

void SettingsController::setHostCallTrace(HostCallTrace trace) {
    impl_->setHostCallTrace(std::move(trace));
}

nlohmann::json SettingsController::state() const {
    return impl_->state();
}

}  // namespace praxilune
