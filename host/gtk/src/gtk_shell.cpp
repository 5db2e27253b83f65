#include "praxilune/host/gtk/gtk_shell.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib names its status type with a macro that would hide the host's Status.
#undef Status

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "caret_control.hpp"
#include "embedded_pages.hpp"
#include "file_dialogs.hpp"
#include "guarded.hpp"
#include "praxilune/host/gtk/bridge_trace.hpp"
#include "praxilune/host/gtk/geometry.hpp"
#include "praxilune/host/gtk/startup_trace.hpp"
#include "praxilune/host/gtk/x11_keys.hpp"

namespace praxilune {
namespace {

constexpr const char* kPageHost = "app";
constexpr const char* kBridgeHandler = "praxilune";
// A page asks to move its window: the mouse went down on a drag region.
constexpr const char* kDragHandler = "praxiluneDrag";
constexpr const char* kIconFileName = "praxilune-tray.png";
constexpr const char* kPageNotFound = "not found in the app's pages: ";
constexpr const char* kMalformedMessage = "malformed bridge message";
// The pages load nothing from outside the bundle: scripts, styles, images
// and fonts from the app's own scheme only, no plug-ins, no framing, and no
// network connections of any kind.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src praxilune:; style-src praxilune:; "
    "img-src praxilune: data:; font-src praxilune:; media-src praxilune: blob:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// Where no compositor runs the panel cannot be see-through; this colour
// (the page's own panel colour) stands in for black.
constexpr GdkRGBA kOpaquePanel{0.118, 0.129, 0.165, 1.0};

// Defines the page's event channel before any page script runs: events
// arriving before the page listens are kept and handed over in order.
constexpr const char* kChannelScript = R"JS((function () {
  const queued = [];
  const listeners = new Set();
  const label = new URLSearchParams(window.location.search).get("window") || "main";
  Object.defineProperty(window, "__praxilune", {
    value: Object.freeze({
      label: label,
      deliver(message) {
        if (listeners.size === 0) { queued.push(message); return; }
        for (const listener of listeners) { listener(message); }
      },
      listen(listener) {
        listeners.add(listener);
        while (queued.length > 0) { listener(queued.shift()); }
      },
    }),
  });
})();)JS";

// With the start-up trace on: the page reports when the first frame the
// controller sent has been drawn. The callback of the next animation frame
// runs before that frame is painted; a task queued from it runs after.
constexpr const char* kStartupHandler = "praxiluneStartup";
std::string drawnReport(std::string_view what) {
    return "requestAnimationFrame(() => setTimeout(() => "
           "window.webkit.messageHandlers.praxiluneStartup.postMessage('" +
           std::string(what) + "')));";
}

// The keystroke latency probe the panel page looks for, defined before the
// page runs, with a reporter that writes new samples to the console once a
// second (the console goes to standard output while the probe is on).
constexpr const char* kLatencyProbeScript = R"JS((function (emptyHandler) {
  if (window.__praxilune.label !== "main") { return; }
  // Only keystrokes typed into a field count (the menus' keys before a
  // lesson are not the typing being measured); for the floor, frames stop
  // being drawn from the first such keystroke on, so the way to the lesson
  // is still drawn.
  const probe = { samples: [], emptyHandler: false };
  const keep = probe.samples.push.bind(probe.samples);
  probe.samples.push = (sample) => {
    const typing = document.activeElement instanceof HTMLInputElement;
    if (typing && emptyHandler) { probe.emptyHandler = true; }
    return typing ? keep(sample) : probe.samples.length;
  };
  window.__praxiluneLatency = probe;
  let reported = 0;
  setInterval(() => {
    if (probe.samples.length > reported) {
      console.log("praxilune-latency " + JSON.stringify(probe.samples.slice(reported)));
      reported = probe.samples.length;
    }
  }, 1000);
}))JS";

std::string mimeTypeOf(std::string_view path) {
    auto ends = [path](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html"))
        return "text/html";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    if (ends(".json"))
        return "application/json";
    if (ends(".woff2"))
        return "font/woff2";
    return "application/octet-stream";
}

bool traceBridge() {
    const char* value = std::getenv(kBridgeTraceVariable);
    return value != nullptr && std::string_view(value) == "1";
}

// The application icon: a night-blue rounded square with a pale crescent
// moon and a text caret, drawn once at start-up.
GdkPixbuf* drawAppIcon() {
    constexpr int kSize = 512;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    const double r = 96;
    cairo_new_sub_path(cr);
    cairo_arc(cr, kSize - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, kSize - r, kSize - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, kSize - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.12, 0.16, 0.36);
    cairo_fill(cr);
    // Crescent: a full disc, then a disc of the background colour over it.
    cairo_arc(cr, 190, 246, 142, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.98, 0.86, 0.45);
    cairo_fill(cr);
    cairo_arc(cr, 252, 166, 128, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.12, 0.16, 0.36);
    cairo_fill(cr);
    // Caret of the typing bar, apart from the crescent's tip.
    cairo_rectangle(cr, 384, 256, 32, 160);
    cairo_set_source_rgb(cr, 0.95, 0.96, 1.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// One thing for a page: an event's JSON text, or a script of the start-up
// trace.
struct Delivery {
    enum class Kind { Event, Script } kind;
    std::string text;
};

// Every event reaches a page through this one function, called with the
// event's JSON text as its argument: the engine compiles it once. (A script
// of its own per event, the event spliced into its text, was parsed and
// compiled anew for each one, and the web process kept growing with the
// typing: docs/performance.md, "A day of practice".)
constexpr const char* kDeliverFunction =
    "if (window.__praxilune) { window.__praxilune.deliver(JSON.parse(message)); }";

struct HotKeyGrab {
    HotKey key;
    unsigned keycode = 0;
    unsigned mask = 0;
    bool pressed = false;
};

}  // namespace

struct GtkShell::Impl {
    struct Window {
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        bool loaded = false;
        // What waits for the page to load: events (their JSON text) and,
        // with the start-up trace, the scripts that report a drawn frame.
        std::vector<Delivery> pending;
        std::string uri;
        // A page loaded when its window is first shown, not at start: until
        // then the events for it are dropped (the page asks for the whole
        // state when it mounts). Once loaded it stays: dropping it again on
        // hiding gave no memory back (the web process keeps what it freed)
        // and made every reopening wait 0.3-0.5 s for the page.
        bool onlyWhileShown = false;
        bool dropped = false;  // not loaded (yet)
        // With the start-up trace on: when the page was asked for again, so
        // its first state drawn afterwards can be timed.
        std::optional<std::int64_t> reloadedAt;
        std::optional<PhysicalSize> requestedSize;
        // The size last asked for, kept after the window manager's answer,
        // and how often it was asked for again since (see
        // reassertAskedSize).
        std::optional<PhysicalSize> askedSize;
        int reasserts = 0;
        std::optional<PhysicalPosition> requestedPosition;
        std::optional<PhysicalPosition> lastPosition;
        // Where the window belongs: the place the app last gave it
        // (setPosition) or the learner last moved it to. GTK 3 keeps no
        // place for a hidden window, so the window manager places it anew
        // on every show; the shell puts it back here instead.
        std::optional<PhysicalPosition> place;
        // From a show until the window stands at `place` (or the window
        // manager has refused it a few times, or the learner starts a drag):
        // the positions reported meanwhile are the window manager's, not
        // moves of the learner's.
        bool placing = false;
        int placingTries = 0;
        std::int64_t placingSince = 0;
        // Set once the window is the floating panel; applied again on every
        // show.
        std::optional<FloatingPanelConfiguration> floating;
        Impl* impl = nullptr;
    };

    GtkShellOptions options;
    GMainLoop* mainLoop = nullptr;
    int exitCode = 0;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    const MessageRouter* router = nullptr;
    bool consoleToOutput = false;
    std::function<void(PhysicalPosition)> onPanelMoved;
    HotKeyHandler onHotKey;
    std::vector<HotKeyGrab> grabs;
    // While another mechanism holds the shortcuts the keys are kept here but
    // not grabbed on the server.
    bool grabsSuspended = false;
    bool filterInstalled = false;
    CloseRequestHandler onClose;
    MenuHandler onMenu;
    TrayIconHandler onIcon;
    AppIndicator* indicator = nullptr;
    // The legacy tray icon, used where no StatusNotifier host runs.
    GtkStatusIcon* statusIcon = nullptr;
    GtkWidget* menu = nullptr;
    std::string iconPath;
    // kIconName when the icon theme has the installed icon, else empty (the
    // drawn icon at iconPath is used).
    std::string iconName;
    // An install's own icon folder (PREFIX/share/icons), when it exists.
    std::string iconThemePath;
    bool trace = traceBridge();
    // The pages' caret, left to rest after the desktop's blink timeout.
    std::optional<CaretControl> caret;

    // The start-up trace asks the page to report the first controller frame
    // drawn in the panel; once.
    bool firstFrameAsked = !startup::tracing();

    Window* find(std::string_view label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    Display* xDisplay() const { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

    static void serve(WebKitURISchemeRequest* request, gpointer) {
        guarded("serving a page", [&] {
            std::string path = webkit_uri_scheme_request_get_path(request);
            while (!path.empty() && path.front() == '/') {
                path.erase(0, 1);
            }
            if (path.empty()) {
                path = "index.html";
            }
            const EmbeddedPage* page = findEmbeddedPage(path);
            if (page == nullptr) {
                GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s%s", kPageNotFound,
                                            path.c_str());
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            GInputStream* stream =
                g_memory_input_stream_new_from_data(page->data, page->size, nullptr);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(page->size));
            const std::string mime = mimeTypeOf(path);
            webkit_uri_scheme_response_set_content_type(response, mime.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
            soup_message_headers_append(headers, "Content-Type", mime.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
        });
    }

    // A page's `invoke`: the message is the JSON text {"name": ..., "args": ...};
    // the answer is the result's JSON text, or a rejection with the error text.
    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        guarded("handling a page message", [&] {
            char* text = jsc_value_to_string(value);
            Json message = Json::parse(text ? text : "", nullptr, false);
            g_free(text);
            if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
                webkit_script_message_reply_return_error_message(reply, kMalformedMessage);
                return;
            }
            const std::string name = message["name"].get<std::string>();
            const Json args = message.value("args", Json(nullptr));
            startup::mark("message-" + name);
            if (self->router == nullptr) {
                webkit_script_message_reply_return_error_message(
                    reply, (std::string(kUnknownMessagePrefix) + name).c_str());
                return;
            }
            JSCContext* context = jsc_value_get_context(value);
            g_object_ref(context);
            webkit_script_message_reply_ref(reply);
            const MessageRouter* traced = self->trace ? self->router : nullptr;
            Responder responder([reply, context, name, traced](Reply answer) {
                if (traced != nullptr) {
                    std::cerr << bridge::traceLine(*traced, name, answer) << '\n';
                }
                if (answer.isOk()) {
                    const std::string json =
                        answer.ok->dump(-1, ' ', true, Json::error_handler_t::replace);
                    JSCValue* result = jsc_value_new_string(context, json.c_str());
                    webkit_script_message_reply_return_value(reply, result);
                    g_object_unref(result);
                } else {
                    webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
            self->router->route(name, args, responder);
        });
        return TRUE;
    }

    // A press on a page's drag region: the window follows the pointer until
    // the button is released (the window manager moves it, or GTK itself
    // where none supports that). The message names the page's window; it
    // arrives after the press, so a button already released starts nothing.
    static void onDragMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
        auto* self = static_cast<Impl*>(data);
        guarded("starting a window drag", [&] {
            char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
            const std::string label = text ? text : "";
            g_free(text);
            Window* window = self->find(label);
            if (window == nullptr || !gtk_widget_get_visible(window->window)) {
                return;
            }
            GdkWindow* surface = gtk_widget_get_window(window->window);
            GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer == nullptr) {
                return;
            }
            GdkModifierType state{};
            gdk_device_get_state(pointer, surface, nullptr, &state);
            if ((state & GDK_BUTTON1_MASK) == 0) {
                return;
            }
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (self->trace) {
                std::cerr << "bridge: drag " << label << '\n';
            }
            // From here the positions are the learner's.
            window->placing = false;
            gtk_window_begin_move_drag(GTK_WINDOW(window->window), 1, x, y, GDK_CURRENT_TIME);
        });
    }

    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        guarded("page loading", [&] {
            if (event == WEBKIT_LOAD_STARTED) {
                window->loaded = false;
            } else if (event == WEBKIT_LOAD_COMMITTED) {
                startup::mark("page-committed-" + window->label);
            } else if (event == WEBKIT_LOAD_FINISHED) {
                startup::mark("page-loaded-" + window->label);
                window->loaded = true;
                std::vector<Delivery> pending;
                pending.swap(window->pending);
                for (const Delivery& delivery : pending) {
                    window->impl->send(*window, delivery);
                }
            }
        });
    }

    // Keeps the views on the bundle: any navigation elsewhere is refused.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
        gboolean handled = FALSE;
        guarded("navigation policy", [&] {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                return;
            }
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string prefix = std::string(kPageScheme) + "://" + kPageHost + "/";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
                !std::string_view(uri).starts_with(prefix)) {
                webkit_policy_decision_ignore(decision);
                handled = TRUE;
            }
        });
        return handled;
    }

    static void onStartupMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
        auto* self = static_cast<Impl*>(data);
        guarded("start-up trace", [&] {
            char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
            const std::string label = text ? text : "";
            g_free(text);
            if (label == "first-frame") {
                startup::mark(label);
                return;
            }
            // A page loaded again on show: from the show to its first state
            // drawn.
            Window* window = self->find(label);
            if (window != nullptr && window->reloadedAt) {
                const std::int64_t micros = g_get_monotonic_time() - *window->reloadedAt;
                window->reloadedAt.reset();
                std::cerr << "startup: " << label << "-page-drawn-after-show " << micros / 1000
                          << " ms" << std::endl;
            }
        });
    }

    // A key or a button in a page: the caret blinks again, and rests after
    // the timeout from this input.
    static gboolean onPageInput(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        guarded("caret input", [&] { self->caret->input(); });
        return FALSE;
    }

    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<Window*>(data);
        guarded("closing a window", [&] {
            Impl* self = window->impl;
            if (self->onClose && self->onClose(window->label)) {
                return;
            }
            // The windows live as long as the app: closing one only hides it.
            gtk_widget_hide(window->window);
        });
        return TRUE;
    }

    // Defined with the floating states below.
    static gboolean onMapped(GtkWidget*, GdkEvent*, gpointer data);

    // A window of a fixed size that the window manager configures at
    // another size than the one last asked for is asked again, directly
    // and with its size hints, up to kMaxReasserts times per size asked
    // for. GTK loses a size asked for while the window manager is busy: a
    // height asked for as the bar hid came back as the height before it
    // (the late answer taken for the size, and the fixed-size hints left
    // at it), and one asked for right after a show was never sent. Asking
    // GTK again does nothing, as it has sent that size already.
    static constexpr int kMaxReasserts = 3;

    static void reassertAskedSize(Window& window, int width, int height) {
        GdkWindow* gdkWindow = gtk_widget_get_window(window.window);
        if (!window.askedSize || gdkWindow == nullptr) {
            return;
        }
        const geometry::LogicalRect asked =
            geometry::toLogical({}, *window.askedSize, window.impl->scale(window));
        if ((asked.width == width && asked.height == height) || window.reasserts >= kMaxReasserts ||
            gtk_window_get_resizable(GTK_WINDOW(window.window))) {
            return;
        }
        ++window.reasserts;
        GdkGeometry hints{};
        hints.min_width = hints.max_width = std::max(1, asked.width);
        hints.min_height = hints.max_height = std::max(1, asked.height);
        gdk_window_set_geometry_hints(
            gdkWindow, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        gdk_window_resize(gdkWindow, hints.min_width, hints.min_height);
    }

    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* window = static_cast<Window*>(data);
        guarded("window configured", [&] {
            window->requestedSize.reset();
            reassertAskedSize(*window, event->width, event->height);
            window->requestedPosition.reset();
            Impl* self = window->impl;
            if (window->label != "main" || !self->onPanelMoved) {
                return;
            }
            Result<PhysicalPosition> position = self->position(*window);
            if (!position) {
                return;
            }
            if (window->placing && self->stillPlacing(*window, *position)) {
                return;
            }
            if (window->lastPosition != *position) {
                const bool first = !window->lastPosition.has_value();
                window->lastPosition = *position;
                if (!first) {
                    window->place = *position;
                    self->onPanelMoved(*position);
                }
            }
        });
        return FALSE;
    }

    // A position reported while the window is being placed after a show:
    // where the window manager put it. Until it stands at its place the
    // window is moved there again (a few times: a manager that insists
    // wins), and none of these positions is a move of the learner's.
    // Gives whether the window is still being placed.
    static constexpr int kPlacingTries = 3;
    static constexpr std::int64_t kPlacingMicros = 3'000'000;
    bool stillPlacing(Window& window, PhysicalPosition position) {
        const bool inTime = g_get_monotonic_time() - window.placingSince < kPlacingMicros;
        if (window.place && position != *window.place && inTime &&
            window.placingTries < kPlacingTries) {
            ++window.placingTries;
            moveTo(window, *window.place);
            return true;
        }
        window.placing = false;
        window.lastPosition = position;
        return false;
    }

    void moveTo(Window& window, PhysicalPosition position) {
        const geometry::LogicalRect logical = geometry::toLogical(position, {}, scale(window));
        gtk_window_move(GTK_WINDOW(window.window), logical.x, logical.y);
        window.requestedPosition = position;
    }

    static gboolean clearBackground(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        return FALSE;
    }

    static GdkFilterReturn filterKeys(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GdkFilterReturn result = GDK_FILTER_CONTINUE;
        guarded("global shortcut", [&] {
            auto* event = static_cast<XEvent*>(xevent);
            if (event->type != KeyPress && event->type != KeyRelease) {
                return;
            }
            const unsigned mask = event->xkey.state & x11::kRelevantModifiers;
            if (self->trace) {
                std::cerr << "hotkey: " << (event->type == KeyPress ? "press" : "release")
                          << " keycode " << event->xkey.keycode << " mask " << mask << '\n';
            }
            const bool press = event->type == KeyPress;
            for (HotKeyGrab& grab : self->grabs) {
                // A release belongs to the held hot key whatever the modifiers
                // are by then: they are often let go before the key.
                if (grab.keycode != event->xkey.keycode ||
                    (press ? grab.mask != mask : !grab.pressed)) {
                    continue;
                }
                result = GDK_FILTER_REMOVE;
                if (press == grab.pressed) {
                    return;  // key repeat
                }
                grab.pressed = press;
                if (self->onHotKey) {
                    const HotKey key = grab.key;
                    self->onHotKey(key, press ? HotKeyState::Pressed : HotKeyState::Released);
                }
                return;
            }
        });
        return result;
    }

    void send(Window& window, const Delivery& delivery) {
        if (window.dropped) {
            return;
        }
        if (!window.loaded) {
            window.pending.push_back(delivery);
            return;
        }
        if (delivery.kind == Delivery::Kind::Script) {
            webkit_web_view_evaluate_javascript(window.view, delivery.text.c_str(), -1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            return;
        }
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "message",
                              g_variant_new_string(delivery.text.c_str()));
        // Held here and let go after the call, whether or not WebKit takes a
        // reference of its own.
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
        webkit_web_view_call_async_javascript_function(window.view, kDeliverFunction, -1, arguments,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        g_variant_unref(arguments);
    }

    double scale(const Window& window) const { return gtk_widget_get_scale_factor(window.window); }

    Result<PhysicalPosition> position(const Window& window) const {
        if (window.requestedPosition) {
            return *window.requestedPosition;
        }
        GdkWindow* gdkWindow = gtk_widget_get_window(window.window);
        if (gdkWindow != nullptr && gtk_widget_get_visible(window.window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdkWindow, &frame);
            return geometry::toPhysical(frame.x, frame.y, scale(window));
        }
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
        return geometry::toPhysical(x, y, scale(window));
    }

    Result<PhysicalSize> size(const Window& window) const {
        if (window.requestedSize) {
            return *window.requestedSize;
        }
        GdkWindow* gdkWindow = gtk_widget_get_window(window.window);
        if (gdkWindow != nullptr && gtk_widget_get_visible(window.window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdkWindow, &frame);
            return geometry::toPhysicalSize(frame.width, frame.height, scale(window));
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
        return geometry::toPhysicalSize(width, height, scale(window));
    }

    std::vector<Monitor> monitors() const {
        std::vector<Monitor> all;
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle frame;
            gdk_monitor_get_geometry(monitor, &frame);
            all.push_back(geometry::monitorFrom({frame.x, frame.y, frame.width, frame.height},
                                                gdk_monitor_get_scale_factor(monitor)));
        }
        return all;
    }

    // Loads the window's page the first time it is shown.
    void ensurePage(Window& window) {
        if (!window.dropped) {
            return;
        }
        window.dropped = false;
        window.loaded = false;
        if (startup::tracing()) {
            window.reloadedAt = g_get_monotonic_time();
        }
        webkit_web_view_load_uri(window.view, window.uri.c_str());
    }

    void createWindow(const std::string& label, int width, int height, bool onlyWhileShown) {
        auto window = std::make_unique<Window>();
        window->label = label;
        window->impl = this;
        window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window->window);
        gtk_window_set_default_size(GTK_WINDOW(window->window), width, height);
        if (windows.empty()) {
            window->view =
                WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", contentManager, nullptr));
        } else {
            // Related views share the first view's web process (and its
            // content manager and settings): about half the memory of two.
            window->view = WEBKIT_WEB_VIEW(
                webkit_web_view_new_with_related_view(windows.begin()->second->view));
        }
        if (consoleToOutput) {
            webkit_settings_set_enable_write_console_messages_to_stdout(
                webkit_web_view_get_settings(window->view), TRUE);
        }
        // A web view asks for 200 × 200 at least, which would hold the panel
        // taller than the height the controller sets: let the window decide.
        gtk_widget_set_size_request(GTK_WIDGET(window->view), 1, 1);
        gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
        g_signal_connect(window->view, "load-changed", G_CALLBACK(onLoadChanged), window.get());
        g_signal_connect(window->view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
        g_signal_connect(window->view, "key-press-event", G_CALLBACK(onPageInput), this);
        g_signal_connect(window->view, "button-press-event", G_CALLBACK(onPageInput), this);
        g_signal_connect(window->window, "delete-event", G_CALLBACK(onDelete), window.get());
        g_signal_connect(window->window, "configure-event", G_CALLBACK(onConfigure), window.get());
        g_signal_connect(window->window, "map-event", G_CALLBACK(onMapped), window.get());
        window->uri =
            std::string(kPageScheme) + "://" + kPageHost + "/" + options.page + "?window=" + label;
        window->onlyWhileShown = onlyWhileShown;
        if (onlyWhileShown) {
            window->dropped = true;  // loaded when first shown
        } else {
            webkit_web_view_load_uri(window->view, window->uri.c_str());
        }
        windows.emplace(label, std::move(window));
    }

    void makeTransparent(Window& window) {
        GdkScreen* screen = gtk_widget_get_screen(window.window);
        GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        if (visual != nullptr && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(window.window, visual);
            gtk_widget_set_app_paintable(window.window, TRUE);
            g_signal_connect(window.window, "draw", G_CALLBACK(clearBackground), nullptr);
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(window.view, &clear);
        } else {
            webkit_web_view_set_background_color(window.view, &kOpaquePanel);
        }
    }

    // The installed icon by name when the theme has it (an install under
    // any prefix: its PREFIX/share/icons is searched too), else the drawn
    // one, also written to the cache folder for the tray.
    void useInstalledIconOrDraw() {
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error && self.is_absolute()) {
            const std::filesystem::path icons =
                self.parent_path().parent_path() / "share" / "icons";
            if (std::filesystem::is_directory(icons / "hicolor", error)) {
                iconThemePath = icons.string();
                gtk_icon_theme_append_search_path(theme, iconThemePath.c_str());
            }
        }
        if (gtk_icon_theme_has_icon(theme, kIconName)) {
            iconName = kIconName;
            gtk_window_set_default_icon_name(kIconName);
            if (trace) {
                std::cerr << "icon: " << kIconName << '\n';
            }
            return;
        }
        GdkPixbuf* icon = drawAppIcon();
        gtk_window_set_default_icon(icon);
        if (Status written = writeIcon(icon); !written) {
            std::cerr << "Praxilune: tray icon unavailable: " << written.error() << '\n';
        }
        g_object_unref(icon);
        if (trace) {
            std::cerr << "icon: drawn\n";
        }
    }

    Status writeIcon(GdkPixbuf* icon) {
        std::error_code ignored;
        std::filesystem::create_directories(options.cacheDirectory, ignored);
        iconPath = (options.cacheDirectory / kIconFileName).string();
        GError* error = nullptr;
        if (!gdk_pixbuf_save(icon, iconPath.c_str(), "png", &error, nullptr)) {
            std::string text = error ? error->message : "cannot save the icon";
            g_clear_error(&error);
            return fail(text);
        }
        return {};
    }
};

std::filesystem::path userDataDirectory() {
    return g_get_user_data_dir();
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const GtkShellOptions& options) {
    // Positions, keep-above and key grabs need X11; Wayland sessions run us
    // through XWayland.
    gdk_set_allowed_backends("x11");
    // GDK derives the class from the program name, its first letter in
    // upper case: ("praxilune", "Praxilune"). Setting the class as well
    // would only copy a string GDK never frees.
    g_set_prgname(kProgramName);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string(kNoDisplay) + ": " +
                    (display && *display ? display : "DISPLAY is not set"));
    }
    startup::mark("gtk");
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->mainLoop = g_main_loop_new(nullptr, FALSE);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (options.dataDirectory / "webkit").c_str(), "base-cache-directory",
        (options.cacheDirectory / "webkit").c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Two pages of our own that never go back or forward: no page cache and
    // the smallest memory cache.
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(impl->context, kPageScheme, Impl::serve, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);

    impl->contentManager = webkit_user_content_manager_new();
    WebKitUserScript* channel =
        webkit_user_script_new(kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->contentManager, channel);
    webkit_user_script_unref(channel);
    if (const char* probe = std::getenv(kLatencyProbeVariable);
        probe != nullptr &&
        (std::string_view(probe) == "view" || std::string_view(probe) == "empty")) {
        const std::string source = std::string(kLatencyProbeScript) + "(" +
                                   (std::string_view(probe) == "empty" ? "true" : "false") + ");";
        WebKitUserScript* latency =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(impl->contentManager, latency);
        webkit_user_script_unref(latency);
        impl->consoleToOutput = true;
    }
    g_signal_connect(impl->contentManager,
                     (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(Impl::onScriptMessage), impl.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(impl->contentManager,
                                                                           kBridgeHandler, nullptr);
    g_signal_connect(impl->contentManager,
                     (std::string("script-message-received::") + kDragHandler).c_str(),
                     G_CALLBACK(Impl::onDragMessage), impl.get());
    webkit_user_content_manager_register_script_message_handler(impl->contentManager, kDragHandler);

    if (startup::tracing()) {
        g_signal_connect(impl->contentManager,
                         (std::string("script-message-received::") + kStartupHandler).c_str(),
                         G_CALLBACK(Impl::onStartupMessage), impl.get());
        webkit_user_content_manager_register_script_message_handler(impl->contentManager,
                                                                    kStartupHandler);
    }
    startup::mark("web-context");
    impl->useInstalledIconOrDraw();
    startup::mark("icon");

    impl->createWindow("main", 640, 48, false);
    // The settings page holds its view state in the page's session storage
    // and asks the controllers for the rest when it mounts, so it needs to
    // exist only while its window is shown.
    impl->createWindow("settings", 420, 560, true);
    startup::mark("views");
    Impl::Window& main = *impl->find("main");
    gtk_window_set_title(GTK_WINDOW(main.window), kMainWindowTitle);
    gtk_window_set_decorated(GTK_WINDOW(main.window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(main.window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(main.window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(main.window), TRUE);
    impl->makeTransparent(main);
    Impl::Window& settings = *impl->find("settings");
    gtk_window_set_title(GTK_WINDOW(settings.window), kSettingsWindowTitle);
    gtk_window_set_resizable(GTK_WINDOW(settings.window), FALSE);
    impl->caret.emplace([self = impl.get()](const char* script) {
        for (auto& [label, window] : self->windows) {
            if (window->loaded && !window->dropped && gtk_widget_get_visible(window->window)) {
                webkit_web_view_evaluate_javascript(window->view, script, -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            }
        }
    });
    // Both windows exist on the display from the start, unmapped.
    gtk_widget_realize(main.window);
    gtk_widget_realize(settings.window);

    auto quitOnSignal = +[](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->exitCode = 0;
        g_main_loop_quit(static_cast<Impl*>(data)->mainLoop);
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, quitOnSignal, impl.get());
    g_unix_signal_add(SIGINT, quitOnSignal, impl.get());
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
    impl_->caret.reset();
    (void)unregisterAllHotKeys();
    if (impl_->filterInstalled) {
        gdk_window_remove_filter(nullptr, Impl::filterKeys, impl_.get());
    }
    for (auto& [label, window] : impl_->windows) {
        gtk_widget_destroy(window->window);
        g_object_unref(window->window);
    }
    if (impl_->indicator != nullptr) {
        g_object_unref(impl_->indicator);
    }
    if (impl_->statusIcon != nullptr) {
        g_object_unref(impl_->statusIcon);
    }
    g_clear_object(&impl_->contentManager);
    g_clear_object(&impl_->context);
    g_main_loop_unref(impl_->mainLoop);
}

void GtkShell::setMessageRouter(const MessageRouter* router) {
    impl_->router = router;
}

void GtkShell::setPanelMovedHandler(std::function<void(PhysicalPosition)> handler) {
    impl_->onPanelMoved = std::move(handler);
}

int GtkShell::run() {
    g_main_loop_run(impl_->mainLoop);
    return impl_->exitCode;
}

bool GtkShell::hasWindow(std::string_view label) const {
    return impl_->find(label) != nullptr;
}

#define PRAXILUNE_WINDOW(label)                                              \
    Impl::Window* window = impl_->find(label);                               \
    if (window == nullptr) {                                                 \
        return fail(std::string(kUnknownWindowPrefix) + std::string(label)); \
    }

// The window states the window manager keeps for a mapped window only:
// sticky, above, and the task bar and pager hints. A window manager may drop
// them when the window is withdrawn (openbox puts a sticky window back on
// the current workspace once it is shown again), so they are asserted again
// before every show.
namespace {
void assertFloatingStates(GtkWindow* w, const FloatingPanelConfiguration& config) {
    gtk_window_set_keep_above(w, config.keepAbove);
    if (config.onAllWorkspaces) {
        gtk_window_stick(w);
    } else {
        gtk_window_unstick(w);
    }
    gtk_window_set_skip_taskbar_hint(w, config.skipTaskSwitcher);
    gtk_window_set_skip_pager_hint(w, config.skipTaskSwitcher);
}
}  // namespace

// Once mapped, the states are asserted again, now as requests to the
// window manager. A manager that lags (a busy machine) may withdraw the
// window of a hide only after the show that follows it, and withdrawing
// erases the states set for the new map: the panel would come back on one
// workspace, under other windows. The toolkit sends the task bar and pager
// hints only when they change, so they are set on the GDK window itself.
gboolean GtkShell::Impl::onMapped(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    guarded("window mapped", [&] {
        GdkWindow* gdkWindow = gtk_widget_get_window(window->window);
        if (!window->floating || gdkWindow == nullptr) {
            return;
        }
        const FloatingPanelConfiguration& config = *window->floating;
        gdk_window_set_keep_above(gdkWindow, config.keepAbove);
        if (config.onAllWorkspaces) {
            gdk_window_stick(gdkWindow);
        } else {
            gdk_window_unstick(gdkWindow);
        }
        gdk_window_set_skip_taskbar_hint(gdkWindow, config.skipTaskSwitcher);
        gdk_window_set_skip_pager_hint(gdkWindow, config.skipTaskSwitcher);
    });
    return FALSE;
}

Status GtkShell::makeFloatingPanel(std::string_view label,
                                   const FloatingPanelConfiguration& config) {
    PRAXILUNE_WINDOW(label)
    GtkWindow* w = GTK_WINDOW(window->window);
    gtk_window_set_decorated(w, config.decorated);
    gtk_window_set_resizable(w, config.resizableByUser);
    assertFloatingStates(w, config);
    if (!gtk_widget_get_mapped(window->window)) {
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    gtk_window_set_accept_focus(w, config.takesKeyboardFocus);
    window->floating = config;
    return {};
}

Status GtkShell::showWindow(std::string_view label) {
    PRAXILUNE_WINDOW(label)
    if (window->floating) {
        assertFloatingStates(GTK_WINDOW(window->window), *window->floating);
    }
    impl_->ensurePage(*window);
    if (window->place && !gtk_widget_get_visible(window->window)) {
        // Asked for before the map, so the window manager sees the place
        // with the window (as a program-specified position).
        impl_->moveTo(*window, *window->place);
        window->placing = true;
        window->placingTries = 0;
        window->placingSince = g_get_monotonic_time();
    }
    gtk_widget_show_all(window->window);
    GdkWindow* gdkWindow = gtk_widget_get_window(window->window);
    gtk_window_present_with_time(GTK_WINDOW(window->window),
                                 gdkWindow ? gdk_x11_get_server_time(gdkWindow) : GDK_CURRENT_TIME);
    return {};
}

Status GtkShell::focusWindow(std::string_view label) {
    PRAXILUNE_WINDOW(label)
    GdkWindow* gdkWindow = gtk_widget_get_window(window->window);
    if (gdkWindow != nullptr) {
        gdk_window_focus(gdkWindow, gdk_x11_get_server_time(gdkWindow));
    }
    gtk_widget_grab_focus(GTK_WIDGET(window->view));
    return {};
}

Status GtkShell::unminimizeWindow(std::string_view label) {
    PRAXILUNE_WINDOW(label)
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return {};
}

Status GtkShell::hideWindow(std::string_view label) {
    PRAXILUNE_WINDOW(label)
    gtk_widget_hide(window->window);
    return {};
}

Result<bool> GtkShell::isWindowVisible(std::string_view label) const {
    PRAXILUNE_WINDOW(label)
    return static_cast<bool>(gtk_widget_get_visible(window->window));
}

Result<double> GtkShell::scaleFactor(std::string_view label) const {
    PRAXILUNE_WINDOW(label)
    return impl_->scale(*window);
}

Result<PhysicalPosition> GtkShell::outerPosition(std::string_view label) const {
    PRAXILUNE_WINDOW(label)
    return impl_->position(*window);
}

Result<PhysicalSize> GtkShell::outerSize(std::string_view label) const {
    PRAXILUNE_WINDOW(label)
    return impl_->size(*window);
}

Status GtkShell::setSize(std::string_view label, PhysicalSize size) {
    PRAXILUNE_WINDOW(label)
    const geometry::LogicalRect logical = geometry::toLogical({}, size, impl_->scale(*window));
    gtk_window_resize(GTK_WINDOW(window->window), std::max(1, logical.width),
                      std::max(1, logical.height));
    // GTK reports the new size only once the window manager confirms it.
    window->requestedSize = size;
    window->askedSize = size;
    window->reasserts = 0;
    return {};
}

Status GtkShell::setPosition(std::string_view label, PhysicalPosition position) {
    PRAXILUNE_WINDOW(label)
    impl_->moveTo(*window, position);
    window->place = position;
    return {};
}

Result<std::optional<Monitor>> GtkShell::monitorOf(std::string_view label) const {
    PRAXILUNE_WINDOW(label)
    Result<PhysicalPosition> position = impl_->position(*window);
    Result<PhysicalSize> size = impl_->size(*window);
    if (!position) {
        return fail(position.error());
    }
    if (!size) {
        return fail(size.error());
    }
    return geometry::monitorHolding(*position, *size, impl_->monitors());
}

Result<std::optional<Monitor>> GtkShell::primaryMonitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return std::optional<Monitor>();
    }
    GdkRectangle frame;
    gdk_monitor_get_geometry(monitor, &frame);
    return std::optional<Monitor>(geometry::monitorFrom(
        {frame.x, frame.y, frame.width, frame.height}, gdk_monitor_get_scale_factor(monitor)));
}

Status GtkShell::emitEvent(std::string_view name, const std::optional<std::string>& target,
                           const Json& payload) {
    // The event travels as JSON text, an argument of the page's one
    // delivering function, never spliced into a script.
    const Json message{{"event", std::string(name)}, {"payload", payload}};
    if (impl_->trace) {
        std::cerr << "event: " << name << " to " << target.value_or("every window") << ' '
                  << payload.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }
    const Delivery event{Delivery::Kind::Event,
                         message.dump(-1, ' ', false, Json::error_handler_t::replace)};
    std::optional<Delivery> report;
    if (!impl_->firstFrameAsked && name == "panel-frame" && target.value_or("main") == "main") {
        impl_->firstFrameAsked = true;
        startup::mark("first-frame-sent");
        report = Delivery{Delivery::Kind::Script, drawnReport("first-frame")};
    }
    if (name == "settings-state" && target) {
        Impl::Window* window = impl_->find(*target);
        if (window != nullptr && window->reloadedAt && !window->dropped) {
            report = Delivery{Delivery::Kind::Script, drawnReport(*target)};
        }
    }
    const auto deliver = [&](Impl::Window& window) {
        impl_->send(window, event);
        if (report) {
            impl_->send(window, *report);
        }
    };
    if (target) {
        Impl::Window* window = impl_->find(*target);
        if (window == nullptr) {
            return fail(std::string(kUnknownWindowPrefix) + *target);
        }
        deliver(*window);
        return {};
    }
    for (auto& [label, window] : impl_->windows) {
        deliver(*window);
    }
    return {};
}

void GtkShell::setHotKeyHandler(HotKeyHandler handler) {
    impl_->onHotKey = std::move(handler);
}

namespace {

// Grabs (or releases) one key with its Caps Lock and Num Lock variants on
// the root window; gives the X error of the grab, 0 when none.
int grabOnServer(Display* display, unsigned keycode, std::uint8_t modifiers) {
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    const ::Window root = DefaultRootWindow(display);
    const std::array<unsigned, 4> masks = x11::grabMasks(modifiers);
    gdk_x11_display_error_trap_push(gdkDisplay);
    for (unsigned mask : masks) {
        XGrabKey(display, static_cast<int>(keycode), mask, root, False, GrabModeAsync,
                 GrabModeAsync);
    }
    const int error = gdk_x11_display_error_trap_pop(gdkDisplay);
    if (error != 0) {
        gdk_x11_display_error_trap_push(gdkDisplay);
        for (unsigned mask : masks) {
            XUngrabKey(display, static_cast<int>(keycode), mask, root);
        }
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    }
    return error;
}

void ungrabOnServer(Display* display, const HotKeyGrab& grab) {
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdkDisplay);
    for (unsigned mask : x11::grabMasks(grab.key.modifiers)) {
        XUngrabKey(display, static_cast<int>(grab.keycode), mask, DefaultRootWindow(display));
    }
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

}  // namespace

Status GtkShell::registerHotKey(const HotKey& key) {
    for (const HotKeyGrab& grab : impl_->grabs) {
        if (grab.key == key) {
            return fail(std::string(kHotKeyTakenPrefix) + formatHotKey(key));
        }
    }
    std::optional<std::uint32_t> keysym = x11::keysymForCode(key.code);
    Display* display = impl_->xDisplay();
    const unsigned keycode = keysym ? XKeysymToKeycode(display, *keysym) : 0;
    if (keycode == 0) {
        return fail(std::string(kHotKeyUnregistrablePrefix) + formatHotKey(key) +
                    ": no such key on this keyboard");
    }
    if (!impl_->filterInstalled) {
        XkbSetDetectableAutoRepeat(display, True, nullptr);
        gdk_window_add_filter(nullptr, Impl::filterKeys, impl_.get());
        impl_->filterInstalled = true;
    }
    if (!impl_->grabsSuspended) {
        if (const int error = grabOnServer(display, keycode, key.modifiers); error != 0) {
            char text[256] = {};
            XGetErrorText(display, error, text, sizeof text);
            const std::string reason =
                error == BadAccess ? "the key is held by another program" : std::string(text);
            return fail(std::string(kHotKeyUnregistrablePrefix) + formatHotKey(key) + ": " +
                        reason);
        }
    }
    impl_->grabs.push_back({key, keycode, x11::modifierMask(key.modifiers)});
    return {};
}

Status GtkShell::unregisterAllHotKeys() {
    if (!impl_->grabsSuspended) {
        for (const HotKeyGrab& grab : impl_->grabs) {
            ungrabOnServer(impl_->xDisplay(), grab);
        }
    }
    impl_->grabs.clear();
    return {};
}

void GtkShell::setKeyGrabsSuspended(bool suspended) {
    if (suspended == impl_->grabsSuspended) {
        return;
    }
    impl_->grabsSuspended = suspended;
    Display* display = impl_->xDisplay();
    for (HotKeyGrab& grab : impl_->grabs) {
        grab.pressed = false;
        if (suspended) {
            ungrabOnServer(display, grab);
        } else if (const int error = grabOnServer(display, grab.keycode, grab.key.modifiers);
                   error != 0) {
            std::cerr << kHotKeyUnregistrablePrefix << formatHotKey(grab.key)
                      << ": the key is held by another program\n";
        }
    }
}

bool GtkShell::hasDefaultWindowIcon() const {
    // The installed icon is set by name, the drawn one as pixels.
    const gchar* name = gtk_window_get_default_icon_name();
    GList* icons = gtk_window_get_default_icon_list();
    const bool has = icons != nullptr || (name != nullptr && *name != '\0');
    g_list_free(icons);
    return has;
}

// Whether a StatusNotifier host (the watcher of the tray protocol that
// AppIndicator speaks) is on the session bus.
static bool statusNotifierHostRuns() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (answer == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
    return owned != FALSE;
}

Status GtkShell::createStatusItem(const StatusItemSpec& spec, MenuHandler onMenu,
                                  TrayIconHandler onIcon) {
    impl_->onMenu = std::move(onMenu);
    impl_->onIcon = std::move(onIcon);
    impl_->menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const MenuEntry& entry : spec.menu) {
        GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(entry.label.c_str());
        if (!entry.separator) {
            g_object_set_data_full(G_OBJECT(item), "praxilune-entry", g_strdup(entry.id.c_str()),
                                   g_free);
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                                 auto* self = static_cast<Impl*>(data);
                                 guarded("status-bar menu", [&] {
                                     const char* id = static_cast<const char*>(
                                         g_object_get_data(G_OBJECT(item), "praxilune-entry"));
                                     if (self->onMenu && id != nullptr) {
                                         self->onMenu(id);
                                     }
                                 });
                             }),
                             impl_.get());
            if (first == nullptr) {
                first = item;
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(impl_->menu), item);
    }
    gtk_widget_show_all(impl_->menu);

    if (!statusNotifierHostRuns()) {
        // No StatusNotifier host: a legacy (XEmbed) tray icon of our own,
        // which, unlike AppIndicator's own fall-back, reports a left click:
        // the host shows the panel then; a right click opens the menu. With
        // no tray at all the icon is simply not shown.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        impl_->statusIcon = impl_->iconName.empty()
                                ? gtk_status_icon_new_from_file(impl_->iconPath.c_str())
                                : gtk_status_icon_new_from_icon_name(impl_->iconName.c_str());
        gtk_status_icon_set_name(impl_->statusIcon, spec.id.c_str());
        g_signal_connect(impl_->statusIcon, "activate",
                         G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             guarded("status-bar icon", [&] {
                                 if (self->trace) {
                                     std::cerr << "tray: left click\n";
                                 }
                                 if (self->onIcon) {
                                     TrayIconEvent event;
                                     event.kind = TrayIconEvent::Kind::Click;
                                     event.button = TrayIconEvent::Button::Left;
                                     event.buttonState = TrayIconEvent::ButtonState::Up;
                                     self->onIcon(event);
                                 }
                             });
                         }),
                         impl_.get());
        g_signal_connect(impl_->statusIcon, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             guarded("status-bar menu", [&] {
                                 if (self->trace) {
                                     std::cerr << "tray: menu\n";
                                 }
                                 gtk_menu_popup_at_pointer(GTK_MENU(self->menu), nullptr);
                             });
                         }),
                         impl_.get());
        gtk_status_icon_set_visible(impl_->statusIcon, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return {};
    }

    // The tray host looks an icon name up in its own theme, so an install's
    // own icon folder goes with it.
    impl_->indicator = app_indicator_new(
        spec.id.c_str(),
        impl_->iconName.empty() ? impl_->iconPath.c_str() : impl_->iconName.c_str(),
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl_->iconName.empty() && !impl_->iconThemePath.empty()) {
        app_indicator_set_icon_theme_path(impl_->indicator, impl_->iconThemePath.c_str());
    }
    app_indicator_set_title(impl_->indicator, kMainWindowTitle);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    // Tray hosts that deliver a secondary (middle) click run the first entry.
    if (first != nullptr && !spec.menuOnLeftClick) {
        app_indicator_set_secondary_activate_target(impl_->indicator, first);
    }
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void GtkShell::setCloseRequestHandler(CloseRequestHandler handler) {
    impl_->onClose = std::move(handler);
}

void GtkShell::chooseFiles(std::string_view parentLabel, const FileChooserRequest& request,
                           FilesChosenHandler done) {
    Impl::Window* window = impl_->find(parentLabel);
    if (window == nullptr) {
        done({});
        return;
    }
    showOpenDialog(GTK_WINDOW(window->window), request, std::move(done));
}

void GtkShell::chooseSaveFile(std::string_view parentLabel, const SaveFileRequest& request,
                              SaveFileChosenHandler done) {
    Impl::Window* window = impl_->find(parentLabel);
    if (window == nullptr) {
        done(std::nullopt);
        return;
    }
    showSaveDialog(GTK_WINDOW(window->window), request, std::move(done));
}

void GtkShell::confirm(std::string_view parentLabel, const ConfirmationRequest& request,
                       ConfirmationHandler done) {
    Impl::Window* window = impl_->find(parentLabel);
    if (window == nullptr) {
        done(false);
        return;
    }
    showConfirmDialog(GTK_WINDOW(window->window), request, std::move(done));
}

void GtkShell::quit(int exitCode) {
    impl_->exitCode = exitCode;
    g_main_loop_quit(impl_->mainLoop);
}

}  // namespace praxilune
