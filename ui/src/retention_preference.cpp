/*
 * Answers the page's two desired-retention messages, one request at a time. handleMessage refuses
 * bad input at once and queues the rest, and startNext takes the front request to the local lane,
 * where it is saved or loaded. The reply comes back on the loop, and then the next request starts.
 * running_ is true while a request is in flight, so a message that arrives meanwhile only joins
 * the queue. A value that was read or written is kept in current_, and only a set passes it on to
 * changed_.
 */
#include "praxilune/ui/retention_preference.hpp"

#include <utility>

#include "background_work.hpp"
#include "praxilune/store/review_settings.hpp"

namespace praxilune {

RetentionPreference::RetentionPreference(Loop& loop, const Clock& clock, Database& db,
                                         Changed changed)
    : loop_(loop), clock_(clock), db_(db), changed_(std::move(changed)) {}

RetentionPreference::~RetentionPreference() {
    alive_.reset();
}

const std::vector<std::string>& RetentionPreference::messageNames() {
    static const std::vector<std::string> names = {"get_desired_retention",
                                                   "set_desired_retention"};
    return names;
}

void RetentionPreference::handleMessage(std::string_view name, const Json& args, Responder reply) {
    // Every request answers through this one reply, even one refused before it is queued.
    Request request{std::nullopt, std::move(reply)};
    if (name == "set_desired_retention") {
        // Missing or non-object args give a null Json, which fails is_number and is refused with
        // kBadRetention.
        const Json value = args.is_object() ? args.value("value", Json()) : Json();
        // A boolean is no number here, though the JSON library would read one.
        if (!value.is_number() || !isDesiredRetentionInRange(value.get<double>())) {
            request.reply(Reply::failure(kBadRetention));
            return;
        }
        // Only a set carries a value; a get leaves store empty, and startNext reads that as a
        // load.
        request.store = value.get<double>();
    } else if (name != "get_desired_retention") {
        request.reply(Reply::failure("unknown message: " + std::string(name)));
        return;
    }
    // Requests run in arrival order, so a get sent after a set reads what the set wrote.
    queue_.push_back(std::move(request));
    if (!running_) {
        startNext();
    }
}

void RetentionPreference::startNext() {
    if (queue_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    const std::optional<double> value = request.store;
    // The time is read on the loop before the work leaves it, and it is saved with the value.
    const Millis now = clock_.nowMs();
    Database& db = db_;
    runInBackground<double>(
        loop_, Lane::Local, alive_,
        [&db, value, now] {
            return value ? saveDesiredRetention(db, *value, now) : loadDesiredRetention(db);
        },
        [this, reply = request.reply, wrote = value.has_value()](std::optional<double> stored,
                                                                 std::string error) {
            if (stored) {
                current_ = *stored;
                if (wrote && changed_) {
                    changed_(*stored);
                }
                reply(Reply::value(*stored));
            } else {
                // A failed save or load passes its error on and leaves current_ unchanged.
                reply(Reply::failure(std::move(error)));
            }
            // The next request starts after a failure too, so one failure never stalls the queue.
            startNext();
        });
}

void registerRetentionMessages(MessageRouter& router, RetentionPreference& preference) {
    for (const std::string& name : RetentionPreference::messageNames()) {
        router.add(name, [&preference, name](const Json& args, Responder reply) {
            preference.handleMessage(name, args, std::move(reply));
        });
    }
}

}  // namespace praxilune
