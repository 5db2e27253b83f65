#include "praxilune/server/server_config.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "praxilune/server/storage.hpp"

namespace praxilune::server {

const char* const kServerUsage = R"(usage: praxilune-server [options]
       praxilune-server [--config FILE] [--database PATH] --create-admin NAME

Serves the learning service (the app's API, sign-up, sign-in, the key page
and the learner's progress page) over HTTP. The first line on standard
output is the port it listens on.

  --config FILE      configuration file (default /etc/praxilune/server.conf,
                     read when it exists)
  --listen ADDRESS   address to listen on (default 127.0.0.1)
  --port N           port (default 8735; 0 picks a free one)
  --content DIR      content folder with catalogue.json and audio/
  --library DIR      also serve the books of a built-in library folder
  --database PATH    SQLite database file, or sqlite:PATH
                     (default /var/lib/praxilune/server.db), or a PostgreSQL
                     URL postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE
  --trust-proxy      believe X-Forwarded-For and X-Forwarded-Proto
  --signup open|closed  whether anyone may make an account on /signup
                     (default open; closed: only the administrator makes them)
  --tls-certificate FILE  speak HTTPS with this certificate chain (PEM)
  --tls-key FILE     and this private key (PEM); both or neither
  --metrics-token-file FILE  serve /metrics to requests that send the token
                     on the file's first line (Authorization: Bearer)
  --create-admin NAME  make an administrator account and exit; the password
                     is the first line of standard input, or generated and
                     printed once when standard input is a terminal or empty
  --help             show this text
)";

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

int parsePort(const std::string& text, const std::string& where) {
    int port = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 ||
        port > 65535) {
        throw ConfigError(where + ": port must be a number from 0 to 65535");
    }
    return port;
}

bool parseBool(const std::string& text, const std::string& where) {
    if (text == "true" || text == "yes" || text == "1") {
        return true;
    }
    if (text == "false" || text == "no" || text == "0") {
        return false;
    }
    throw ConfigError(where + ": must be true or false");
}

// A host name or an address literal: letters, digits, ".", "-", ":".
void checkListen(const std::string& text, const std::string& where) {
    if (text.empty() || text.size() > 253) {
        throw ConfigError(where + ": listen must be an address or host name");
    }
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!ok) {
            throw ConfigError(where + ": listen must be an address or host name");
        }
    }
}

std::filesystem::path databasePath(const std::string& text, const std::string& where);

void setDatabase(ServerConfig& config, const std::string& text, const std::string& where) {
    if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0) {
        config.databaseUrl = text;
        return;
    }
    config.databaseUrl.clear();
    config.database = databasePath(text, where);
}

std::filesystem::path databasePath(const std::string& text, const std::string& where) {
    auto path = text.rfind("sqlite:", 0) == 0 ? text.substr(7) : text;
    if (path.empty()) {
        throw ConfigError(where + ": database must name a file");
    }
    return path;
}

void setValue(ServerConfig& config, const std::string& name, const std::string& value,
              const std::string& where) {
    if (name == "listen") {
        checkListen(value, where);
        config.listen = value;
    } else if (name == "port") {
        config.port = parsePort(value, where);
    } else if (name == "content") {
        config.content = value;
    } else if (name == "library") {
        config.library = value;
    } else if (name == "database") {
        setDatabase(config, value, where);
    } else if (name == "trust_proxy") {
        config.trustProxy = parseBool(value, where);
    } else if (name == "signup") {
        if (value != "open" && value != "closed") {
            throw ConfigError(where + ": signup must be open or closed");
        }
        config.signupOpen = value == "open";
    } else if (name == "metrics_token_file") {
        config.metricsTokenFile = value;
    } else if (name == "tls_certificate") {
        config.tlsCertificate = value;
    } else if (name == "tls_key") {
        config.tlsKey = value;
    } else {
        throw ConfigError(where + ": unknown setting \"" + name + "\"");
    }
}

}  // namespace

std::string maskedDatabaseUrl(std::string_view url) {
    std::string text(url);
    const auto scheme = text.find("://");
    if (scheme == std::string::npos) {
        return text;
    }
    const auto start = scheme + 3;
    auto end = text.find_first_of("/?#", start);
    if (end == std::string::npos) {
        end = text.size();
    }
    const auto at = text.rfind('@', end);
    if (at != std::string::npos && at >= start) {
        const auto colon = text.find(':', start);
        if (colon != std::string::npos && colon < at) {
            text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=… among the parameters.
    for (auto found = text.find("password=", start); found != std::string::npos;
         found = text.find("password=", found + 1)) {
        const char before = text[found - 1];
        if (before != '?' && before != '&') {
            continue;
        }
        const auto valueStart = found + 9;
        auto valueEnd = text.find_first_of("&#", valueStart);
        if (valueEnd == std::string::npos) {
            valueEnd = text.size();
        }
        text.replace(valueStart, valueEnd - valueStart, "***");
    }
    return text;
}

void applyConfigText(ServerConfig& config, const std::string& text,
                     const std::filesystem::path& file) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto content = trim(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        const auto where = file.string() + ":" + std::to_string(number);
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            throw ConfigError(where + ": expected \"name = value\"");
        }
        const auto name = trim(content.substr(0, equals));
        const auto value = trim(content.substr(equals + 1));
        if (value.empty()) {
            throw ConfigError(where + ": " + name + " has no value");
        }
        setValue(config, name, value, where);
    }
}

ServerCommand parseServerCommand(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& defaultConfigFile) {
    // The file comes first whatever the order of the arguments, so that the
    // command line always wins.
    std::optional<std::filesystem::path> configFile;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--config") {
            if (i + 1 >= arguments.size()) {
                throw ConfigError("--config needs a value");
            }
            configFile = arguments[i + 1];
        }
    }
    ServerCommand command;
    const auto readFile = [&](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw ConfigError(file.string() + ": cannot be read");
        }
        std::stringstream text;
        text << in.rdbuf();
        applyConfigText(command.config, text.str(), file);
    };
    if (configFile) {
        readFile(*configFile);
    } else {
        std::error_code error;
        if (std::filesystem::exists(defaultConfigFile, error)) {
            readFile(defaultConfigFile);
        }
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& arg = arguments[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size()) {
                throw ConfigError(arg + " needs a value");
            }
            return arguments[++i];
        };
        if (arg == "--help" || arg == "-h") {
            command.action = ServerAction::Help;
            return command;
        } else if (arg == "--config") {
            value();
        } else if (arg == "--listen") {
            setValue(command.config, "listen", value(), arg);
        } else if (arg == "--port") {
            setValue(command.config, "port", value(), arg);
        } else if (arg == "--content") {
            setValue(command.config, "content", value(), arg);
        } else if (arg == "--library") {
            setValue(command.config, "library", value(), arg);
        } else if (arg == "--database") {
            setValue(command.config, "database", value(), arg);
        } else if (arg == "--signup") {
            setValue(command.config, "signup", value(), arg);
        } else if (arg == "--metrics-token-file") {
            setValue(command.config, "metrics_token_file", value(), arg);
        } else if (arg == "--tls-certificate") {
            setValue(command.config, "tls_certificate", value(), arg);
        } else if (arg == "--tls-key") {
            setValue(command.config, "tls_key", value(), arg);
        } else if (arg == "--trust-proxy") {
            command.config.trustProxy = true;
        } else if (arg == "--create-admin") {
            command.action = ServerAction::CreateAdmin;
            command.adminName = value();
        } else {
            throw ConfigError("unknown option " + arg + " (see --help)");
        }
    }
    if (command.config.tlsCertificate.has_value() != command.config.tlsKey.has_value()) {
        throw ConfigError("tls_certificate and tls_key go together: set both or neither");
    }
    if (command.action == ServerAction::Serve && command.config.content.empty()) {
        throw ConfigError(
            "no content folder: set content in the configuration file or pass --content DIR");
    }
    return command;
}

}  // namespace praxilune::server
