// When the pages' text caret may stop blinking. WebKitGTK blinks the caret
// of a focused field for as long as the field has the focus, and with
// software rendering every blink repaints the view in the web process and
// the app (about 2 % of a core for the bar's answer field). GTK's own
// entries stop after gtk-cursor-blink-timeout seconds without input; this
// gives the pages the same rule. The caret rests by an endless blink time
// (blinking on, an interval of weeks), not by turning blinking off: WebKit
// then repaints the caret at every frame. A desktop that asks for no
// blinking gets the resting caret from the start.
//
// Pure: the shell feeds it the desktop's settings, its input and its timer
// (monotonic milliseconds) and applies what it says to GTK's settings, which
// WebKit passes on to its web process.
#pragma once

#include <cstdint>
#include <optional>

namespace praxilune {

struct CaretBlink {
    bool blink = true;
    int timeMs = 1200;        // a whole on-off cycle (gtk-cursor-blink-time)
    int timeoutSeconds = 10;  // gtk-cursor-blink-timeout
    bool operator==(const CaretBlink&) const = default;
};

// The blink time that stands for "never": the longest GTK accepts.
inline constexpr int kRestingBlinkTimeMs = 2147483647;

class CaretRest {
  public:
    // `desktop` is what the desktop asks for; `nowMs` the start.
    CaretRest(CaretBlink desktop, std::int64_t nowMs);

    // A key or button went to a page: blinking resumes with the desktop's
    // settings. Returns true when the settings given to the engine change.
    bool input(std::int64_t nowMs);

    // When the shell's timer should look again (nullopt: no timer needed,
    // the caret rests until the next input).
    std::optional<std::int64_t> due() const;

    // The timer fired: returns true when the caret comes to rest now (the
    // settings change and the focused field's caret is to be restarted so
    // it rests in its visible phase).
    bool check(std::int64_t nowMs);

    bool resting() const { return resting_; }

    // What the engine is to use now.
    CaretBlink engine() const;

  private:
    CaretBlink desktop_;
    std::int64_t lastInputMs_;
    bool resting_;
};

}  // namespace praxilune
