// The pages' text caret on the desktop: applies what CaretRest (the pure
// rule, caret_rest.hpp) says to GTK's settings, which WebKit passes on to
// its web process, keeps the timer that lets the caret rest, and starts the
// focused field's caret again once it rests so that it rests visible.
#pragma once

#include <glib.h>

#include <functional>

#include "praxilune/host/gtk/caret_rest.hpp"

namespace praxilune {

class CaretControl {
  public:
    // Runs a script in every shown page whose document has loaded.
    using RunInShownPages = std::function<void(const char* script)>;

    // Reads the desktop's caret settings; a desktop without blinking gets
    // the still caret at once.
    explicit CaretControl(RunInShownPages run);
    ~CaretControl();
    CaretControl(const CaretControl&) = delete;
    CaretControl& operator=(const CaretControl&) = delete;

    // A key or a button went to a page: the caret blinks again, and rests
    // after the timeout from this input.
    void input();

  private:
    void apply();
    void arm();
    static gboolean onTimer(gpointer data);
    static gboolean onRestart(gpointer data);

    RunInShownPages run_;
    CaretRest rest_;
    guint timer_ = 0;
    guint restart_ = 0;
    int restartsLeft_ = 0;
};

}  // namespace praxilune
