#include "caret_control.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "guarded.hpp"

namespace praxilune {

namespace {

// Starts the focused field's caret again where it is, so that it shows
// under the new blink time (WebKit keeps the caret in whatever half of a
// blink it was when the time changed, until the caret moves or the field
// takes the focus again). The caret moves one place and back; in an empty
// field, where it cannot move, the field gives the focus up and takes it
// again once a frame has been drawn without it (taken back sooner, WebKit
// sees no change). The pages listen to neither, and a focus taken
// elsewhere meanwhile is left alone.
constexpr const char* kRestartCaretScript = R"JS((() => {
  const field = document.activeElement;
  if (!field || typeof field.setSelectionRange !== "function" ||
      typeof field.selectionStart !== "number") {
    return;
  }
  const start = field.selectionStart;
  const end = field.selectionEnd;
  const direction = field.selectionDirection || "none";
  if (field.value.length > 0) {
    const other = start > 0 ? start - 1 : 1;
    field.setSelectionRange(other, other);
    field.setSelectionRange(start, end, direction);
    return;
  }
  field.blur();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (field.isConnected &&
        (document.activeElement === document.body || document.activeElement === null)) {
      field.focus({ preventScroll: true });
    }
  }));
})();)JS";
constexpr guint kCaretRestartDelayMs = 250;

// The desktop's caret settings as GTK has them (from XSETTINGS or its
// defaults), never our own overrides.
CaretBlink desktopCaret() {
    GtkSettings* settings = gtk_settings_get_default();
    gtk_settings_reset_property(settings, "gtk-cursor-blink");
    gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
    gboolean blink = TRUE;
    gint time = 1200;
    gint timeout = 10;
    g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &time,
                 "gtk-cursor-blink-timeout", &timeout, nullptr);
    return CaretBlink{blink != FALSE, time, timeout};
}

std::int64_t nowMs() {
    return g_get_monotonic_time() / 1000;
}

}  // namespace

CaretControl::CaretControl(RunInShownPages run)
    : run_(std::move(run)), rest_(desktopCaret(), nowMs()) {
    if (rest_.resting()) {
        apply();  // a desktop without blinking: the still caret
    }
    arm();
}

CaretControl::~CaretControl() {
    for (guint source : {timer_, restart_}) {
        if (source != 0) {
            g_source_remove(source);
        }
    }
}

void CaretControl::input() {
    if (rest_.input(nowMs())) {
        apply();
    }
    arm();
}

// Gives GTK (and through it WebKit's web process) the blinking the caret is
// to have now.
void CaretControl::apply() {
    GtkSettings* settings = gtk_settings_get_default();
    if (rest_.resting()) {
        const CaretBlink engine = rest_.engine();
        g_object_set(settings, "gtk-cursor-blink", engine.blink, "gtk-cursor-blink-time",
                     engine.timeMs, nullptr);
        // The web process hears of the new blink time on its own way; the
        // caret is started again once it has.
        if (restart_ == 0) {
            restartsLeft_ = 1;
            restart_ = g_timeout_add(kCaretRestartDelayMs, onRestart, this);
        }
    } else {
        gtk_settings_reset_property(settings, "gtk-cursor-blink");
        gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
    }
}

void CaretControl::arm() {
    const std::optional<std::int64_t> due = rest_.due();
    if (timer_ != 0 || !due) {
        return;
    }
    const auto wait = static_cast<guint>(std::max<std::int64_t>(0, *due - nowMs()));
    timer_ = g_timeout_add(wait, onTimer, this);
}

gboolean CaretControl::onTimer(gpointer data) {
    auto* self = static_cast<CaretControl*>(data);
    self->timer_ = 0;
    guarded("resting the caret", [&] {
        if (self->rest_.check(nowMs())) {
            self->apply();
        }
        self->arm();
    });
    return G_SOURCE_REMOVE;
}

gboolean CaretControl::onRestart(gpointer data) {
    auto* self = static_cast<CaretControl*>(data);
    self->restart_ = 0;
    guarded("restarting the caret", [&] {
        if (!self->rest_.resting()) {
            return;
        }
        // Once more a little later, in case the web process took longer to
        // hear of the blink time.
        if (self->restartsLeft_ > 0) {
            --self->restartsLeft_;
            self->restart_ = g_timeout_add(kCaretRestartDelayMs * 4, onRestart, self);
        }
        self->run_(kRestartCaretScript);
    });
    return G_SOURCE_REMOVE;
}

}  // namespace praxilune
