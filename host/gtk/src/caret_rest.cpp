#include "praxilune/host/gtk/caret_rest.hpp"

namespace praxilune {

namespace {
// A timeout of 0 or less would rest at once after every key: GTK reads a
// timeout as at least one second as well.
std::int64_t timeoutMs(const CaretBlink& blink) {
    return static_cast<std::int64_t>(blink.timeoutSeconds > 0 ? blink.timeoutSeconds : 1) * 1000;
}
}  // namespace

CaretRest::CaretRest(CaretBlink desktop, std::int64_t nowMs)
    : desktop_(desktop), lastInputMs_(nowMs), resting_(!desktop.blink) {}

bool CaretRest::input(std::int64_t nowMs) {
    lastInputMs_ = nowMs;
    if (!resting_ || !desktop_.blink) {
        return false;
    }
    resting_ = false;
    return true;
}

std::optional<std::int64_t> CaretRest::due() const {
    if (resting_) {
        return std::nullopt;
    }
    return lastInputMs_ + timeoutMs(desktop_);
}

bool CaretRest::check(std::int64_t nowMs) {
    if (resting_ || nowMs < lastInputMs_ + timeoutMs(desktop_)) {
        return false;
    }
    resting_ = true;
    return true;
}

CaretBlink CaretRest::engine() const {
    if (!resting_) {
        return desktop_;
    }
    return CaretBlink{true, kRestingBlinkTimeMs, desktop_.timeoutSeconds};
}

}  // namespace praxilune
