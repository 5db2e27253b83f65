// BarPreference: the 偏好 tab's choices of how the bar teaches, behind two
// messages in the shape of the tab's other settings:
//   get_bar_preferences              answers {"stayOnMiss", "translationInCopy",
//                                    "playbackRate", "playsOnArrival"}
//                                    (true, false, 1.0 and 1 until changed)
//   set_bar_preferences {stayOnMiss?, translationInCopy?, playbackRate?,
//                        playsOnArrival?}
//                                    stores the values given (booleans, a speed
//                                    of kPlaybackRates, plays 1 to 3) and
//                                    answers the preferences now in force;
//                                    anything else fails with
//                                    kBadBarPreferences, nothing written
// The values live in the database (bar_settings.hpp). After a change the
// bar is told at once: the event "bar-preferences" to the panel window with
// the preferences in force, which the panel controller hands to the bar's
// state machine. Reads and writes run on the local lane one after another in
// the order asked.
//
// Threading: loop thread only.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/bar_settings.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

inline constexpr const char* kBadBarPreferences =
    "invalid bar preferences: expected booleans stayOnMiss and translationInCopy, playbackRate "
    "1, 0.85 or 0.75, playsOnArrival 1 to 3";
inline constexpr const char* kBarPreferencesEvent = "bar-preferences";

class BarPreference {
  public:
    BarPreference(Loop& loop, const Clock& clock, Database& db, PageChannel& channel);
    ~BarPreference();
    BarPreference(const BarPreference&) = delete;
    BarPreference& operator=(const BarPreference&) = delete;

    static const std::vector<std::string>& messageNames();
    void handleMessage(std::string_view name, const Json& args, Responder reply);

  private:
    struct Request {
        std::optional<BarPreferencesPatch> store;  // nothing: a read
        Responder reply;
    };
    void startNext();

    Loop& loop_;
    const Clock& clock_;
    Database& db_;
    PageChannel& channel_;
    std::deque<Request> queue_;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void registerBarPreferenceMessages(MessageRouter& router, BarPreference& preference);

}  // namespace praxilune
