// The start-at-login entry as a session reads it: GLib's desktop-entry
// loader (what GNOME's session and others use) must take the entry for any
// program path, those holding "%" and the other characters the Exec grammar
// reserves included, and running it must start that very program with
// --hidden. An entry the loader refuses is one get_autostart calls off.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "praxilune/host/autostart.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "praxilune-autostart-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program that writes its own path and its arguments, NUL-separated, to
// the file $PRAXILUNE_AUTOSTART_RAN.
void writeRecorder(const fs::path& program) {
    fs::create_directories(program.parent_path());
    std::ofstream(program)
        << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$PRAXILUNE_AUTOSTART_RAN\"\n";
    fs::permissions(program, fs::perms::owner_all);
}

struct World {
    TempDir temp;
    std::map<std::string, std::string> env{{"HOME", (temp.path() / "home").string()},
                                           {"XDG_CONFIG_HOME", (temp.path() / "config").string()}};
    EnvironmentLookup lookup() {
        return [this](const std::string& name) -> std::optional<std::string> {
            auto found = env.find(name);
            if (found == env.end())
                return std::nullopt;
            return found->second;
        };
    }
    fs::path entry() const {
        return temp.path() / "config" / "autostart" / "org.praxilune.desktop.desktop";
    }
};

// What get_autostart answers: on, off, or nothing for a failed read.
std::optional<bool> enabledOf(const Autostart& autostart) {
    Result<bool> enabled = autostart.enabled();
    return enabled ? std::optional<bool>(*enabled) : std::nullopt;
}

// Loads the entry with GLib and runs it; the arguments the program got, or
// nothing when the loader refused the entry.
std::optional<std::vector<std::string>> runWithGLib(const fs::path& entry, const fs::path& ran) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) {
        return std::nullopt;
    }
    ::setenv("PRAXILUNE_AUTOSTART_RAN", ran.c_str(), 1);
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; },
        &pid, &error);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << (error != nullptr ? error->message : "launch failed");
        g_clear_error(&error);
        return std::vector<std::string>{};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    g_spawn_close_pid(pid);
    std::vector<std::string> arguments;
    std::istringstream parts(slurp(ran));
    for (std::string part; std::getline(parts, part, '\0');) {
        arguments.push_back(part);
    }
    return arguments;
}

TEST(AutostartLoader, TheDesktopsLoaderTakesTheEntryAndStartsThisProgramForAnyPath) {
    const std::vector<std::string> folders = {
        "plain",         "with space",  "100%",      "%u%f%%",         "quo\"te", "back\\slash",
        "dol$lar",       "back`tick",   "it's",      "semi;colon&and", "star*?",  "hash#(paren)",
        "tilde~pipe|<>", "equals=sign", "tab\there", "line\nbreak",    "学习 条", "%",
        "trailing\\",    "-dash",
    };
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        World w;
        const fs::path program = w.temp.path() / "apps" / folder / "praxilune";
        writeRecorder(program);
        Autostart autostart(w.lookup(), program);
        ASSERT_TRUE(autostart.enable().ok());
        EXPECT_EQ(enabledOf(autostart), true);
        std::optional<std::vector<std::string>> ran = runWithGLib(w.entry(), w.temp.path() / "ran");
        ASSERT_TRUE(ran.has_value()) << "GLib refused:\n" << slurp(w.entry());
        EXPECT_EQ(*ran, (std::vector<std::string>{program.string(), "--hidden"}))
            << slurp(w.entry());
    }
}

// get_autostart says what the session will do: an entry the loader refuses
// (one an earlier version wrote for a path with "%", one whose program or
// TryExec is gone) is off, as GLib sees it.
TEST(AutostartLoader, AnEntryTheLoaderRefusesIsOff) {
    World w;
    const fs::path program = w.temp.path() / "apps" / "100%" / "praxilune";
    writeRecorder(program);
    const std::string folder = (w.temp.path() / "apps").string();
    struct Case {
        std::string name;
        std::string exec;
        std::string extra;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"the earlier %% form", folder + "/100%%/praxilune --hidden", "", false},
        {"this version's form", autostartExecLine(program), "", true},
        {"a program that is gone", folder + "/gone/praxilune --hidden", "", false},
        {"a TryExec that is gone", autostartExecLine(program), "TryExec=" + folder + "/gone\n",
         false},
        {"an unterminated quote", "\"" + folder + "/100%%/praxilune --hidden", "", false},
        {"a program on the PATH", "sh -c true", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(w.entry().parent_path());
        std::ofstream(w.entry()) << "[Desktop Entry]\nType=Application\nName=Praxilune\n"
                                 << c.extra << "Exec=" << c.exec << "\n";
        w.env["PATH"] = "/usr/bin:/bin";
        Autostart autostart(w.lookup(), program);
        EXPECT_EQ(enabledOf(autostart), c.starts);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(w.entry().c_str());
        EXPECT_EQ(info != nullptr, c.starts) << "GLib agrees";
        if (info != nullptr) {
            g_object_unref(info);
        }
    }
}

// A path that is not UTF-8 cannot be written into an entry the loader
// reads: it is refused with a reason, and nothing is written.
TEST(AutostartLoader, APathThatIsNotUtf8IsRefusedClearly) {
    World w;
    Autostart autostart(w.lookup(), w.temp.path() / "apps" / "bad\xFF" / "praxilune");
    Status enabled = autostart.enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error(),
              std::string(kAutostartEnableFailed) + std::string(kAutostartPathNotUtf8));
    EXPECT_FALSE(fs::exists(w.entry()));
    EXPECT_EQ(enabledOf(autostart), false);
}

}  // namespace
}  // namespace praxilune
