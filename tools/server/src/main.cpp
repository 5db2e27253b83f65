// praxilune-server: the learning service for a family, a class or a school.
// The first line on standard output is the port it listens on; everything
// else it says goes to standard error (one line per request, for journald).
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/server/accounts.hpp"
#include "praxilune/server/secrets.hpp"
#include "praxilune/server/server.hpp"
#include "praxilune/server/server_config.hpp"

namespace {

using namespace praxilune::server;

constexpr int kExitFailure = 1;

std::unique_ptr<Storage> openStorage(const ServerConfig& config) {
    if (!config.databaseUrl.empty()) {
        return openPostgresStorage(config.databaseUrl);
    }
    return openSqliteStorage(config.database);
}

std::string shownDatabase(const ServerConfig& config) {
    return config.databaseUrl.empty() ? config.database.string()
                                      : maskedDatabaseUrl(config.databaseUrl);
}

int fail(const std::string& text) {
    std::cerr << "praxilune-server: " << text << std::endl;
    return kExitFailure;
}

// Makes an administrator. The password is the first line of standard input
// when one is piped in; otherwise (a terminal, or nothing) one is generated
// and printed this once.
int createAdmin(const ServerCommand& command) {
    if (!isValidUserName(command.adminName)) {
        return fail(
            "--create-admin: a user name is 3 to 32 ASCII letters, digits, \"_\", \"-\" or \".\"");
    }
    std::string password;
    if (!isatty(STDIN_FILENO)) {
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    }
    const bool generated = password.empty();
    if (generated) {
        password = randomToken(15);
    }
    if (!isValidPassword(password)) {
        return fail("--create-admin: the password must be 8 to 128 bytes");
    }
    praxilune::SystemClock clock;
    auto storage = openStorage(command.config);
    Accounts accounts(*storage, clock, "px_ak_");
    switch (accounts.signUp(command.adminName, password, true)) {
        case SignUpResult::Created:
            break;
        case SignUpResult::NameTaken:
            return fail("--create-admin: an account named " + command.adminName +
                        " exists already");
        default:
            return fail("--create-admin: the name or password is not acceptable");
    }
    std::cout << "administrator " << command.adminName << " created";
    if (generated) {
        std::cout << "; password (shown only now): " << password;
    }
    std::cout << std::endl;
    return 0;
}

// How long a stop waits for the requests in flight: longer than a slow
// client may take to send a request (the read time-out) and an idle
// keep-alive connection to close, so only a stuck request is cut.
constexpr auto kStopGrace = std::chrono::seconds(30);

const char* signalName(int number) {
    switch (number) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a signal";
    }
}

int serve(const ServerCommand& command) {
    // SIGINT and SIGTERM (and SIGUSR1, with which the server wakes that
    // thread itself) and SIGHUP (reload the content) are taken by one
    // thread with sigwait, so they are
    // blocked before any other thread exists; a closed socket must not kill
    // the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit reached (ulimit -f) must fail the write that reached
    // it, answered 503 like a full disk, rather than kill the server.
    std::signal(SIGXFSZ, SIG_IGN);

    praxilune::SystemClock clock;
    auto storage = openStorage(command.config);
    {
        Server server(command.config, *storage, clock);
        const int port = server.bind();
        std::cout << port << std::endl;
        const auto content = server.content();
        std::cerr << "praxilune-server: " << content->lessonCount() << " lessons, "
                  << content->sentenceCount() << " sentences, " << content->recordingCount()
                  << " recordings; database " << shownDatabase(command.config) << " (schema "
                  << storage->schemaVersion() << "); listening on "
                  << (command.config.tlsCertificate ? "https://" : "http://")
                  << command.config.listen << ":" << port << std::endl;
        std::thread waiter([&server, signals] {
            int received = 0;
            sigwait(&signals, &received);
            while (received == SIGHUP) {
                server.reloadContent();
                sigwait(&signals, &received);
            }
            const auto closed = [received] {
                if (received != SIGUSR1) {
                    std::cerr << "praxilune-server: " << signalName(received)
                              << ": stopping; no new connections, finishing the requests in "
                                 "flight"
                              << std::endl;
                }
            };
            if (!server.stop(kStopGrace, closed)) {
                // A request that does not end in time is cut rather than
                // keeping the process (and its replacement) waiting.
                std::cerr << "praxilune-server: requests still running after " << kStopGrace.count()
                          << " s; stopping without them" << std::endl;
                _exit(kExitFailure);
            }
        });
        server.run();
        pthread_kill(waiter.native_handle(), SIGUSR1);
        waiter.join();
    }
    storage.reset();
    std::cerr << "praxilune-server: stopped; database closed" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        initialiseSecrets();
        const auto command = parseServerCommand(std::vector<std::string>(argv + 1, argv + argc));
        switch (command.action) {
            case ServerAction::Help:
                std::cout << kServerUsage;
                return 0;
            case ServerAction::CreateAdmin:
                return createAdmin(command);
            case ServerAction::Serve:
                return serve(command);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return kExitFailure;
}
