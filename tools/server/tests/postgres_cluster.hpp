// A PostgreSQL 15 cluster of the test process's own, in a temporary folder,
// reached on a Unix socket in that folder (no TCP port at all). PostgreSQL
// refuses to run as root, and CI runs as root: then initdb and the server
// run as the unprivileged user "nobody", who is given the folder. The
// cluster starts at the first use and is stopped and removed when the
// process ends, whether its tests passed or failed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace praxilune::server::testing {

class PostgresCluster {
  public:
    // The process's cluster, or nothing with the reason in `whyNot` (the
    // binaries missing, or a start that failed, with the log's end).
    static PostgresCluster* shared(std::string& whyNot) {
        static std::string reason;
        static std::unique_ptr<PostgresCluster> cluster = [] {
            auto made = std::unique_ptr<PostgresCluster>(new PostgresCluster);
            reason = made->start();
            return reason.empty() ? std::move(made) : nullptr;
        }();
        whyNot = reason;
        return cluster.get();
    }

    ~PostgresCluster() {
        if (started_) {
            run({bin("pg_ctl"), "-D", data(), "-m", "immediate", "-w", "stop"});
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A URL of a new, empty database of the cluster.
    std::string freshDatabase() {
        const auto name = "test_" + std::to_string(++databases_);
        PGconn* admin = PQconnectdb(url("postgres").c_str());
        PGresult* result = PQexec(admin, ("CREATE DATABASE " + name).c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const std::string error = PQerrorMessage(admin);
        PQclear(result);
        PQfinish(admin);
        if (!ok) {
            throw std::runtime_error("CREATE DATABASE failed: " + error);
        }
        return url(name);
    }

    // Stops the cluster's server (as an administrator's shutdown: sessions
    // are told and closed) or starts it again, keeping its data; true when
    // done.
    bool stopServer() { return run({bin("pg_ctl"), "-D", data(), "-m", "fast", "-w", "stop"}); }
    bool startServer() { return run(startCommand()); }

    std::string url(const std::string& database) const {
        std::string host;
        for (char c : dir_.string()) {
            host += c == '/' ? std::string("%2F") : std::string(1, c);
        }
        return "postgresql://praxilune@/" + database + "?host=" + host;
    }

  private:
    PostgresCluster() = default;

    static std::filesystem::path binDir() {
        const char* env = std::getenv("PRAXILUNE_POSTGRES_BIN");
        return env && *env ? env : "/usr/lib/postgresql/15/bin";
    }
    static std::string bin(const char* name) { return (binDir() / name).string(); }
    std::string data() const { return (dir_ / "data").string(); }

    // Runs a command (as "nobody" when we are root) with its output in the
    // folder's log; gives whether it exited 0.
    bool run(const std::vector<std::string>& command) const {
        const struct passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
        std::vector<std::string> args = command;
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const auto log = (dir_ / "log").string();
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            const int none = open("/dev/null", O_RDONLY);
            dup2(none, STDIN_FILENO);
            if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                           setuid(nobody->pw_uid) != 0)) {
                _exit(126);
            }
            chdir(dir_.c_str());
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string logTail() const {
        std::ifstream in(dir_ / "log");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }

    std::vector<std::string> startCommand() const {
        return {
            bin("pg_ctl"), "-D", data(), "-l", (dir_ / "server.log").string(),
            "-w",          "-t", "120",  "-o", "-k " + dir_.string() + " -c listen_addresses='' -F",
            "start"};
    }

    // Empty when running, else why not.
    std::string start() {
        if (access(bin("initdb").c_str(), X_OK) != 0 || access(bin("pg_ctl").c_str(), X_OK) != 0) {
            return "PostgreSQL 15 is not installed (no initdb and pg_ctl in " + binDir().string() +
                   ")";
        }
        auto pattern = (std::filesystem::temp_directory_path() / "praxilune-pg-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return "cannot make a temporary folder";
        }
        dir_ = pattern;
        if (geteuid() == 0) {
            const struct passwd* nobody = getpwnam("nobody");
            if (!nobody) {
                return "running as root and there is no user \"nobody\" to run PostgreSQL as";
            }
            if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                return "cannot give the temporary folder to nobody";
            }
        }
        if (!run({bin("initdb"), "-D", data(), "-U", "praxilune", "-A", "trust", "-E", "UTF8",
                  "--no-locale", "--no-sync"})) {
            return "initdb failed: " + logTail();
        }
        if (!run(startCommand())) {
            return "pg_ctl start failed: " + logTail();
        }
        started_ = true;
        return {};
    }

    std::filesystem::path dir_;
    bool started_ = false;
    int databases_ = 0;
};

}  // namespace praxilune::server::testing
