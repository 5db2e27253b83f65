#include "praxilune/host/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

#include "file_io.hpp"
#include "praxilune/host/arguments.hpp"
#include "text.hpp"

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

// The raw value of `key` in the entry's main group (the first one given).
std::optional<std::string> mainGroupValue(const std::string& text, std::string_view key) {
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
        std::string name = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

// A desktop entry string with its escapes undone (\s \n \t \r \\).
std::string unescapedEntryString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

// The Exec value cut into arguments as the desktop's loader cuts it (a
// shell's quoting: double quotes with \ before " ` $ \, single quotes, a
// backslash outside quotes); field codes are left as written. Nothing for
// an unterminated quote.
std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> out;
    std::optional<std::string> current;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (current) {
                out.push_back(std::move(*current));
                current.reset();
            }
            continue;
        }
        if (!current) {
            current.emplace();
        }
        if (c == '"') {
            for (++i;; ++i) {
                if (i >= exec.size()) {
                    return std::nullopt;
                }
                if (exec[i] == '"') {
                    break;
                }
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    std::string_view("\"`$\\\n").find(exec[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                *current += exec[i];
            }
        } else if (c == '\'') {
            const std::size_t end = exec.find('\'', i + 1);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            *current += exec.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '\\' && i + 1 < exec.size()) {
            *current += exec[++i];
        } else {
            *current += c;
        }
    }
    if (current) {
        out.push_back(std::move(*current));
    }
    return out;
}

// Whether `program` names an executable file, itself when it holds a "/",
// else on the PATH.
bool findsProgram(const std::string& program, const EnvironmentLookup& environment) {
    auto executable = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) {
        return false;
    }
    if (program.find('/') != std::string::npos) {
        return executable(program);
    }
    const std::string path = environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string folder = path.substr(start, end - start);
        if (executable(std::filesystem::path(folder.empty() ? "." : folder) / program)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Whether a session starts the entry at login: its main group does not say
// Hidden=true, and the desktop's loader takes it (GLib's: the Exec's first
// argument, as written, and a TryExec name an executable program).
bool sessionStarts(const std::string& text, const EnvironmentLookup& environment) {
    if (mainGroupValue(text, "Hidden") == "true") {
        return false;
    }
    if (std::optional<std::string> tryExec = mainGroupValue(text, "TryExec");
        tryExec && !findsProgram(unescapedEntryString(*tryExec), environment)) {
        return false;
    }
    std::optional<std::string> exec = mainGroupValue(text, "Exec");
    if (!exec) {
        return false;
    }
    std::optional<std::vector<std::string>> arguments = execArguments(unescapedEntryString(*exec));
    return arguments && !arguments->empty() && findsProgram(arguments->front(), environment);
}

}  // namespace

Autostart::Autostart(EnvironmentLookup environment, std::filesystem::path executable)
    : environment_(environment),
      directories_(std::move(environment)),
      executable_(std::move(executable)) {}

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
    return sessionStarts(read.content, environment_);
}

std::string Autostart::entryText() const {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Praxilune\n";
    text += "Comment=Practise typing English sentences\n";
    text += "Comment[zh_CN]=逐句打字练习英语\n";
    text += "Exec=" + autostartExecLine(executable_) + "\n";
    // Once the program is gone (the package removed), the session skips the
    // entry instead of failing to start it at every login. TryExec is a plain
    // string, not the Exec grammar: a "%" in it is the path's own.
    text += "TryExec=" + entryString(executable_.string()) + "\n";
    text += "Icon=org.praxilune.desktop\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Status Autostart::enable() {
    // A desktop entry is UTF-8 text: the loader refuses an entry naming a
    // path that is not, so none is written.
    if (!text::isValidUtf8(executable_.string())) {
        return fail(std::string(kAutostartEnableFailed) + std::string(kAutostartPathNotUtf8));
    }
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

std::string autostartExecLine(const std::filesystem::path& program) {
    if (program.string().find('%') == std::string::npos) {
        return desktopExecLine(program, {"--hidden"});
    }
    // The loader looks for the Exec's first argument as written, before
    // "%%" becomes "%", so a program path holding "%" is never found there
    // and the entry is dropped. A shell, found at once, starts the program
    // from a later argument, where "%%" has become "%" already.
    return desktopExecLine("/bin/sh", {"-c", "exec \"$0\" \"$@\"", program.string(), "--hidden"});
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
