#include "praxilune/host/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::filesystem::path installedProgram(const std::filesystem::path& path) {
    writeFile(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

struct Fixture {
    TempDir temp;
    std::map<std::string, std::string> env{
        {"HOME", (temp.path() / "home").string()},
        {"XDG_CONFIG_HOME", (temp.path() / "config").string()},
        {"PATH", (temp.path() / "bin").string()},
    };
    // A real program: the session (and get_autostart) only starts one that is there.
    std::filesystem::path program = installedProgram(temp.path() / "bin" / "praxilune");
    MessageRouter router;
    Autostart autostart{[this](const std::string& name) -> std::optional<std::string> {
                            auto found = env.find(name);
                            if (found == env.end())
                                return std::nullopt;
                            return found->second;
                        },
                        program};
    Fixture() { addAutostartCommands(router, autostart); }

    std::filesystem::path entry() const {
        return temp.path() / "config" / "autostart" / "org.praxilune.desktop.desktop";
    }
    Reply invoke(const std::string& name, const Json& args = Json::object()) {
        std::optional<Reply> answer;
        router.route(name, args, Responder([&](Reply reply) { answer = std::move(reply); }));
        EXPECT_TRUE(answer.has_value()) << name << " answered at once";
        return answer.value_or(Reply::failure("no answer"));
    }
};

TEST(Autostart, SwitchWritesAndRemovesTheEntryInTheConfigHome) {
    Fixture f;
    EXPECT_EQ(f.invoke("get_autostart"), Reply::value(false)) << "no folder yet";
    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", true}}), Reply::value(true));
    ASSERT_TRUE(std::filesystem::is_regular_file(f.entry()));
    const std::string text = readFile(f.entry());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=" + f.program.string() + " --hidden\n"), std::string::npos) << text;
    // The session skips the entry once the program is gone.
    EXPECT_NE(text.find("\nTryExec=" + f.program.string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(testing::modeOf(f.entry()), 0644u);
    EXPECT_EQ(f.invoke("get_autostart"), Reply::value(true));
    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", true}}), Reply::value(true)) << "twice";

    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", false}}), Reply::value(false));
    EXPECT_FALSE(std::filesystem::exists(f.entry()));
    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", false}}), Reply::value(false))
        << "removing what is not there succeeds";
    EXPECT_EQ(f.invoke("set_autostart", Json::object()).error,
              "missing argument \"enabled\" for command \"set_autostart\"");
}

// Without XDG_CONFIG_HOME (or with a relative one) the entry goes to
// ~/.config/autostart, as the session looks for it there.
TEST(Autostart, FallsBackToTheHomeConfigFolder) {
    Fixture f;
    f.env["XDG_CONFIG_HOME"] = "relative/config";
    ASSERT_EQ(f.invoke("set_autostart", {{"enabled", true}}), Reply::value(true));
    EXPECT_TRUE(std::filesystem::is_regular_file(f.temp.path() / "home" / ".config" / "autostart" /
                                                 "org.praxilune.desktop.desktop"));
}

// The switch shows the file, whoever changed it: a file removed by hand is
// off, one put there by hand is on, one that says Hidden=true or names no
// program the session can find is off (the session skips it), and turning
// it on again writes our own entry over it.
TEST(Autostart, StateFollowsTheFile) {
    Fixture f;
    ASSERT_EQ(f.invoke("set_autostart", {{"enabled", true}}), Reply::value(true));
    std::filesystem::remove(f.entry());
    EXPECT_EQ(f.invoke("get_autostart"), Reply::value(false));

    struct Case {
        const char* content;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=praxilune\n", true},
        {"[Desktop Entry]\nType=Application\nExec=praxilune\nHidden=true\n", false},
        {"[Desktop Entry]\r\nExec=praxilune\r\nHidden = true\r\n", false},
        {"[Desktop Entry]\nHidden=false\nExec=praxilune --hidden\n", true},
        {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nName=P\nExec=praxilune\n", true},
        // What the session could not start is off too (more cases, checked
        // against GLib's loader, in host/gtk/tests/autostart_loader_test.cpp).
        {"[Desktop Entry]\nType=Application\nName=P\n", false},
        {"[Desktop Entry]\nExec=not-installed --hidden\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(f.entry(), c.content);
        EXPECT_EQ(f.invoke("get_autostart"), Reply::value(c.enabled));
    }
    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", true}}), Reply::value(true));
    EXPECT_EQ(readFile(f.entry()), f.autostart.entryText());
}

// A failure says what failed and why, in the texts the settings window
// shows, and leaves things as they were.
TEST(Autostart, FailuresSayWhy) {
    Fixture f;
    // A file where the autostart folder should be.
    writeFile(f.temp.path() / "config" / "autostart", "not a folder");
    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", true}}).error,
              "无法开启登录时启动：Not a directory");
    EXPECT_EQ(f.invoke("get_autostart"), Reply::value(false));
    std::filesystem::remove(f.temp.path() / "config" / "autostart");

    // A folder where the entry should be: neither read nor removed.
    std::filesystem::create_directories(f.entry());
    EXPECT_EQ(f.invoke("get_autostart").error, "无法读取登录时启动设置：Is a directory");
    EXPECT_EQ(f.invoke("set_autostart", {{"enabled", false}}).error,
              "无法关闭登录时启动：Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(f.entry()));
}

// The Exec line keeps a path with spaces and the grammar's reserved
// characters one argument, as desktop-file-validate and the session read it.
TEST(Autostart, ExecLineQuotesReservedCharacters) {
    struct Case {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/praxilune", "/usr/bin/praxilune --hidden"},
        {"/home/li lei/apps/praxilune", "\"/home/li lei/apps/praxilune\" --hidden"},
        {"/tmp/a$b/praxilune", "\"/tmp/a\\\\$b/praxilune\" --hidden"},
        {"/tmp/100%/praxilune", "/tmp/100%%/praxilune --hidden"},
        {"/tmp/\"q\"/praxilune", "\"/tmp/\\\\\"q\\\\\"/praxilune\" --hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(desktopExecLine(c.program, {"--hidden"}), c.exec);
    }
    // The autostart entry's own line: a path with "%" goes through the
    // shell, as the loader would look for "100%%" itself (GLib's loader
    // runs both: host/gtk/tests/autostart_loader_test.cpp).
    EXPECT_EQ(autostartExecLine("/usr/bin/praxilune"), "/usr/bin/praxilune --hidden");
    EXPECT_EQ(autostartExecLine("/tmp/100%/praxilune"),
              "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
              "/tmp/100%%/praxilune --hidden");
}

// The written entry passes the freedesktop.org validator, a path that needs
// quoting included.
TEST(Autostart, EntryPassesDesktopFileValidate) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    }
    Fixture f;
    for (const char* program : {"/home/li lei/$apps/praxilune", "/home/li/100%/praxilune"}) {
        SCOPED_TRACE(program);
        Autostart quoted(
            [&f](const std::string& name) -> std::optional<std::string> {
                auto found = f.env.find(name);
                if (found == f.env.end())
                    return std::nullopt;
                return found->second;
            },
            program);
        ASSERT_TRUE(quoted.enable().ok());
        const std::string command = "desktop-file-validate '" + f.entry().string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << readFile(f.entry());
    }
}

TEST(Autostart, RunningExecutableIsThisProgram) {
    const std::filesystem::path self = runningExecutable();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), "praxilune_host_tests");
}

}  // namespace
}  // namespace praxilune
