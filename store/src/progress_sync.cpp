// Results of service lessons: stored at once, queued, uploaded with back-off,
// pulled from the service and folded into the catalogue.
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "numbers.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/progress_answer.hpp"
#include "service_json.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kSelectBestStars =
    "select best_stars from stage_progress "
    "where profile_id = ?1 and level = ?2 and sublevel = ?3 and stage = ?4";

constexpr std::string_view kUpsertLocalResult =
    "insert into stage_progress (profile_id, level, sublevel, stage, latest_stars, best_stars, "
    "synced_latest_stars, synced_best_stars, updated_at) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, ?7) "
    "on conflict (profile_id, level, sublevel, stage) do update set "
    "latest_stars = excluded.latest_stars, "
    "best_stars = max(stage_progress.best_stars, excluded.best_stars), "
    "updated_at = excluded.updated_at";

constexpr std::string_view kQueueResult =
    "insert or ignore into progress_queue (id, profile_id, level, sublevel, stage, stars, "
    "best_stars, created_at, attempts, next_attempt_at) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0)";

// Rows recorded without a key ("guest") or before rows had a profile
// ("legacy") go up with whatever key is stored when the flush runs. A row
// whose next attempt lies further ahead than the longest back-off (?4) was
// postponed by a clock that has since been set back: it is due now.
constexpr std::string_view kSelectDueRows =
    "select id, level, sublevel, stage, stars, best_stars, created_at, attempts "
    "from progress_queue "
    "where profile_id in (?1, 'legacy', 'guest') "
    "and (next_attempt_at <= ?2 or next_attempt_at > ?2 + ?4) "
    "order by created_at asc, rowid asc limit ?3";

constexpr std::string_view kMarkSynced =
    "update stage_progress set synced_latest_stars = ?5, "
    "synced_best_stars = max(synced_best_stars, ?6) "
    "where profile_id = ?1 and level = ?2 and sublevel = ?3 and stage = ?4";

constexpr std::string_view kDeleteQueued = "delete from progress_queue where id = ?1";

constexpr std::string_view kPostpone =
    "update progress_queue set attempts = ?2, next_attempt_at = ?3 where id = ?1";

// A queued local result keeps its latest stars against the service's: the
// queue is read inside the upsert itself.
constexpr std::string_view kUpsertPulled =
    "insert into stage_progress (profile_id, level, sublevel, stage, latest_stars, best_stars, "
    "synced_latest_stars, synced_best_stars, updated_at) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?5, ?6, ?7) "
    "on conflict (profile_id, level, sublevel, stage) do update set "
    "best_stars = max(stage_progress.best_stars, excluded.best_stars), "
    "synced_best_stars = max(stage_progress.synced_best_stars, excluded.synced_best_stars), "
    "latest_stars = case when exists (select 1 from progress_queue q where q.profile_id = ?1 "
    "and q.level = ?2 and q.sublevel = ?3 and q.stage = ?4) "
    "then stage_progress.latest_stars else excluded.latest_stars end, "
    "synced_latest_stars = excluded.synced_latest_stars, "
    "updated_at = excluded.updated_at";

// The catalogue's stage stars, all in one statement: ?3 is a JSON array of
// [level, sublevel, stage, stars].
constexpr std::string_view kUpsertCatalogueStars =
    "insert into stage_progress (profile_id, level, sublevel, stage, latest_stars, best_stars, "
    "synced_latest_stars, synced_best_stars, updated_at) "
    "select ?1, json_extract(value, '$[0]'), json_extract(value, '$[1]'), "
    "json_extract(value, '$[2]'), 0, json_extract(value, '$[3]'), 0, "
    "json_extract(value, '$[3]'), ?2 from json_each(?3) where true "
    "on conflict (profile_id, level, sublevel, stage) do update set "
    "best_stars = max(stage_progress.best_stars, excluded.best_stars), "
    "synced_best_stars = max(stage_progress.synced_best_stars, excluded.synced_best_stars), "
    "updated_at = excluded.updated_at";

constexpr std::string_view kSumBestStars =
    "select level, sublevel, sum(best_stars) from stage_progress where profile_id = ?1 "
    "group by level, sublevel";

constexpr std::string_view kSyncKey = "sync";
constexpr Millis kMaxRetryDelay = 3'600'000;
constexpr Millis kBaseRetryDelay = 5'000;

// The pull's body did not have the expected shape.
struct MalformedProgress : std::runtime_error {
    MalformedProgress() : std::runtime_error("malformed progress document") {}
};

int starsOf(const Json& entry, const char* name) {
    auto it = entry.find(name);
    if (it == entry.end() || it->is_null()) {
        return 0;
    }
    // A star count that is not a number, is negative or is past int is as
    // bad as a member of the wrong type.
    std::optional<int> stars = starCountOf(*it);
    if (!stars) {
        throw MalformedProgress();
    }
    return *stars;
}

// "stage1" is copy, "stage2" dictation, every other key cloze.
Stage stageOfWireKey(std::string_view key) {
    if (key == "stage1") {
        return Stage::Copy;
    }
    if (key == "stage2") {
        return Stage::Dictation;
    }
    return Stage::Cloze;
}

}  // namespace

Millis uploadRetryDelay(std::int64_t attempts) {
    if (attempts >= 10) {
        return kMaxRetryDelay;  // 2^10 × 5 s is already past the hour
    }
    Millis delay = kBaseRetryDelay << (attempts < 0 ? 0 : attempts);
    return delay < kMaxRetryDelay ? delay : kMaxRetryDelay;
}

void LocalStore::enqueueProgress(const ProgressRecord& record) {
    const std::string profile = currentProfileId();
    const std::string stage(stageName(record.stage));
    // A stored result that is not queued would never reach the service, so
    // both writes are one transaction.
    db_.transaction([&] {
        int best = record.bestStars;
        db_.select(kSelectBestStars, {profile, record.level, record.sublevel, stage},
                   [&](const SqlRow& row) {
                       // A stored value past int (a damaged row) is no best.
                       best = std::max(best, starCountOf(row.integer(0)).value_or(0));
                   });
        db_.execute(kUpsertLocalResult, {profile, record.level, record.sublevel, stage,
                                         record.stars, best, record.createdAt});
        faultPoint(kFaultProgressStored);
        db_.execute(kQueueResult, {record.id, profile, record.level, record.sublevel, stage,
                                   record.stars, best, record.createdAt});
    });
    // The upload goes on at the loop's pace; the result is stored already.
    loop_.post([this] { flushProgressQueue(); });
}

void LocalStore::flushProgressQueue(FlushDone done) {
    {
        std::lock_guard lock(flushMutex_);
        if (done) {
            flushWaiters_.push_back(std::move(done));
        }
        if (flushRunning_) {
            return;  // the running flush tells this caller when it ends
        }
        flushRunning_ = true;
    }
    struct Outcome {
        bool ok = true;
        std::vector<FlushDone> waiters;
    };
    auto outcome = std::make_shared<Outcome>();
    loop_.backgroundNetwork(
        [this, outcome] {
            try {
                runFlush();
            } catch (const std::exception&) {
                outcome->ok = false;  // the queue could not be read; rows stay
            }
            // The flush has ended here, not when the loop hears of it: a
            // caller from now on starts a new one.
            std::lock_guard lock(flushMutex_);
            flushRunning_ = false;
            outcome->waiters = std::exchange(flushWaiters_, {});
        },
        [outcome] {
            for (FlushDone& waiter : outcome->waiters) {
                waiter(outcome->ok);
            }
        });
}

void LocalStore::runFlush() {
    std::optional<std::string> key;
    try {
        key = readApiKey();
    } catch (const std::exception&) {
        return;  // a key that cannot be read uploads nothing, like no key
    }
    if (!key || key->empty()) {
        return;
    }
    const std::string profile = profileIdOfKey(*key);

    struct Row {
        std::string id, level, sublevel, stage;
        std::int64_t stars, bestStars, createdAt, attempts;
    };
    std::vector<Row> rows;
    db_.select(kSelectDueRows, {profile, clock_.nowMs(), kFlushBatchSize, kMaxRetryDelay},
               [&](const SqlRow& r) {
                   rows.push_back(Row{r.text(0), r.text(1), r.text(2), r.text(3), r.integer(4),
                                      r.integer(5), r.integer(6), r.integer(7)});
               });

    for (const Row& row : rows) {
        bool uploaded = false;
        try {
            std::optional<Stage> stage = stageFromName(row.stage);
            if (stage) {
                Json body{{"eventId", row.id},
                          {"level", row.level},
                          {"sublevel", row.sublevel},
                          {"stage", stageOrder(*stage)},
                          {"stars", row.stars},
                          {"bestStars", row.bestStars},
                          {"completedAt", isoUtcTime(row.createdAt)}};
                HttpResponse response = service_.postJson(kProgressPath, *key, body.dump());
                if (response.ok()) {
                    db_.execute(kMarkSynced, {profile, row.level, row.sublevel, row.stage,
                                              row.stars, row.bestStars});
                    db_.execute(kDeleteQueued, {row.id});
                    uploaded = true;
                }
            }
        } catch (const std::exception&) {
            // No response, or the local bookkeeping failed: retried later.
        }
        if (!uploaded && service_.requestsAbandoned()) {
            // Quitting, not a failure of the service: this row and the rest
            // stay as they are and go up at the next start.
            return;
        }
        if (!uploaded) {
            std::int64_t attempts = row.attempts + 1;
            db_.execute(kPostpone, {row.id, attempts, clock_.nowMs() + uploadRetryDelay(attempts)});
        }
    }

    updateSyncRecord([&](Json& record) { record["lastSyncAt"] = clock_.nowMs(); });
}

void LocalStore::updateSyncRecord(const std::function<void(Json&)>& change) {
    // One read-change-write at a time: a flush, a pull and a catalogue read
    // on other workers each keep what the others wrote.
    db_.transaction([&] {
        std::optional<Json> sync = readAppState(kSyncKey);
        Json record = sync && sync->is_object() ? *sync : Json::object();
        change(record);
        writeAppState(kSyncKey, record);
    });
}

void LocalStore::rememberTotalStars(std::int64_t total) {
    updateSyncRecord([&](Json& record) { record["totalStars"] = total; });
}

std::optional<ParsedProgress> parseProgress(std::string_view text) {
    Json doc = parseServiceJson(text);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    ParsedProgress parsed;
    try {
        auto progress = doc.find("progress");
        if (progress != doc.end() && !progress->is_null()) {
            if (!progress->is_object()) {
                return std::nullopt;
            }
            for (auto& [level, sublevels] : progress->items()) {
                if (!sublevels.is_object()) {
                    throw MalformedProgress();
                }
                for (auto& [sublevel, stages] : sublevels.items()) {
                    if (!stages.is_object()) {
                        throw MalformedProgress();
                    }
                    for (auto& [stageKey, entry] : stages.items()) {
                        if (!entry.is_object()) {
                            throw MalformedProgress();
                        }
                        parsed.stages.push_back({level, sublevel, stageOfWireKey(stageKey),
                                                 starsOf(entry, "stars"),
                                                 starsOf(entry, "best_stars")});
                    }
                }
            }
        }
    } catch (const MalformedProgress&) {
        return std::nullopt;
    }
    if (auto total = doc.find("totalStars"); total != doc.end()) {
        parsed.totalStars = starCountOf<std::int64_t>(*total).value_or(0);
    }
    return parsed;
}

std::optional<std::int64_t> LocalStore::pullProgress() {
    std::optional<std::string> key;
    try {
        key = readApiKey();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!key || key->empty()) {
        return std::nullopt;
    }
    try {
        HttpResponse response = service_.get(kProgressPath, *key, kMaxProgressBytes);
        if (!response.ok()) {
            return std::nullopt;
        }
        std::optional<ParsedProgress> parsed = parseProgress(response.body);
        if (!parsed) {
            return std::nullopt;
        }
        const std::string profile = profileIdOfKey(*key);
        const Millis now = clock_.nowMs();
        // All of the answer or none of it.
        db_.transaction([&] {
            for (const PulledStageStars& row : parsed->stages) {
                db_.execute(kUpsertPulled,
                            {profile, row.level, row.sublevel, std::string(stageName(row.stage)),
                             row.stars, row.bestStars, now});
            }
        });
        const std::int64_t totalStars = parsed->totalStars;
        updateSyncRecord([&](Json& record) {
            record["totalStars"] = totalStars;
            record["lastSyncAt"] = now;
        });
        return totalStars;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<CourseEntry> LocalStore::mergeCourseProgress(const std::vector<CourseEntry>& entries) {
    const std::string profile = currentProfileId();
    Json stageStars = Json::array();
    for (const CourseEntry& entry : entries) {
        if (!entry.stageBestStars) {
            continue;
        }
        for (Stage stage : kAllStages) {
            auto it = entry.stageBestStars->find(std::string(stageName(stage)));
            if (it != entry.stageBestStars->end() && it->second > 0) {
                stageStars.push_back(
                    Json::array({entry.level, entry.sublevel, stageName(stage), it->second}));
            }
        }
    }
    if (!stageStars.empty()) {
        db_.execute(kUpsertCatalogueStars, {profile, clock_.nowMs(), stageStars.dump()});
    }

    std::map<std::pair<std::string, std::string>, std::int64_t> localStars;
    db_.select(kSumBestStars, {profile}, [&](const SqlRow& row) {
        localStars[{row.text(0), row.text(1)}] = row.integer(2);
    });

    std::vector<CourseEntry> merged;
    merged.reserve(entries.size());
    std::map<std::string, int> previousStarsOfLevel;
    for (const CourseEntry& entry : entries) {
        CourseEntry out = entry;
        int stars = entry.stars.value_or(0);
        auto local = localStars.find({entry.level, entry.sublevel});
        if (local != localStars.end()) {
            // A sum past int (damaged rows) counts as no local stars.
            stars = std::max(stars, starCountOf(local->second).value_or(0));
        }
        auto previous = previousStarsOfLevel.find(entry.level);
        out.unlocked =
            entry.unlocked || previous == previousStarsOfLevel.end() || previous->second > 0;
        out.stars = stars;
        previousStarsOfLevel[entry.level] = stars;
        merged.push_back(std::move(out));
    }
    return merged;
}

struct BackgroundSync::State {
    Loop* loop = nullptr;
    TimerId timer = 0;
    bool stopped = false;
};

void BackgroundSync::stop() {
    if (state_) {
        state_->stopped = true;
        state_->loop->cancel(state_->timer);
        state_.reset();
    }
}

bool BackgroundSync::running() const {
    return state_ && !state_->stopped;
}

namespace {

void armBackgroundFlush(LocalStore& store, Loop& loop,
                        const std::weak_ptr<BackgroundSync::State>& weak);

}  // namespace

BackgroundSync LocalStore::startBackgroundSync() {
    loop_.backgroundNetwork(
        [this] {
            try {
                (void)pullProgress();
            } catch (const std::exception&) {
                // The flush goes ahead all the same.
            }
        },
        [this] { flushProgressQueue(); });
    BackgroundSync handle;
    handle.state_ = std::make_shared<BackgroundSync::State>();
    handle.state_->loop = &loop_;
    armBackgroundFlush(*this, loop_, handle.state_);
    return handle;
}

namespace {

void armBackgroundFlush(LocalStore& store, Loop& loop,
                        const std::weak_ptr<BackgroundSync::State>& weak) {
    auto state = weak.lock();
    if (!state || state->stopped) {
        return;
    }
    state->timer = loop.after(kBackgroundFlushPeriod, [&store, &loop, weak] {
        auto s = weak.lock();
        if (!s || s->stopped) {
            return;
        }
        store.flushProgressQueue();
        armBackgroundFlush(store, loop, weak);
    });
}

}  // namespace

}  // namespace praxilune
