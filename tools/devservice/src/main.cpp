// praxilune-devservice: the development learning service on 127.0.0.1.
// The first line on standard output is the port it listens on (useful with
// --port 0); everything else it says goes to standard error.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/devservice/api_keys.hpp"
#include "praxilune/devservice/dev_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace praxilune::devservice;

// The service also takes this port when no --port is given. Port 0 lets the service choose a free
// port, which is then printed as the first line on standard output.
constexpr int kDefaultPort = 8734;
// Exit code 1 is for failures at run time, caught in serve or main, such as content that does not
// load or a port that cannot be bound. Exit code 2 is only for command-line mistakes, reported
// through usageError.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Looked up inside the content folder, and only when neither --key nor --keys-file was given.
constexpr const char* kKeysFileName = "api-keys.txt";

constexpr const char* kUsage = R"(usage: praxilune-devservice [options]

Serves the learning service's API on http://127.0.0.1:PORT from a content
folder. The first line on standard output is the port.

  --port N            port on 127.0.0.1 (default 8734; 0 picks a free one)
  --content DIR       content folder with catalogue.json and audio/
                      (default: the installed demo content,
                      PREFIX/share/praxilune/demo, when this program is
                      installed; in a build tree the repository's samples/)
  --library DIR       also serve the books of a built-in library folder
                      (data/library/), each marked as the library's book
  --key KEY           accept this API key (repeatable)
  --keys-file FILE    accept the keys listed in FILE (repeatable); without
                      --key or --keys-file, DIR/api-keys.txt is used if present
  --progress-db FILE  SQLite file for progress and keys made on the key page
                      (default: a temporary file removed at exit)
  --key-prefix P      prefix of keys made on the key page (default px_ak_)
  --control           enable the /_control/ fault-injection endpoints
  --verbose           log every request (method, path, status) to stderr
  --list-sentences    print "id<TAB>text" for every sentence and exit
  --help              show this text
)";

// An installed service (PREFIX/libexec/praxilune/praxilune-devservice)
// serves the demo content installed with it (PREFIX/share/praxilune/demo),
// wherever the prefix is. A build tree's serves the folder named in the file
// beside it (praxilune-devservice.content, the repository's samples/), so
// that no path of the machine it was built on is compiled into the program
// a package installs. Empty when there is neither.
fs::path defaultContent() {
    // The error_code overload makes a missing or unreadable /proc/self/exe give an empty path
    // instead of throwing.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) {
        return {};
    }
    // For example, /opt/x/libexec/praxilune/praxilune-devservice gives
    // /opt/x/share/praxilune/demo: three parents up is the prefix.
    if (self.parent_path().filename() == "praxilune" &&
        self.parent_path().parent_path().filename() == "libexec") {
        return self.parent_path().parent_path().parent_path() / "share" / "praxilune" / "demo";
    }
    // Only the first line of the neighbouring "<program>.content" file is used. A missing file or
    // an empty first line falls through to the empty result.
    std::ifstream pointer(self.string() + ".content");
    std::string folder;
    if (pointer && std::getline(pointer, folder) && !folder.empty()) {
        return folder;
    }
    return {};
}

struct Options {
    int port = kDefaultPort;
    // This runs each time an Options is built, so it runs before any argument is read and even
    // when --content replaces it later.
    fs::path content = defaultContent();
    fs::path library;
    std::vector<std::string> keys;
    std::vector<fs::path> keysFiles;
    std::optional<fs::path> progressFile;
    std::string keyPrefix{kDefaultKeyPrefix};
    bool control = false;
    bool verbose = false;
    bool listSentences = false;
};

[[noreturn]] void usageError(const std::string& text) {
    std::cerr << "praxilune-devservice: " << text << "\n" << kUsage;
    std::exit(kExitUsage);
}

// Arguments are read left to right. A later --port, --content, --library, --progress-db or
// --key-prefix overrides an earlier one, while --key and --keys-file accumulate. Any mistake exits
// with code 2 and the usage text, and --help exits 0 as soon as it is reached.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value() advances i past the option's argument, so that argument is never read as an
        // option itself. When the option is the last argument it exits through usageError.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usageError(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--port") {
            const auto text = value();
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // The empty check is needed because strtol on "" leaves end at the terminating NUL.
            // "80" passes, "80x" stops end at 'x', and "-1" or "70000" fail the range check.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                usageError("--port must be a number from 0 to 65535");
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--content") {
            options.content = value();
        } else if (arg == "--library") {
            options.library = value();
        } else if (arg == "--key") {
            auto key = value();
            // Checking here makes a malformed key a usage error with exit code 2 rather than a
            // start-up failure.
            if (!isValidKeyFormat(key)) {
                usageError("--key " + std::string(kKeyFileBadLine));
            }
            options.keys.push_back(std::move(key));
        } else if (arg == "--keys-file") {
            options.keysFiles.emplace_back(value());
        } else if (arg == "--progress-db") {
            options.progressFile = value();
        } else if (arg == "--key-prefix") {
            options.keyPrefix = value();
            if (!isValidKeyPrefix(options.keyPrefix)) {
                usageError(
                    "--key-prefix must be two lower-case letters, \"_\", two lower-case "
                    "letters, \"_\"");
            }
        } else if (arg == "--control") {
            options.control = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--list-sentences") {
            options.listSentences = true;
        } else {
            usageError("unknown option " + arg);
        }
    }
    // This catches both the case where defaultContent found nothing and an explicit --content "".
    if (options.content.empty()) {
        usageError("no default content here: name the content folder with --content DIR");
    }
    return options;
}

// A fresh empty file in the temporary folder; the service removes it at exit.
fs::path makeTemporaryProgressFile() {
    // The suffix length 3 keeps ".db" and lets mkstemps replace only the six X characters. The
    // file is created exclusively, so the name cannot collide.
    auto pattern = (fs::temp_directory_path() / "praxilune-devservice-XXXXXX.db").string();
    const int fd = mkstemps(pattern.data(), 3);
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary progress file");
    }
    // Only the name is needed: the descriptor is closed because the progress store opens the path
    // itself.
    close(fd);
    return pattern;
}

void removeDatabaseFiles(const fs::path& file) {
    std::error_code ignored;
    // Besides the database, SQLite can leave -wal and -shm files (WAL mode) or a -journal file.
    // Removing one that does not exist only sets the ignored error.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(file.string() + suffix, ignored);
    }
}

// Prints every sentence in book, lesson and sentence order without starting a server. A content
// folder that fails to load throws to main, which exits with code 1.
int listSentences(const fs::path& content) {
    const auto library = ContentLibrary::load(content);
    for (const auto& book : library.books()) {
        for (const auto& lesson : book.lessons) {
            for (const auto& sentence : lesson.sentences) {
                std::cout << sentence.id << '\t' << sentence.text << '\n';
            }
        }
    }
    return 0;
}

int serve(const Options& options) {
    DevServiceConfig config;
    config.contentFolder = options.content;
    config.libraryFolder = options.library;
    config.keys = options.keys;
    // Keys given with --key come first, then each keys file's keys in the order the files were
    // named.
    for (const auto& file : options.keysFiles) {
        auto keys = readKeysFile(file);
        config.keys.insert(config.keys.end(), keys.begin(), keys.end());
    }
    // The fallback file is read only when no key source was named at all, so config.keys is still
    // empty at this point.
    if (options.keys.empty() && options.keysFiles.empty() &&
        fs::exists(options.content / kKeysFileName)) {
        config.keys = readKeysFile(options.content / kKeysFileName);
    }
    config.keyPrefix = options.keyPrefix;
    config.control = options.control;
    config.verbose = options.verbose;
    const bool temporary = !options.progressFile;
    // The temporary file is created before the try below, so a failure here propagates to main and
    // exits with code 1 without a file to remove.
    config.progressFile = temporary ? makeTemporaryProgressFile() : *options.progressFile;

    // SIGINT and SIGTERM (and SIGUSR1, with which the service wakes that
    // thread itself) are taken by one thread with sigwait, so they must be
    // blocked before any other thread exists. SIGPIPE is ignored because
    // a dropped connection makes the HTTP library write to a closed socket.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    try {
        praxilune::SystemClock clock;
        DevService service(config, clock);
        const int port = service.bind(options.port);
        // std::endl flushes, so a parent reading the port through a pipe gets it at once instead
        // of when the buffer fills.
        std::cout << port << std::endl;
        const auto& content = service.content();
        std::cerr << "praxilune-devservice: " << content.lessonCount() << " lessons, "
                  << content.sentenceCount() << " sentences, " << content.recordingCount()
                  << " recordings from " << options.content.string() << "; " << config.keys.size()
                  << " configured keys; listening on http://127.0.0.1:" << port
                  << (options.control ? " (control endpoints on)" : "") << std::endl;
        // signals is captured by value. sigwait returns for any of the three blocked signals, and
        // the thread calls stop() whichever one arrived, including the SIGUSR1 sent below.
        std::thread waiter([&service, signals] {
            int received = 0;
            sigwait(&signals, &received);
            service.stop();
        });
        service.run();
        // When run() ended on its own, wake the waiter so it can be joined
        // before the service goes away.
        pthread_kill(waiter.native_handle(), SIGUSR1);
        // The join must finish before service is destroyed at the end of the try block, because
        // the waiter refers to it.
        waiter.join();
    } catch (const std::exception& e) {
        std::cerr << "praxilune-devservice: " << e.what() << std::endl;
        status = kExitFailure;
    }
    // This runs both after success and after a caught failure, so a temporary progress file does
    // not outlive the process. A file named with --progress-db is kept.
    if (temporary) {
        removeDatabaseFiles(config.progressFile);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // parseOptions sits outside the try because its errors exit directly through usageError with
    // code 2.
    const auto options = parseOptions(argc, argv);
    try {
        if (options.listSentences) {
            return listSentences(options.content);
        }
        return serve(options);
    } catch (const std::exception& e) {
        std::cerr << "praxilune-devservice: " << e.what() << std::endl;
        return kExitFailure;
    }
}
