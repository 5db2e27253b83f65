/*
 * Claims the application id on the user's session bus through a GApplication, so a second start
 * can tell that another process already holds it and pass commands to that process over D-Bus.
 * claim checks that the bus belongs to this user, registers the GApplication with one action per
 * kInstanceActions name plus the activate signal, and records whether this process is primary or
 * remote. Actions and activations arriving from elsewhere reach the handler given to
 * setCommandHandler. forward and forwardToRunningInstance both go through callInstance, which
 * needs only a bus reference.
 */
#include "praxilune/host/gtk/app_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

namespace praxilune {
namespace {

// Each forwarded call waits at most five seconds for the running instance's answer before it fails
// with a timeout error.
constexpr int kCallTimeoutMs = 5000;

// Builds the object path that GApplication exports for an id: a leading "/", dots turned into
// slashes and dashes into underscores, so "a.b-c" becomes "/a/b_c".
std::string objectPathOf(std::string_view applicationId) {
    std::string path = "/";
    for (char c : applicationId) {
        path += c == '.' ? '/' : (c == '-' ? '_' : c);
    }
    return path;
}

// Takes ownership of the error and frees it; a null error yields "unknown error".
std::string takeError(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// The session bus, when it is the user's own: its daemon (the peer of our
// socket) runs as our user. The reference is the process's shared
// connection (the one GApplication uses too).
Result<GDBusConnection*> userSessionBus() {
    GError* error = nullptr;
    // On success the caller owns a reference, so every failure path below unrefs the bus before
    // returning.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        return fail("no session bus (" + takeError(error) + ")");
    }
    GIOStream* stream = g_dbus_connection_get_stream(bus);
    // Peer credentials can be read only from a socket connection; any other stream cannot be
    // checked and is refused.
    if (!G_IS_SOCKET_CONNECTION(stream)) {
        g_object_unref(bus);
        return fail("the session bus's owner cannot be checked");
    }
    GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
    GCredentials* credentials = g_socket_get_credentials(socket, &error);
    if (credentials == nullptr) {
        g_object_unref(bus);
        return fail("the session bus's owner cannot be checked (" + takeError(error) + ")");
    }
    // A uid of 0 is a valid answer, so failure is detected through error, not through the returned
    // value.
    const uid_t owner = g_credentials_get_unix_user(credentials, &error);
    g_object_unref(credentials);
    if (error != nullptr) {
        g_object_unref(bus);
        return fail("the session bus's owner cannot be checked (" + takeError(error) + ")");
    }
    if (owner != getuid()) {
        g_object_unref(bus);
        return fail("the session bus belongs to another user");
    }
    return bus;
}

// org.gtk.Actions.Activate for an action, org.freedesktop.Application.Activate
// for "activate"; never starts the app through the bus.
Status callInstance(GDBusConnection* bus, std::string_view applicationId,
                    std::string_view command) {
    const std::string id(applicationId);
    const std::string path = objectPathOf(applicationId);
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
    GVariant* parameters = nullptr;
    const char* interface = nullptr;
    const char* method = "Activate";
    // "activate" becomes Activate(a{sv}) with empty platform data. Any other command becomes an
    // action activation: the name, an empty parameter array and empty platform data.
    if (command == "activate") {
        interface = "org.freedesktop.Application";
        parameters = g_variant_new("(a{sv})", &platformData);
    } else {
        interface = "org.gtk.Actions";
        GVariantBuilder noParameter;
        g_variant_builder_init(&noParameter, G_VARIANT_TYPE("av"));
        parameters =
            g_variant_new("(sava{sv})", std::string(command).c_str(), &noParameter, &platformData);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, id.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        // These two errors mean no process owns the id, so they become kNotRunning; callers can
        // tell that apart from a call that failed.
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            g_clear_error(&error);
            return fail(kNotRunning);
        }
        return fail(takeError(error));
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace

// The bus reference lives as long as the instance. application stays null when the bus check or
// the registration fails.
struct AppInstance::Impl {
    GApplication* application = nullptr;
    GDBusConnection* bus = nullptr;
    std::string applicationId;
    std::function<void(std::string_view)> onCommand;

    static void onAction(GSimpleAction* action, GVariant*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->onCommand) {
            impl->onCommand(g_action_get_name(G_ACTION(action)));
        }
    }
    static void onActivate(GApplication*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->onCommand) {
            impl->onCommand("activate");
        }
    }
};

AppInstance::AppInstance() : impl_(std::make_unique<Impl>()) {}

AppInstance::~AppInstance() {
    if (impl_->application != nullptr) {
        // The signal handlers carry impl_ as their data, so they are cut before the unref;
        // otherwise a late callback could reach the Impl after it is destroyed.
        g_signal_handlers_disconnect_by_data(impl_->application, impl_.get());
        g_object_unref(impl_->application);
    }
    if (impl_->bus != nullptr) {
        g_object_unref(impl_->bus);
    }
}

// Always returns an instance. On failure, reason_ explains why and role_ is left unset, while a
// bus that passed the check is kept for forward.
std::unique_ptr<AppInstance> AppInstance::claim(std::string_view applicationId) {
    std::unique_ptr<AppInstance> instance(new AppInstance());
    Impl& impl = *instance->impl_;
    impl.applicationId = std::string(applicationId);
    Result<GDBusConnection*> bus = userSessionBus();
    if (!bus) {
        instance->reason_ = bus.error();
        return instance;
    }
    impl.bus = *bus;
    impl.application = g_application_new(impl.applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // Each action is connected with &impl as its data. The action map holds its own reference, so
    // the local one is dropped right away.
    for (std::string_view name : kInstanceActions) {
        GSimpleAction* action = g_simple_action_new(std::string(name).c_str(), nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(Impl::onAction), &impl);
        g_action_map_add_action(G_ACTION_MAP(impl.application), G_ACTION(action));
        g_object_unref(action);
    }
    g_signal_connect(impl.application, "activate", G_CALLBACK(Impl::onActivate), &impl);
    GError* error = nullptr;
    // A failed registration drops the application and its handlers but keeps the bus.
    if (!g_application_register(impl.application, nullptr, &error)) {
        instance->reason_ = takeError(error);
        g_signal_handlers_disconnect_by_data(impl.application, &impl);
        g_clear_object(&impl.application);
        return instance;
    }
    // Remote means another process already owns the id on the bus.
    instance->role_ = g_application_get_is_remote(impl.application) ? Role::Remote : Role::Primary;
    return instance;
}

GDBusConnection* AppInstance::bus() const {
    // Without a role this returns null, even when a bus was obtained before the registration
    // failed.
    return role_ == Role::Unavailable ? nullptr : impl_->bus;
}

void AppInstance::setCommandHandler(std::function<void(std::string_view command)> handler) {
    impl_->onCommand = std::move(handler);
}

Status AppInstance::forward(std::string_view command) {
    // Only a missing bus blocks forwarding; an instance whose registration failed can still call
    // the running one.
    if (impl_->bus == nullptr) {
        return fail(reason_);
    }
    return callInstance(impl_->bus, impl_->applicationId, command);
}

// Opens its own bus reference and releases it after the single call; a bus failure message gets
// kRemoteCommandsUnavailablePrefix.
Status forwardToRunningInstance(std::string_view applicationId, std::string_view command) {
    Result<GDBusConnection*> bus = userSessionBus();
    if (!bus) {
        return fail(kRemoteCommandsUnavailablePrefix + bus.error());
    }
    Status sent = callInstance(*bus, applicationId, command);
    g_object_unref(*bus);
    return sent;
}

}  // namespace praxilune
