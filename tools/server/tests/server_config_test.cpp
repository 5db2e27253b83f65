// The server's configuration: the file, the command line over it, and one
// clear line for every configuration it cannot start with.
#include "praxilune/server/server_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "praxilune/server/storage.hpp"
#include "test_support.hpp"

namespace praxilune::server {
namespace {

using testing::TempDir;

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
}

TEST(ServerConfig, TheFileIsReadAndTheCommandLineOverridesIt) {
    TempDir dir;
    const auto file = dir.path() / "server.conf";
    write(file,
          "# a family's server\n"
          "listen = 0.0.0.0\n"
          "port = 9000\n"
          "\n"
          "content = /srv/praxilune/content\n"
          "library = /usr/share/praxilune/library\n"
          "database = sqlite:/var/lib/praxilune/family.db\n"
          "trust_proxy = yes\n"
          "signup = closed\n");
    const auto fromFile = parseServerCommand({"--config", file.string()});
    EXPECT_EQ(fromFile.action, ServerAction::Serve);
    EXPECT_EQ(fromFile.config.listen, "0.0.0.0");
    EXPECT_EQ(fromFile.config.port, 9000);
    EXPECT_EQ(fromFile.config.content, "/srv/praxilune/content");
    EXPECT_EQ(fromFile.config.library, std::filesystem::path("/usr/share/praxilune/library"));
    EXPECT_EQ(fromFile.config.database, "/var/lib/praxilune/family.db");
    EXPECT_TRUE(fromFile.config.trustProxy);
    EXPECT_FALSE(fromFile.config.signupOpen);

    // Options before --config still win over the file.
    const auto overridden = parseServerCommand(
        {"--port", "0", "--config", file.string(), "--database", "/tmp/x.db", "--listen", "::1"});
    EXPECT_EQ(overridden.config.port, 0);
    EXPECT_EQ(overridden.config.database, "/tmp/x.db");
    EXPECT_EQ(overridden.config.listen, "::1");
    EXPECT_EQ(overridden.config.content, "/srv/praxilune/content");
    EXPECT_TRUE(
        parseServerCommand({"--config", file.string(), "--signup", "open"}).config.signupOpen);

    // The default file is read when it exists and skipped when it does not.
    EXPECT_EQ(parseServerCommand({}, file).config.port, 9000);
    const auto defaults = parseServerCommand({"--content", "/c"}, dir.path() / "absent.conf");
    EXPECT_EQ(defaults.config.listen, "127.0.0.1");
    EXPECT_EQ(defaults.config.port, 8735);
    EXPECT_EQ(defaults.config.database, "/var/lib/praxilune/server.db");
    EXPECT_FALSE(defaults.config.trustProxy);
    EXPECT_TRUE(defaults.config.signupOpen);

    // A PostgreSQL URL is the database instead of the file; a file after it wins again.
    const auto postgres = parseServerCommand(
        {"--config", file.string(), "--database", "postgresql://px:pw@db.example/praxilune"});
    EXPECT_EQ(postgres.config.databaseUrl, "postgresql://px:pw@db.example/praxilune");
    EXPECT_EQ(parseServerCommand(
                  {"--content", "/c", "--database", "postgres://db/p", "--database", "/tmp/y.db"},
                  dir.path() / "absent")
                  .config.databaseUrl,
              "");

    const auto admin = parseServerCommand({"--create-admin", "teacher"}, dir.path() / "absent");
    EXPECT_EQ(admin.action, ServerAction::CreateAdmin);
    EXPECT_EQ(admin.adminName, "teacher");
}

TEST(ServerConfig, AWrongConfigurationIsOneLineNamingWhereItIs) {
    TempDir dir;
    struct Case {
        std::string fileText;  // empty: no --config
        std::vector<std::string> arguments;
        std::string expected;
    };
    const auto file = dir.path() / "server.conf";
    const std::vector<Case> cases = {
        {"content = /c\nport = 70000\n", {}, "server.conf:2: port must be a number"},
        {"content = /c\nport = 80x\n", {}, "server.conf:2: port must be a number"},
        {"colour = blue\n", {}, "server.conf:1: unknown setting \"colour\""},
        {"content /c\n", {}, "server.conf:1: expected \"name = value\""},
        {"content =\n", {}, "server.conf:1: content has no value"},
        {"trust_proxy = maybe\n", {}, "server.conf:1: must be true or false"},
        {"signup = invite\n", {}, "server.conf:1: signup must be open or closed"},
        {"", {"--content", "/c", "--signup", "Closed"}, "--signup: signup must be open or closed"},
        {"listen = 127.0.0.1; rm\n", {}, "server.conf:1: listen must be an address"},
        {"", {"--port"}, "--port needs a value"},
        {"", {"--content", "/c", "--verbose"}, "unknown option --verbose"},
        {"", {}, "no content folder"},
        {"", {"--config", (dir.path() / "absent.conf").string()}, "absent.conf: cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto arguments = c.arguments;
        if (!c.fileText.empty()) {
            write(file, c.fileText);
            arguments.insert(arguments.begin(), {"--config", file.string()});
        }
        try {
            parseServerCommand(arguments, dir.path() / "absent-default.conf");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(ServerConfig, ADatabaseUrlIsShownWithItsPasswordMasked) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://px:s3cr3t@db.example:5432/praxilune",
         "postgresql://px:***@db.example:5432/praxilune"},
        {"postgresql://px@db.example/praxilune", "postgresql://px@db.example/praxilune"},
        {"postgresql://px:p@ss:w0rd@db/praxilune", "postgresql://px:***@db/praxilune"},
        {"postgresql:///praxilune?host=%2Frun&password=s3cr3t&sslmode=require",
         "postgresql:///praxilune?host=%2Frun&password=***&sslmode=require"},
        {"postgres://db/praxilune?password=s3cr3t", "postgres://db/praxilune?password=***"},
        {"postgresql://db/praxilune?application_name=no-password=here",
         "postgresql://db/praxilune?application_name=no-password=here"},
    };
    for (const auto& [url, shown] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(maskedDatabaseUrl(url), shown);
    }
}

}  // namespace
}  // namespace praxilune::server
