#include "praxilune/devservice/dev_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

#include "connection_drop.hpp"
#include "key_page.hpp"
#include "praxilune/devservice/api_keys.hpp"
#include "praxilune/devservice/fault_table.hpp"
#include "praxilune/devservice/learning_api.hpp"
#include "praxilune/devservice/progress_store.hpp"
#include "service_documents.hpp"

namespace praxilune::devservice {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kControlPrefix = "/_control/";
// The library refuses request bodies above 64 KiB (65,536 bytes), as set through
// set_payload_max_length in the constructor.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024;
// Size of the ThreadPool the server's task queue is built with, which bounds how many requests are
// handled at once; a request held in a fault delay occupies one of these workers for the whole
// wait.
constexpr int kWorkerThreads = 16;
// Short, so that stopping does not wait long for idle kept-alive connections.
constexpr time_t kKeepAliveSeconds = 2;

}  // namespace

struct DevService::State {
    // content loads from contentFolder alone when libraryFolder is empty, otherwise from both;
    // progress is given the same clock that was passed to DevService.
    State(DevServiceConfig c, const Clock& clock)
        : config(std::move(c)),
          content(config.libraryFolder.empty()
                      ? ContentLibrary::load(config.contentFolder)
                      : ContentLibrary::load(config.contentFolder, config.libraryFolder)),
          progress(config.progressFile, clock) {}

    DevServiceConfig config;
    ContentLibrary content;
    ProgressStore progress;
    FaultTable faults;
    RequestLog requests;
    // Guards accounts, which worker threads read in authenticate while the key page's POST handler
    // writes to it.
    mutable std::mutex accountsMutex;
    // std::less<> makes the set transparent, so hasAccount can look up a string_view without first
    // building a std::string.
    std::set<std::string, std::less<>> accounts;
    // Declared after content and progress, so it is destroyed before the objects its handlers
    // reference.
    httplib::Server server;

    // run() and stop() meet here: a stop that comes before the server is
    // listening must still end it.
    std::mutex runMutex;
    // Notified by run() once listen_after_bind has returned, so the stop() loop can wake before
    // its 20 ms wait ends.
    std::condition_variable runChanged;
    // Set by stop(); a run() that starts later sees it under runMutex and returns without
    // listening.
    bool stopRequested = false;
    // True only while run() is inside listen_after_bind; it is set and cleared under runMutex.
    bool running = false;

    void addAccount(std::string account) {
        std::lock_guard lock(accountsMutex);
        accounts.insert(std::move(account));
    }

    bool hasAccount(std::string_view account) const {
        std::lock_guard lock(accountsMutex);
        return accounts.find(account) != accounts.end();
    }

    // The account of the request's bearer key, or nothing after answering 401.
    std::optional<std::string> authenticate(const httplib::Request& req,
                                            httplib::Response& res) const {
        const auto key = bearerKeyOf(req, res);
        if (!key) {
            return std::nullopt;
        }
        // bearerKeyOf has already checked the key's format, so membership alone decides here; a
        // well-formed key with an unknown account gets 401 with the unknown-key text.
        auto account = accountIdOfKey(*key);
        if (!hasAccount(account)) {
            rejectKey(res, kErrorUnknownKey);
            return std::nullopt;
        }
        return account;
    }

    void routeApi();
    void routeKeyPage();
    void routeControl();
    httplib::Server::HandlerResponse applyFault(const httplib::Request& req,
                                                httplib::Response& res);
};

void DevService::State::routeApi() {
    // The callback captures this, so every API route checks keys against this State's account set.
    routeLearningApi(server, content, progress,
                     [this](const httplib::Request& req, httplib::Response& res) {
                         return authenticate(req, res);
                     });
}

void DevService::State::routeKeyPage() {
    // A fixed page with no state, so a GET never needs a key or a lock.
    server.Get("/settings/api-keys", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(keyPageHtml(), "text/html; charset=utf-8");
    });
    server.Post("/settings/api-keys", [this](const httplib::Request&, httplib::Response& res) {
        // Each POST makes a new key. Its account goes to the progress store as generated, which
        // the constructor reads back through generatedAccounts, and into the live set so the key
        // works at once. The key itself appears only in this response.
        const auto key = generateKey(config.keyPrefix);
        auto account = accountIdOfKey(key);
        progress.addGeneratedAccount(account);
        addAccount(std::move(account));
        // The page holds a usable key: keep it out of every cache.
        res.set_header("Cache-Control", "no-store");
        res.set_content(createdKeyPageHtml(key), "text/html; charset=utf-8");
    });
}

namespace {

// A handler for a request that needs no body. A client may send none at all,
// without even a Content-Length (`curl -X POST`): handled as a plain POST or
// DELETE, the library would wait for the connection to close to learn the
// body's length and then answer 400. A body that is declared is read and
// dropped, so the connection stays in step for the next request.
httplib::Server::HandlerWithContentReader bodiless(std::function<void(httplib::Response&)> handle) {
    return [handle = std::move(handle)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content) {
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            // The reader accepts every chunk by returning true, so a declared body is read in full
            // and dropped.
            content([](const char*, std::size_t) { return true; });
        }
        handle(res);
    };
}

}  // namespace

void DevService::State::routeControl() {
    server.Post("/_control/faults", [this](const httplib::Request& req, httplib::Response& res) {
        // With allow_exceptions set to false, bad JSON gives a discarded value instead of
        // throwing; that case is turned into the same invalid_argument that faultFromJson throws,
        // so both answer 400 with the error text.
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        try {
            if (body.is_discarded()) {
                throw std::invalid_argument(std::string(kFaultNotObject));
            }
            const int id = faults.add(faultFromJson(body));
            // A new fault answers 201 with only its id, for example {"id": 3}, which the GET
            // listing shows again.
            sendJson(res, 201, {{"id", id}});
        } catch (const std::invalid_argument& e) {
            sendError(res, 400, e.what());
        }
    });
    server.Get("/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
        auto list = nlohmann::json::array();
        // Faults are listed in the order they were added, each with its id merged into the same
        // object.
        for (const auto& [id, fault] : faults.list()) {
            auto json = faultToJson(fault);
            json["id"] = id;
            list.push_back(std::move(json));
        }
        sendJson(res, 200, {{"faults", std::move(list)}});
    });
    server.Delete("/_control/faults", bodiless([this](httplib::Response& res) {
                      // clear also bumps the table's generation, so requests currently sleeping in
                      // a fault delay wake at once.
                      faults.clear();
                      sendJson(res, 200, nlohmann::json::object());
                  }));
    server.Post("/_control/reset", bodiless([this](httplib::Response& res) {
                    // Reset empties the faults and the request log but leaves accounts and stored
                    // progress alone.
                    faults.clear();
                    requests.clear();
                    sendJson(res, 200, nlohmann::json::object());
                }));
    server.Get("/_control/requests", [this](const httplib::Request&, httplib::Response& res) {
        auto list = nlohmann::json::array();
        // Entries come oldest first, and the log keeps at most its last 10,000.
        for (const auto& [method, path] : requests.entries()) {
            list.push_back({{"method", method}, {"path", path}});
        }
        sendJson(res, 200, {{"requests", std::move(list)}});
    });
    server.Delete("/_control/progress", bodiless([this](httplib::Response& res) {
                      // Only stored progress is cleared; faults, the request log and accounts stay
                      // as they are.
                      progress.clearProgress();
                      sendJson(res, 200, nlohmann::json::object());
                  }));
}

httplib::Server::HandlerResponse DevService::State::applyFault(const httplib::Request& req,
                                                               httplib::Response& res) {
    using HandlerResponse = httplib::Server::HandlerResponse;
    if (req.path.rfind(kControlPrefix, 0) == 0) {
        return HandlerResponse::Unhandled;
    }
    requests.add(req.method, req.path);
    // take uses up one application of the newest matching fault.
    const auto fault = faults.take(req.method, req.path);
    if (!fault) {
        return HandlerResponse::Unhandled;
    }
    // The delay runs first, on this worker thread; a delay-only fault then falls through to normal
    // routing, so the request is answered late but normally.
    if (fault->delayMs > 0) {
        faults.delay(fault->delayMs);
    }
    if (fault->drop) {
        // The connection is identified by the local and remote port pair of this request.
        if (!dropConnection(req.local_port, req.remote_port)) {
            std::fprintf(stderr, "praxilune-devservice: could not find the connection to drop\n");
        }
        // Whatever the library still writes goes nowhere.
        sendError(res, 500, kErrorInjected);
        // Handled stops routing, so the real handler never runs for a dropped or failed request.
        return HandlerResponse::Handled;
    }
    if (fault->status) {
        sendError(res, *fault->status, kErrorInjected);
        return HandlerResponse::Handled;
    }
    // A delay-only fault ends here, after its wait.
    return HandlerResponse::Unhandled;
}

DevService::DevService(DevServiceConfig config, const Clock& clock)
    : state_(std::make_unique<State>(std::move(config), clock)) {
    auto& s = *state_;
    // Every configured key must be well-formed; a single bad key makes construction throw before
    // the server is set up.
    for (const auto& key : s.config.keys) {
        if (!isValidKeyFormat(key)) {
            throw std::runtime_error("a configured key " + std::string(kKeyFileBadLine));
        }
        s.addAccount(accountIdOfKey(key));
    }
    // Accounts made on the key page during earlier runs are read back from the progress store.
    for (auto& account : s.progress.generatedAccounts()) {
        s.addAccount(std::move(account));
    }
    // The key prefix is checked after the accounts are added, but an invalid prefix still makes
    // construction throw.
    if (!isValidKeyPrefix(s.config.keyPrefix)) {
        throw std::runtime_error(
            "the key prefix must be two lower-case letters, \"_\", two "
            "lower-case letters, \"_\"");
    }

    // new_task_queue is a factory that the library calls to build its worker pool.
    s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    s.server.set_keep_alive_timeout(kKeepAliveSeconds);
    s.server.set_payload_max_length(kMaxBodyBytes);
    s.routeApi();
    s.routeKeyPage();
    if (s.config.control) {
        s.routeControl();
        // The pre-routing hook is installed only in control mode, so without control no request is
        // logged or faulted.
        s.server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                return state_->applyFault(req, res);
            });
    }
    s.server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // Only an empty body is filled in, so errors that handlers already built with
            // sendError keep their own JSON; an unmatched path, for example, gets status 404 with
            // the not-found text.
            if (res.body.empty()) {
                sendError(res, res.status, res.status == 404 ? kErrorNotFound : "request failed");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& error) {
            std::string what = "unknown exception";
            try {
                // Rethrowing is the only way to read the message out of an exception_ptr; a value
                // that is not a std::exception keeps the default text.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "praxilune-devservice: %s %s failed: %s\n", req.method.c_str(),
                         req.path.c_str(), what.c_str());
            // The client always gets a generic 500, while the details go to stderr.
            sendError(res, 500, kErrorInternal);
        });
    if (s.config.verbose) {
        s.server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }
}

DevService::~DevService() = default;

// Port 0 lets the system choose a port and returns the one it chose; any other port is used as
// given. Only the loopback address is bound, and run() must be called afterwards.
int DevService::bind(int port) {
    auto& server = state_->server;
    if (port == 0) {
        const int bound = server.bind_to_any_port(kLoopback);
        if (bound <= 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        return bound;
    }
    if (!server.bind_to_port(kLoopback, port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    return port;
}

void DevService::run() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.runMutex);
        // stopRequested is checked under the same lock that stop() sets it under, so either run()
        // sees the stop and returns, or stop() sees running and keeps stopping until listening
        // ends.
        if (s.stopRequested) {
            return;
        }
        s.running = true;
    }
    s.server.listen_after_bind();
    {
        std::lock_guard lock(s.runMutex);
        s.running = false;
    }
    // The notify comes after the lock is released, so the woken stop() can take runMutex at once.
    s.runChanged.notify_all();
}

void DevService::stop() {
    auto& s = *state_;
    // Faults are shut down first so that a worker sleeping in a fault delay, which can last up to
    // 600,000 ms, does not hold up the server's stop.
    s.faults.shutdown();
    std::unique_lock lock(s.runMutex);
    s.stopRequested = true;
    // The library ignores a stop that comes before it is listening, so repeat
    // it until run() has returned.
    while (s.running) {
        s.server.stop();
        // Between repeats it waits 20 ms, or less if run() reports that it has finished.
        s.runChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return !s.running; });
    }
}

const ContentLibrary& DevService::content() const {
    return state_->content;
}

}  // namespace praxilune::devservice
