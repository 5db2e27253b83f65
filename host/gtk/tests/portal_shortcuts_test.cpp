// The shortcuts on a Wayland session against a stand-in desktop portal on a
// private session bus (dbus-daemon, started by the test): the session and
// the binding through the Request/Response pattern, activations acting as
// the keys (the toggle suppression included), a changed pair bound again in
// a new session, a refusal and a missing portal falling back to the key
// grabs. The host runs on the in-memory shell; the bus, the portal calls
// and their signals are real, on the real GLib main context.
#include "praxilune/host/gtk/portal_shortcuts.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/gtk/wayland_shortcuts.hpp"
#include "praxilune/host/host.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;

// Turns the default main context until `condition` holds; a generous
// safety limit only keeps a broken run from hanging.
bool spinUntil(const std::function<bool()>& condition) {
    // The timeout callback sets this flag from inside the same iteration loop, because the
    // 30-second source runs on the default context that the loop turns.
    bool expired = false;
    const guint limit = g_timeout_add_seconds(
        30,
        +[](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            // Returning G_SOURCE_REMOVE destroys the source after it fires. That is why the code
            // below removes the id only when the source has not fired yet.
            return G_SOURCE_REMOVE;
        },
        &expired);
    // With TRUE, g_main_context_iteration blocks until some source is ready, so the loop sleeps
    // instead of spinning. The limit source guarantees it wakes at least once more.
    while (!condition() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(limit);
    }
    // The condition is evaluated again, so a condition that became true on the same turn the limit
    // fired still counts as success.
    return condition();
}

// A session bus of the test's own.
class PrivateBus {
  public:
    // Starts dbus-daemon as a child process and reads its address from a pipe. When pipe fails,
    // the address stays empty, which SetUp asserts against.
    PrivateBus() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        // In the child, the read end is closed and stdin and stdout go to /dev/null. The write end
        // stays open at its number, so the daemon can print its address there.
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            // --print-address with a descriptor number makes the daemon write its address, ended
            // by a newline, to that inherited descriptor.
            const std::string printAddress = "--print-address=" + std::to_string(fds[1]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   printAddress.c_str(), static_cast<char*>(nullptr));
            // _exit skips the destructors and test state copied into the child. The parent then
            // reads end of file and keeps an empty address.
            _exit(127);
        }
        // The parent closes its own copy of the write end so that read returns 0 once the child
        // exits or fails, rather than blocking for ever.
        close(fds[1]);
        char c;
        // Reads one byte at a time until the newline; only the first line is the address.
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            address_ += c;
        }
        close(fds[0]);
    }
    ~PrivateBus() {
        // pid_ stays -1 when pipe failed, and fork gives -1 on failure, so SIGTERM only reaches a
        // started child. waitpid then reaps that child.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

    // A new connection to it (each its own unique name).
    GDBusConnection* connect() const {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // On failure the test is marked failed and a null connection is returned to the caller.
        if (connection == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return connection;
    }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

// interfaces[0] (GlobalShortcuts) is registered at the portal object path, and interfaces[1]
// (Session) at each session path. The code indexes them by this order.
constexpr const char* kStandInInterfaces = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

// The desktop portal's GlobalShortcuts as far as the app uses it: sessions
// made on request, the shortcuts recorded, each call answered by Response
// on the Request path the caller's token gives, and Activated on demand.
class StandInPortal {
  public:
    // Registers the GlobalShortcuts object first and then requests the portal's bus name, so the
    // object is in place before the name can be resolved.
    explicit StandInPortal(const PrivateBus& bus) : connection_(bus.connect()) {
        GError* error = nullptr;
        info_ = g_dbus_node_info_new_for_xml(kStandInInterfaces, &error);
        EXPECT_NE(info_, nullptr);
        // The vtable is static so its address outlives the registration; it has only a method
        // handler and no property handlers.
        static const GDBusInterfaceVTable vtable = {&StandInPortal::onCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            connection_, kPortalObjectPath, info_->interfaces[0], &vtable, this, nullptr, &error);
        EXPECT_NE(registration_, 0u);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", kPortalBusName, 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_NE(owned, nullptr);
        if (owned != nullptr) {
            g_variant_unref(owned);
        }
    }
    ~StandInPortal() {
        for (guint id : sessionRegistrations_) {
            g_dbus_connection_unregister_object(connection_, id);
        }
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(info_);
        // The name is free for the next stand-in once the bus has answered.
        GVariant* released = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", kPortalBusName), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (released != nullptr) {
            g_variant_unref(released);
        }
        // The connection is closed synchronously before the last reference goes.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    // Response codes: 0 granted, 1 cancelled, 2 refused.
    guint32 bindAnswer = 0;

    // One entry per BindShortcuts call: the session handle passed in and the shortcuts keyed by
    // id.
    struct Bound {
        std::string session;
        std::map<std::string, std::pair<std::string, std::string>>
            shortcuts;  // id: description, trigger
    };
    std::vector<Bound> binds;
    std::vector<std::string> sessionsOpened;
    std::vector<std::string> sessionsClosed;
    std::string client;  // the caller's unique name

    // Emits Activated with a timestamp of 0 and empty options. The session argument is free, so
    // the test can also send activations for sessions the app never opened.
    void activate(const std::string& session, const std::string& id) {
        g_dbus_connection_emit_signal(
            connection_, client.c_str(), kPortalObjectPath, kGlobalShortcutsInterface, "Activated",
            g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{0},
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
    }

  private:
    // Drops the leading character and turns each '.' into '_'. For example, ":1.42" becomes
    // "1_42".
    static std::string senderElement(const std::string& sender) {
        std::string element = sender.substr(1);
        for (char& c : element) {
            c = c == '.' ? '_' : c;
        }
        return element;
    }
    // For example, sender ":1.42" with token "t" gives
    // "/org/freedesktop/portal/desktop/request/1_42/t", the path the caller listens on for its
    // Response.
    static std::string requestPath(const std::string& sender, const std::string& token) {
        return "/org/freedesktop/portal/desktop/request/" + senderElement(sender) + "/" + token;
    }

    void respond(const std::string& path, guint32 code, GVariant* results) {
        g_dbus_connection_emit_signal(connection_, client.c_str(), path.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    // One handler serves both interfaces. It dispatches on the interface first and then on the
    // method name.
    static void onCall(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* method, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StandInPortal*>(data);
        self->client = sender;
        // Close is the only Session method declared, so any Session call is taken as a close of
        // the session at that path.
        if (std::string_view(interface) == "org.freedesktop.portal.Session") {
            self->sessionsClosed.push_back(path);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (std::string_view(method) == "CreateSession") {
            GVariant* options = g_variant_get_child_value(parameters, 0);
            const gchar* token = nullptr;
            const gchar* sessionToken = nullptr;
            g_variant_lookup(options, "handle_token", "&s", &token);
            g_variant_lookup(options, "session_handle_token", "&s", &sessionToken);
            // A missing handle_token or session_handle_token falls back to "none" in the path.
            const std::string request = requestPath(sender, token != nullptr ? token : "none");
            const std::string session = "/org/freedesktop/portal/desktop/session/" +
                                        senderElement(sender) + "/" +
                                        (sessionToken != nullptr ? sessionToken : "none");
            g_variant_unref(options);
            self->sessionsOpened.push_back(session);
            static const GDBusInterfaceVTable vtable = {
                &StandInPortal::onCall, nullptr, nullptr, {}};
            // The registration id is kept so the destructor can unregister each session object.
            self->sessionRegistrations_.push_back(g_dbus_connection_register_object(
                self->connection_, session.c_str(), self->info_->interfaces[1], &vtable, self,
                nullptr, nullptr));
            // The reply goes out before the Response signal. Both travel on one connection, so the
            // caller sees the request handle before the answer.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(o)", request.c_str()));
            // The app learns its session handle from this results entry, as a string.
            GVariantBuilder results;
            g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string(session.c_str()));
            self->respond(request, 0, g_variant_builder_end(&results));
            return;
        }
        // BindShortcuts
        const gchar* session = nullptr;
        GVariantIter* list = nullptr;
        const gchar* parent = nullptr;
        GVariant* options = nullptr;
        // The &o and &s formats borrow strings from parameters, while list and options are owned
        // and released below.
        g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &session, &list, &parent, &options);
        Bound bound{session, {}};
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        // A missing description or trigger stays empty, and a repeated id overwrites the earlier
        // entry.
        while (g_variant_iter_next(list, "(&s@a{sv})", &id, &properties)) {
            const gchar* description = "";
            const gchar* trigger = "";
            g_variant_lookup(properties, "description", "&s", &description);
            g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
            bound.shortcuts[id] = {description, trigger};
            g_variant_unref(properties);
        }
        g_variant_iter_free(list);
        // Stays "none" when the caller passed no handle_token.
        const gchar* token = "none";
        g_variant_lookup(options, "handle_token", "&s", &token);
        const std::string request = requestPath(sender, token);
        g_variant_unref(options);
        // The bind is recorded before the reply, so a test waiting on binds.size() never misses
        // it.
        self->binds.push_back(bound);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        // The results stay empty whatever the code; only the code tells granted from refused.
        self->respond(request, self->bindAnswer,
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    }

    GDBusConnection* connection_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    std::vector<guint> sessionRegistrations_;
};

class PortalShortcutsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // std::system returns nonzero when the shell cannot find the daemon, and the whole test is
        // then skipped.
        if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "dbus-daemon not installed";
        }
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // name.
        std::string pattern = (fs::temp_directory_path() / "praxilune-portal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->address().empty());
        client_ = bus_->connect();
        HostOptions options;
        // The host sees only these three variables, all under the temporary root; every other name
        // looks unset.
        options.environment = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME")
                return (root_ / "config").string();
            if (name == "XDG_CACHE_HOME")
                return (root_ / "cache").string();
            if (name == "HOME")
                return root_.string();
            return std::nullopt;
        };
        options.diagnostics = &diagnostics_;
        host_ = std::make_unique<Host>(shell_, loop_, clock_, std::move(options));
        ASSERT_TRUE(host_->start().ok());
    }
    // wayland_ goes before host_, which it refers to. client_ is released before bus_ stops the
    // daemon, and the directory is removed last with errors ignored.
    void TearDown() override {
        wayland_.reset();
        host_.reset();
        if (client_ != nullptr) {
            g_object_unref(client_);
        }
        bus_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Hands the app the test's client connection. The callback records every suspension flag
    // reported, in order.
    void startWayland() {
        wayland_ = std::make_unique<WaylandShortcuts>(
            *host_, client_, [this](bool suspended) { suspensions_.push_back(suspended); });
        wayland_->start();
    }
    // Reads the "mechanism" field from the status rendered as JSON.
    std::string mechanism() {
        return shortcutMechanismJson(host_->shortcutMechanism().status())["mechanism"];
    }
    bool panelShown() { return shell_.window("main").visible; }

    fs::path root_;
    std::unique_ptr<PrivateBus> bus_;
    GDBusConnection* client_ = nullptr;
    VirtualClock clock_;
    ManualLoop loop_{clock_};
    FakeShell shell_;
    std::ostringstream diagnostics_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<WaylandShortcuts> wayland_;
    std::vector<bool> suspensions_;
};

// Runs the app against a portal that grants every bind, exercising activation, toggle suppression
// and rebinding after a change of pair.
TEST_F(PortalShortcutsTest, BoundShortcutsActAsTheKeysAndFollowAChangedPair) {
    StandInPortal portal(*bus_);
    startWayland();
    // Just after start, before the main context has turned, the binding is still pending.
    EXPECT_EQ(mechanism(), "portalPending");
    ASSERT_TRUE(spinUntil([&] { return mechanism() != "portalPending"; }));
    EXPECT_EQ(mechanism(), "portal");
    EXPECT_EQ(suspensions_, std::vector<bool>{true})
        << "the key grabs stay while the portal holds the keys";
    ASSERT_EQ(portal.binds.size(), 1u);
    ASSERT_EQ(portal.sessionsOpened.size(), 1u);
    const std::string session = portal.sessionsOpened.front();
    EXPECT_EQ(portal.binds[0].session, session);
    // The accelerators reach the portal as triggers with capitalised modifiers and a lower-case
    // letter.
    EXPECT_EQ(portal.binds[0].shortcuts,
              (std::map<std::string, std::pair<std::string, std::string>>{
                  {"toggle", {"呼出 / 隐藏学习条", "ALT+SHIFT+b"}},
                  {"hide", {"老板键 · 立即隐藏", "ALT+SHIFT+h"}}}));

    // "hide" hides and suppresses the toggle; a toggle at once is ignored,
    // one after the 2 seconds shows the panel. Another session's activation
    // is not ours.
    ASSERT_TRUE(panelShown());
    portal.activate("/org/freedesktop/portal/desktop/session/other/x", "hide");
    portal.activate(session, "hide");
    // The other session's activation was emitted first on the same connection, so it has been
    // handled by the time the hide shows.
    ASSERT_TRUE(spinUntil([&] { return !panelShown(); }));
    // Counts the "show main" calls in the fake shell's call log.
    const auto shows = [&] {
        return std::count(shell_.calls().begin(), shell_.calls().end(), "show main");
    };
    const auto showsBefore = shows();
    // The app's handler runs before the test's own listener for each signal
    // (subscribed later on the same connection), so the count says the
    // toggle has been acted on before the clock moves.
    int heard = 0;
    const guint listener = g_dbus_connection_signal_subscribe(
        client_, nullptr, kGlobalShortcutsInterface, "Activated", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            gpointer count) { ++*static_cast<int*>(count); },
        &heard, nullptr);
    portal.activate(session, "toggle");
    // Waits only until the signal has been dispatched, not for any change of the panel.
    ASSERT_TRUE(spinUntil([&] { return heard == 1; }));
    EXPECT_FALSE(panelShown()) << "the toggle right after the hide acted";
    // Advancing the virtual clock by exactly the window is enough: the elapsed time equal to the
    // window no longer suppresses the toggle.
    clock_.advance(kToggleSuppressionMs);
    portal.activate(session, "toggle");
    ASSERT_TRUE(spinUntil([&] { return panelShown(); }));
    EXPECT_EQ(shows(), showsBefore + 1) << "the suppressed toggle acted";
    g_dbus_connection_signal_unsubscribe(client_, listener);

    // A new pair: the old session is closed and the new pair bound in a new one.
    ASSERT_TRUE(host_->shortcuts().change({"Ctrl+Alt+B", "Ctrl+Alt+H"}).ok());
    // Both parts are needed: the mechanism alone could already read "portal" from the first bind.
    ASSERT_TRUE(spinUntil([&] { return portal.binds.size() == 2 && mechanism() == "portal"; }));
    EXPECT_EQ(portal.sessionsClosed, std::vector<std::string>{session});
    ASSERT_EQ(portal.sessionsOpened.size(), 2u);
    EXPECT_EQ(portal.binds[1].session, portal.sessionsOpened[1]);
    EXPECT_EQ(portal.binds[1].shortcuts.at("toggle").second, "CTRL+ALT+b");
    EXPECT_EQ(portal.binds[1].shortcuts.at("hide").second, "CTRL+ALT+h");
    // Sent for the session closed by the change; only the activation in the new session should act
    // on the panel.
    portal.activate(session, "hide");  // the closed session's
    portal.activate(portal.sessionsOpened[1], "toggle");
    ASSERT_TRUE(spinUntil([&] { return !panelShown(); }));
    EXPECT_EQ(shell_.calls().back(), "hide main") << "only the new session's toggle acted";
}

// Checks three cases on one host: no portal, a cancelled bind and a refused bind.
TEST_F(PortalShortcutsTest, ARefusalOrNoPortalKeepsTheKeyGrabsAndSaysHowToBindTheCommands) {
    struct Case {
        bool portal;
        guint32 answer;
        ShortcutMechanismStatus expected;
    };
    using Kind = ShortcutMechanismStatus::Kind;
    // Each answer code has its own refusal text, and a missing portal gives an empty one.
    const Case cases[] = {
        {false, 0, {Kind::PortalMissing, ""}},
        {true, 1, {Kind::PortalRefused, "申请已被取消"}},
        {true, 2, {Kind::PortalRefused, "申请被拒绝"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portal ? "refused " + std::to_string(c.answer) : "no portal");
        // In the no-portal case nothing owns the portal name on the private bus.
        std::unique_ptr<StandInPortal> portal;
        if (c.portal) {
            portal = std::make_unique<StandInPortal>(*bus_);
            portal->bindAnswer = c.answer;
        }
        // The host lives across all iterations, so the recorded suspensions and the shell's events
        // are cleared before each case.
        suspensions_.clear();
        shell_.clearEvents();
        startWayland();
        ASSERT_TRUE(spinUntil([&] { return mechanism() != "portalPending"; }));
        EXPECT_EQ(host_->shortcutMechanism().status(), c.expected);
        // A single false: the key grabs were never suspended.
        EXPECT_EQ(suspensions_, std::vector<bool>{false});
        EXPECT_EQ(shell_.registeredHotKeys().size(), 2u) << "the key grabs stay";
        // The settings window heard "pending", then the fall-back with its hint.
        ASSERT_FALSE(shell_.events().empty());
        const FakeShell::Event& last = shell_.events().back();
        EXPECT_EQ(last.name, "shortcut-mechanism");
        EXPECT_EQ(last.target, std::optional<std::string>("settings"));
        EXPECT_NE(last.payload["hint"].get<std::string>().find("praxilune --toggle"),
                  std::string::npos);
        // The app object goes first, then the portal releases its name, and the status is set back
        // to KeyGrabs so the next case starts from the same state.
        wayland_.reset();
        portal.reset();
        host_->shortcutMechanism().set({Kind::KeyGrabs, ""});
    }
}

// Input order does not matter: "Shift+Alt" gives "ALT+SHIFT". Super becomes LOGO, a letter becomes
// lower case and named keys keep their names.
TEST(PortalShortcuts, TriggersNameModifiersAndTheKeySymbol) {
    struct Case {
        const char* accelerator;
        const char* trigger;
    };
    const Case cases[] = {
        {"Shift+Alt+B", "ALT+SHIFT+b"}, {"Ctrl+Shift+F5", "CTRL+SHIFT+F5"},
        {"Super+Space", "LOGO+space"},  {"Alt+Up", "ALT+Up"},
        {"Ctrl+1", "CTRL+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accelerator);
        std::optional<HotKey> key = parseAccelerator(c.accelerator);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(portalTrigger(*key), c.trigger);
    }
}

// Either XDG_SESSION_TYPE "wayland" or a non-empty WAYLAND_DISPLAY marks a Wayland session; an
// empty WAYLAND_DISPLAY does not count.
TEST(PortalShortcuts, AWaylandSessionIsNamedByTheSessionTypeOrADisplay) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool wayland;
    };
    const Case cases[] = {
        {{}, false},
        {{{"XDG_SESSION_TYPE", "x11"}}, false},
        {{{"XDG_SESSION_TYPE", "wayland"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "tty"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.environment));
        // The lookup is built from the case's map, and names absent from the map give nothing.
        EXPECT_EQ(isWaylandSession([&](const std::string& name) -> std::optional<std::string> {
                      auto it = c.environment.find(name);
                      if (it == c.environment.end())
                          return std::nullopt;
                      return it->second;
                  }),
                  c.wayland);
    }
}

}  // namespace
}  // namespace praxilune
