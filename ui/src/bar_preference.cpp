/*
 * Serves the page's two bar-preference messages. A get reads the stored preferences; a set first
 * checks its arguments, turns them into a patch, saves it, and answers with what was stored.
 * Requests are queued and run one at a time on the local lane. Each finishing callback replies on
 * the loop thread and then starts the next request, so a read never overtakes an earlier write. A
 * successful set also pushes the new preferences to the panel window.
 */
#include "praxilune/ui/bar_preference.hpp"

#include <cstdint>
#include <utility>

#include "background_work.hpp"
#include "praxilune/ui/panel_controller.hpp"

namespace praxilune {

BarPreference::BarPreference(Loop& loop, const Clock& clock, Database& db, PageChannel& channel)
    : loop_(loop), clock_(clock), db_(db), channel_(channel) {}

BarPreference::~BarPreference() {
    // Expiring alive_ here makes runInBackground drop the finishing callback of any work still
    // out, since that callback captures this.
    alive_.reset();
}

const std::vector<std::string>& BarPreference::messageNames() {
    static const std::vector<std::string> names = {"get_bar_preferences", "set_bar_preferences"};
    return names;
}

void BarPreference::handleMessage(std::string_view name, const Json& args, Responder reply) {
    Request request{std::nullopt, std::move(reply)};
    if (name == "set_bar_preferences") {
        if (!args.is_object()) {
            request.reply(Reply::failure(kBadBarPreferences));
            return;
        }
        BarPreferencesPatch patch;
        // Each valid member present sets this. A set naming none of the four members, such as
        // {"foo": 1}, is refused rather than saving an empty patch.
        bool any = false;
        for (auto [member, slot] :
             {std::pair{kStayOnMissMember, &patch.stayOnMiss},
              std::pair{kTranslationInCopyMember, &patch.translationInCopy}}) {
            auto it = args.find(std::string(member));
            if (it == args.end()) {
                continue;
            }
            if (!it->is_boolean()) {
                request.reply(Reply::failure(kBadBarPreferences));
                return;
            }
            *slot = it->get<bool>();
            any = true;
        }
        if (auto it = args.find(std::string(kPlaybackRateMember)); it != args.end()) {
            if (!it->is_number() || !isPlaybackRate(it->get<double>())) {
                request.reply(Reply::failure(kBadBarPreferences));
                return;
            }
            patch.playbackRate = it->get<double>();
            any = true;
        }
        if (auto it = args.find(std::string(kPlaysOnArrivalMember)); it != args.end()) {
            // Only whole numbers from 1 to kMaxPlaysOnArrival pass: 0 fails the lower bound and
            // 2.5 fails is_number_integer.
            if (!it->is_number_integer() || it->get<std::int64_t>() < 1 ||
                it->get<std::int64_t>() > kMaxPlaysOnArrival) {
                request.reply(Reply::failure(kBadBarPreferences));
                return;
            }
            patch.playsOnArrival = static_cast<int>(it->get<std::int64_t>());
            any = true;
        }
        if (!any) {
            request.reply(Reply::failure(kBadBarPreferences));
            return;
        }
        request.store = patch;
    } else if (name != "get_bar_preferences") {
        request.reply(Reply::failure("unknown message: " + std::string(name)));
        return;
    }
    // A get reaches here with store left empty, and startNext reads that as a load.
    queue_.push_back(std::move(request));
    // While a request's work is out, running_ stays true and a new request waits behind it in
    // arrival order.
    if (!running_) {
        startNext();
    }
}

void BarPreference::startNext() {
    if (queue_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    const std::optional<BarPreferencesPatch> patch = request.store;
    const Millis now = clock_.nowMs();
    Database& db = db_;
    // The patch and the time are captured by value, so the worker never touches the queued
    // request.
    runInBackground<BarPreferences>(
        loop_, Lane::Local, alive_,
        [&db, patch, now] {
            return patch ? saveBarPreferences(db, *patch, now) : loadBarPreferences(db);
        },
        [this, reply = request.reply, changed = patch.has_value()](
            std::optional<BarPreferences> stored, std::string error) {
            if (stored) {
                const Json value = barPreferencesJson(*stored);
                if (changed) {
                    // The bar follows at once, not at its next showing.
                    channel_.emitToPage(kBarPreferencesEvent, kPanelWindow, value);
                }
                reply(Reply::value(value));
            } else {
                reply(Reply::failure(std::move(error)));
            }
            // This runs after a failure too, so one failed save does not stall the requests queued
            // behind it.
            startNext();
        });
}

// Each handler captures its own name so handleMessage can tell the two messages apart; preference
// must outlive the router's handlers.
void registerBarPreferenceMessages(MessageRouter& router, BarPreference& preference) {
    for (const std::string& name : BarPreference::messageNames()) {
        router.add(name, [&preference, name](const Json& args, Responder reply) {
            preference.handleMessage(name, args, std::move(reply));
        });
    }
}

}  // namespace praxilune
