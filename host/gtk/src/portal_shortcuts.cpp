/*
 * Registers a list of global shortcuts with the desktop's GlobalShortcuts portal over D-Bus and
 * passes their activations to a handler. bind() cancels and forgets any earlier attempt, then
 * createSession and bindShortcuts run in turn. Each runs through request(), which listens for the
 * Response signal on the expected Request path before making the call. finish() hands the outcome
 * to the stored done callback once; while that callback is still pending, Activated and
 * Deactivated signals are ignored. Each C callback holds a heap-allocated weak_ptr to Impl, so it
 * does nothing once the object is destroyed.
 */
#include "praxilune/host/gtk/portal_shortcuts.hpp"

#include <X11/Xlib.h>
#include <gio/gio.h>

#include <atomic>
#include <optional>

#include "praxilune/host/gtk/x11_keys.hpp"

namespace praxilune {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// A Request's object path is this prefix, the sender element, a slash and the handle token.
constexpr const char* kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";

// Texts of the portal's own refusals (response codes 1 and 2), shown in the
// settings window after "桌面未同意注册全局快捷键：".
constexpr const char* kCancelledByLearner = "申请已被取消";
// createSession and bindShortcuts map response code 1 to kCancelledByLearner and any other nonzero
// code to kRefusedByDesktop.
constexpr const char* kRefusedByDesktop = "申请被拒绝";

// Tokens need only be unique within this process's bus name.
std::string nextToken() {
    // Pre-increment makes the first token "praxilune1"; being atomic, concurrent callers still get
    // distinct numbers.
    static std::atomic<unsigned> counter{0};
    return "praxilune" + std::to_string(++counter);
}

// The part of a Request's object path the portal derives from our unique
// bus name: ":1.42" becomes "1_42".
std::string senderPathElement(GDBusConnection* bus) {
    // A name without a leading colon only has its dots replaced.
    std::string name = g_dbus_connection_get_unique_name(bus);
    if (!name.empty() && name.front() == ':') {
        name.erase(0, 1);
    }
    for (char& c : name) {
        if (c == '.') {
            c = '_';
        }
    }
    return name;
}

// These D-Bus errors mean nothing on the bus answers for the portal or its interface, so
// onCallReply reports Outcome::Missing for them and Outcome::Refused for any other error.
bool meansNoPortal(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

}  // namespace

// Returns an empty string when the code has no keysym or the keysym has no name; bindShortcuts
// then sends no preferred trigger. Modifiers come in the fixed order CTRL, ALT, SHIFT, LOGO:
// Control and Shift on a key whose keysym is named F5 give "CTRL+SHIFT+F5".
std::string portalTrigger(const HotKey& key) {
    std::optional<std::uint32_t> keysym = x11::keysymForCode(key.code);
    const char* name = keysym ? XKeysymToString(*keysym) : nullptr;
    if (name == nullptr) {
        return {};
    }
    std::string trigger;
    if (key.modifiers & kControl)
        trigger += "CTRL+";
    if (key.modifiers & kAlt)
        trigger += "ALT+";
    if (key.modifiers & kShift)
        trigger += "SHIFT+";
    if (key.modifiers & kCommand)
        trigger += "LOGO+";
    return trigger + name;
}

// Shared ownership lets the C callbacks hold weak references. done stays non-null from bind()
// until finish(), and onShortcutSignal reads it as "bind under way". requestPaths and
// requestSubscriptions grow together, one entry per path listened on. onResponse is set only while
// a request awaits its Response.
struct PortalShortcuts::Impl : std::enable_shared_from_this<Impl> {
    GDBusConnection* bus = nullptr;
    GCancellable* cancellable = nullptr;
    Activation onActivation;
    Done done;
    std::vector<PortalShortcut> shortcuts;
    std::string session;                    // the open session's handle, if any
    std::vector<std::string> requestPaths;  // paths a Response is awaited on
    std::vector<guint> requestSubscriptions;
    std::function<void(guint32, GVariant*)> onResponse;
    guint activatedSubscription = 0;
    guint deactivatedSubscription = 0;

    // What the C callbacks hold: the object may be gone by the time they run.
    using Weak = std::weak_ptr<Impl>;
    // Each registration gets its own Weak. A signal subscription frees it through release as its
    // destroy notify; an async call's Weak is freed by onCallReply.
    static Weak* hold(Impl* impl) { return new Weak(impl->weak_from_this()); }
    static void release(gpointer data) { delete static_cast<Weak*>(data); }

    // Requests are dropped first so no later Response reaches a handler. done is emptied before
    // the call, so a callback that calls bind() again keeps the new done and activations are
    // reported from then on.
    void finish(Outcome outcome, const std::string& reason) {
        dropRequest();
        Done callback = std::move(done);
        done = nullptr;
        if (callback) {
            callback(outcome, reason);
        }
    }

    // Clears onResponse too, so a call reply arriving later adds no new subscription.
    void dropRequest() {
        for (guint id : requestSubscriptions) {
            g_dbus_connection_signal_unsubscribe(bus, id);
        }
        requestSubscriptions.clear();
        requestPaths.clear();
        onResponse = nullptr;
    }

    // A reply handle equal to the predicted path is already listened on and is not subscribed
    // twice.
    void listenForResponse(const std::string& path) {
        for (const std::string& known : requestPaths) {
            if (known == path) {
                return;
            }
        }
        requestPaths.push_back(path);
        requestSubscriptions.push_back(g_dbus_connection_signal_subscribe(
            bus, kPortalBusName, kRequestInterface, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onResponseSignal, hold(this), &Impl::release));
    }

    // A Response without the (ua{sv}) shape, or one arriving when no request awaits, is ignored.
    static void onResponseSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
        std::shared_ptr<Impl> self = static_cast<Weak*>(data)->lock();
        if (!self || !self->onResponse ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
            return;
        }
        guint32 code = 0;
        GVariant* results = nullptr;
        // "@a{sv}" gives a reference owned here, released after the handler has run.
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        // The handler is moved out before dropRequest clears onResponse, and runs after it, so it
        // may start the next request (createSession's handler calls bindShortcuts) without its own
        // state being wiped.
        auto handler = std::move(self->onResponse);
        self->dropRequest();
        handler(code, results);
        g_variant_unref(results);
    }

    // Calls METHOD with the Request/Response pattern: PARAMETERS is built by
    // `build` from the handle token; `then` gets the response.
    void request(const char* method, const std::function<GVariant*(const std::string&)>& build,
                 std::function<void(guint32, GVariant*)> then) {
        // Starting a request stops listening for any earlier one.
        dropRequest();
        const std::string token = nextToken();
        onResponse = std::move(then);
        // Subscribing before the call means a Response sent before the call's reply is processed
        // is not missed.
        listenForResponse(kRequestPathPrefix + senderPathElement(bus) + "/" + token);
        // The parameters from build are consumed by the call. A cancelled call still reaches
        // onCallReply, which frees the Weak given here.
        g_dbus_connection_call(bus, kPortalBusName, kPortalObjectPath, kGlobalShortcutsInterface,
                               method, build(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                               -1, cancellable, &Impl::onCallReply, hold(this));
    }

    // Calls that fail or return a path only end up here; a successful request's outcome comes
    // through onResponseSignal.
    static void onCallReply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GError* error = nullptr;
        // The call is finished even when its result will be discarded, so the reply and error are
        // always freed.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        std::shared_ptr<Impl> self = weak->lock();
        // A cancelled call belongs to a superseded bind or a destroyed object, so it reports
        // nothing.
        if (!self || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_clear_error(&error);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            return;
        }
        if (reply == nullptr) {
            const bool missing = meansNoPortal(error);
            // Stripping the remote error name leaves only the readable message for the done
            // callback.
            g_dbus_error_strip_remote_error(error);
            const std::string text = error->message;
            g_clear_error(&error);
            self->finish(missing ? Outcome::Missing : Outcome::Refused, text);
            return;
        }
        // Portals older than the path convention answer with another path.
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // If the Response already came on the predicted path, onResponse is empty and the reply's
        // path is not listened on.
        if (self->onResponse) {
            self->listenForResponse(handle);
        }
        g_variant_unref(reply);
    }

    // Close is sent without a reply callback. Clearing session right away makes onShortcutSignal
    // ignore that session's signals.
    void closeSession() {
        if (session.empty()) {
            return;
        }
        g_dbus_connection_call(bus, kPortalBusName, session.c_str(), kSessionInterface, "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                               nullptr);
        session.clear();
    }

    void createSession() {
        request(
            "CreateSession",
            [](const std::string& token) {
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                // The session token is derived from the same counter value: token "praxilune3"
                // gives session token "praxilune3session".
                g_variant_builder_add(&options, "{sv}", "handle_token",
                                      g_variant_new_string(token.c_str()));
                g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                      g_variant_new_string((token + "session").c_str()));
                return g_variant_new("(a{sv})", &options);
            },
            [this](guint32 code, GVariant* results) {
                if (code != 0) {
                    finish(Outcome::Refused, code == 1 ? kCancelledByLearner : kRefusedByDesktop);
                    return;
                }
                // A string by the interface's text, an object path in some
                // versions: either way its text.
                GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
                if (handle == nullptr ||
                    !(g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                      g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
                    if (handle != nullptr) {
                        g_variant_unref(handle);
                    }
                    finish(Outcome::Refused, "no session handle");
                    return;
                }
                // session is set before bindShortcuts runs because its build lambda passes session
                // as the first parameter.
                session = g_variant_get_string(handle, nullptr);
                g_variant_unref(handle);
                // A text that is not a valid object path is refused, so session only ever holds a
                // usable path.
                if (!g_variant_is_object_path(session.c_str())) {
                    session.clear();
                    finish(Outcome::Refused, "no session handle");
                    return;
                }
                bindShortcuts();
            });
    }

    void bindShortcuts() {
        request(
            "BindShortcuts",
            [this](const std::string& token) {
                GVariantBuilder list;
                g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
                for (const PortalShortcut& shortcut : shortcuts) {
                    GVariantBuilder properties;
                    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&properties, "{sv}", "description",
                                          g_variant_new_string(shortcut.description.c_str()));
                    // An empty trigger, as portalTrigger returns for an unnamed key, leaves the
                    // choice of keys to the desktop.
                    if (!shortcut.trigger.empty()) {
                        g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                              g_variant_new_string(shortcut.trigger.c_str()));
                    }
                    // An empty shortcuts list still sends BindShortcuts with an empty array.
                    g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
                }
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token",
                                      g_variant_new_string(token.c_str()));
                // The empty string is the parent window argument.
                return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options);
            },
            [this](guint32 code, GVariant*) {
                if (code != 0) {
                    finish(Outcome::Refused, code == 1 ? kCancelledByLearner : kRefusedByDesktop);
                    return;
                }
                // Only a zero code means the shortcuts were bound; the results dictionary is not
                // read.
                finish(Outcome::Bound, "");
            });
    }

    // Serves both Activated and Deactivated; the handler's flag is true for Activated and false
    // for Deactivated.
    static void onShortcutSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* signal, GVariant* parameters, gpointer data) {
        std::shared_ptr<Impl> self = static_cast<Weak*>(data)->lock();
        if (!self || self->session.empty() ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
            return;
        }
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        // The timestamp and options are skipped by passing null for them.
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        // Only our own session's shortcuts, and only once they are bound.
        if (self->session != session || self->done) {
            return;
        }
        if (self->onActivation) {
            self->onActivation(id, std::string_view(signal) == "Activated");
        }
    }
};

PortalShortcuts::PortalShortcuts(GDBusConnection* bus) : impl_(std::make_shared<Impl>()) {
    impl_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    impl_->cancellable = g_cancellable_new();
    // Both subscriptions last for the object's lifetime and each holds its own Weak; which id is
    // stored depends on the signal name.
    for (const char* signal : {"Activated", "Deactivated"}) {
        guint id = g_dbus_connection_signal_subscribe(
            impl_->bus, kPortalBusName, kGlobalShortcutsInterface, signal, kPortalObjectPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onShortcutSignal, Impl::hold(impl_.get()),
            &Impl::release);
        (std::string_view(signal) == "Activated" ? impl_->activatedSubscription
                                                 : impl_->deactivatedSubscription) = id;
    }
}

PortalShortcuts::~PortalShortcuts() {
    // Cancelling makes the pending call's reply be discarded. A bind still under way never calls
    // its done callback.
    g_cancellable_cancel(impl_->cancellable);
    impl_->dropRequest();
    impl_->closeSession();
    g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->activatedSubscription);
    g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->deactivatedSubscription);
    g_object_unref(impl_->cancellable);
    g_object_unref(impl_->bus);
}

void PortalShortcuts::bind(std::vector<PortalShortcut> shortcuts, Done done) {
    // A bind under way is superseded: its answers are no longer listened to.
    g_cancellable_cancel(impl_->cancellable);
    g_object_unref(impl_->cancellable);
    impl_->cancellable = g_cancellable_new();
    impl_->dropRequest();
    // Closing the old session clears session, so its activations stop being reported until the new
    // one is bound.
    impl_->closeSession();
    impl_->shortcuts = std::move(shortcuts);
    // A superseded bind's done callback is replaced without being called.
    impl_->done = std::move(done);
    impl_->createSession();
}

void PortalShortcuts::setActivationHandler(Activation handler) {
    // Replaces any earlier handler; with no handler, activations are dropped.
    impl_->onActivation = std::move(handler);
}

}  // namespace praxilune
