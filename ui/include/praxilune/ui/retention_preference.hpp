// RetentionPreference: the desired retention of the 偏好 tab, behind two
// messages, in the same shape as the tab's other settings (a get and a set
// that answers the value now in force):
//   get_desired_retention            answers the stored value, 0.80 … 0.97
//                                    (0.9 until one is set)
//   set_desired_retention {value}    stores `value` (a number in 0.80 … 0.97,
//                                    kept to the hundredth) and answers the
//                                    stored value; an unusable value fails
//                                    with kBadRetention, nothing written
//
// The value lives in the database (review_settings.hpp): a review run reads
// it when it starts, and a value stored while a run is under way reaches the
// run through `changed` (the wiring makes it an event the bar hears), so
// every review graded after the change uses it; cards already scheduled
// keep their due time. Reads and writes run on the loop's local
// lane one after another in the order they were asked for, so a quick run of
// changes (arrow keys on the slider) ends with the last one stored, and a
// read never overtakes a write asked before it.
//
// Threading: loop thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/database.hpp"

namespace praxilune {

// The event, to every window, that carries a newly stored value (a number).
inline constexpr const char* kDesiredRetentionChangedEvent = "desired-retention-changed";

inline constexpr const char* kBadRetention =
    "invalid desired retention: expected a number from 0.80 to 0.97";

class RetentionPreference {
  public:
    // Told every value that a set stored, after it is stored.
    using Changed = std::function<void(double)>;

    RetentionPreference(Loop& loop, const Clock& clock, Database& db, Changed changed = {});
    ~RetentionPreference();
    RetentionPreference(const RetentionPreference&) = delete;
    RetentionPreference& operator=(const RetentionPreference&) = delete;

    static const std::vector<std::string>& messageNames();
    void handleMessage(std::string_view name, const Json& args, Responder reply);

    // The value last read or stored; nothing before the first answer.
    std::optional<double> current() const { return current_; }

  private:
    struct Request {
        std::optional<double> store;  // nothing: a read
        Responder reply;
    };
    void startNext();

    Loop& loop_;
    const Clock& clock_;
    Database& db_;
    Changed changed_;
    std::deque<Request> queue_;
    bool running_ = false;
    std::optional<double> current_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Adds both messages to the router; `preference` must outlive its use.
void registerRetentionMessages(MessageRouter& router, RetentionPreference& preference);

}  // namespace praxilune
