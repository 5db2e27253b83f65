// praxilune-server's configuration: built-in defaults, then the
// configuration file (/etc/praxilune/server.conf unless --config names
// another), then the command line, each overriding the one before.
//
// The file holds "name = value" lines; blank lines and lines starting with
// "#" are skipped. Names: listen, port, content, library, database,
// trust_proxy, signup, metrics_token_file, tls_certificate, tls_key
// (docs/server.md describes each).
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace praxilune::server {

inline constexpr const char* kDefaultConfigFile = "/etc/praxilune/server.conf";

// A configuration the server cannot start with; what() is one line naming
// the file and line or the option.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ServerConfig {
    // An address to listen on: an IPv4 or IPv6 literal or a host name.
    // Without a certificate the server speaks plain HTTP, so the default is
    // loopback, for a reverse proxy that terminates TLS in front of it.
    std::string listen = "127.0.0.1";
    int port = 8735;
    std::filesystem::path content;                 // catalogue.json and audio/
    std::optional<std::filesystem::path> library;  // a built-in library folder
    std::filesystem::path database = "/var/lib/praxilune/server.db";
    // A PostgreSQL URL (postgresql://…): when set, it is the database and
    // `database` is not used. It may hold a password: never log it as it is
    // (maskedDatabaseUrl).
    std::string databaseUrl;
    // Whether a reverse proxy in front says who the client is and whether it
    // came over HTTPS (X-Forwarded-For, X-Forwarded-Proto).
    bool trustProxy = false;
    // Whether anyone may make an account on /signup; a school closes it so
    // that only the administrator makes accounts (for a class, from a CSV).
    bool signupOpen = true;
    // A file whose first line is the token that /metrics asks for
    // (Authorization: Bearer); without it /metrics is not served.
    std::optional<std::filesystem::path> metricsTokenFile;
    // Native TLS: the certificate chain and its private key (PEM), both or
    // neither; with them the server speaks only HTTPS.
    std::optional<std::filesystem::path> tlsCertificate;
    std::optional<std::filesystem::path> tlsKey;
};

enum class ServerAction { Serve, CreateAdmin, Help };

struct ServerCommand {
    ServerAction action = ServerAction::Serve;
    ServerConfig config;
    std::string adminName;  // for CreateAdmin
};

// Reads the arguments (without the program name). `defaultConfigFile` is read
// when it exists and no --config is given; a file named by --config must
// exist. Throws ConfigError.
ServerCommand parseServerCommand(
    const std::vector<std::string>& arguments,
    const std::filesystem::path& defaultConfigFile = kDefaultConfigFile);

// Applies one configuration file's text to `config`; `file` names it in errors.
void applyConfigText(ServerConfig& config, const std::string& text,
                     const std::filesystem::path& file);

extern const char* const kServerUsage;

}  // namespace praxilune::server
