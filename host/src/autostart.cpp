#include "praxilune/host/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "file_io.hpp"
#include "praxilune/host/arguments.hpp"

namespace praxilune {
namespace {

// Characters after which the Exec grammar needs the argument quoted.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

std::string execArgument(std::string_view argument) {
    std::string out;
    if (argument.find_first_of(kReservedInExec) == std::string_view::npos && !argument.empty()) {
        out = argument;
    } else {
        out = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    // A literal percent sign is doubled: single ones are field codes.
    std::string doubled;
    for (char c : out) {
        doubled += c;
        if (c == '%') {
            doubled += '%';
        }
    }
    return doubled;
}

// The value escaped as a desktop entry string (the quoting above is read
// after this escaping is undone).
std::string entryString(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Whether the entry's main group says Hidden=true: a session then treats
// the entry as deleted.
bool saysHidden(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool inMain = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (key == "Hidden" && value == "true") {
            return true;
        }
    }
    return false;
}

}  // namespace

Autostart::Autostart(EnvironmentLookup environment, std::filesystem::path executable)
    : directories_(std::move(environment)), executable_(std::move(executable)) {}

Result<std::filesystem::path> Autostart::entryPath() const {
    Result<std::filesystem::path> home = directories_.configHome();
    if (!home) {
        return home.failure();
    }
    return *home / std::string(kAutostartFolder) / std::string(kAutostartFileName);
}

Result<bool> Autostart::enabled() const {
    Result<std::filesystem::path> path = entryPath();
    if (!path) {
        return fail(std::string(kAutostartReadFailed) + path.error());
    }
    files::ReadOutcome read = files::readWholeFile(*path, files::kSettingsFileLimit);
    if (read.error == ENOENT || read.error == ENOTDIR) {
        return false;
    }
    if (read.error != 0) {
        return fail(std::string(kAutostartReadFailed) + files::errorText(read.error));
    }
    return !saysHidden(read.content);
}

std::string Autostart::entryText() const {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Praxilune\n";
    text += "Comment=Practise typing English sentences\n";
    text += "Comment[zh_CN]=逐句打字练习英语\n";
    text += "Exec=" + desktopExecLine(executable_, {"--hidden"}) + "\n";
    // Once the program is gone (the package removed), the session skips the
    // entry instead of failing to start it at every login.
    text += "TryExec=" + entryString(executable_.string()) + "\n";
    text += "Icon=org.praxilune.desktop\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Status Autostart::enable() {
    Result<std::filesystem::path> path = entryPath();
    if (!path) {
        return fail(std::string(kAutostartEnableFailed) + path.error());
    }
    if (Status made = createDirectories(path->parent_path()); !made) {
        return fail(std::string(kAutostartEnableFailed) + made.error());
    }
    if (int error = files::replaceWholeFile(*path, entryText(), 0644); error != 0) {
        return fail(std::string(kAutostartEnableFailed) + files::errorText(error));
    }
    return {};
}

Status Autostart::disable() {
    Result<std::filesystem::path> path = entryPath();
    if (!path) {
        return fail(std::string(kAutostartDisableFailed) + path.error());
    }
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return fail(std::string(kAutostartDisableFailed) + files::errorText(errno));
    }
    return {};
}

std::string desktopExecLine(const std::filesystem::path& program,
                            std::initializer_list<std::string_view> arguments) {
    std::string line = execArgument(program.string());
    for (std::string_view argument : arguments) {
        line += ' ';
        line += execArgument(argument);
    }
    return entryString(line);
}

std::filesystem::path runningExecutable() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty() || !self.is_absolute()) {
        return "praxilune";
    }
    return self;
}

void addAutostartCommands(MessageRouter& router, Autostart& autostart) {
    router.addSync("get_autostart",
                   [&autostart](const Json&) { return replyFrom(autostart.enabled()); });
    router.addSync("set_autostart", [&autostart](const Json& json) {
        Arguments args("set_autostart", json);
        Result<bool> wanted = args.boolean("enabled");
        if (!wanted) {
            return Reply::failure(wanted.error());
        }
        Status changed = *wanted ? autostart.enable() : autostart.disable();
        if (!changed) {
            return Reply::failure(changed.error());
        }
        return replyFrom(autostart.enabled());
    });
}

}  // namespace praxilune
