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
#include "praxilune/devservice/progress_store.hpp"
#include "service_documents.hpp"

namespace praxilune::devservice {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kControlPrefix = "/_control/";
constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024;
constexpr int kWorkerThreads = 16;
// Short, so that stopping does not wait long for idle kept-alive connections.
constexpr time_t kKeepAliveSeconds = 2;

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, std::string_view text) {
    sendJson(res, status, {{"error", text}});
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isJsonContentType(const httplib::Request& req) {
    auto type = req.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(' ');
    const auto last = type.find_last_not_of(' ');
    if (first == std::string::npos) {
        return false;
    }
    return lowerAscii(type.substr(first, last - first + 1)) == "application/json";
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

struct DevService::State {
    State(DevServiceConfig c, const Clock& clock)
        : config(std::move(c)),
          content(ContentLibrary::load(config.contentFolder)),
          progress(config.progressFile, clock) {}

    DevServiceConfig config;
    ContentLibrary content;
    ProgressStore progress;
    FaultTable faults;
    RequestLog requests;
    mutable std::mutex accountsMutex;
    std::set<std::string, std::less<>> accounts;
    httplib::Server server;

    // run() and stop() meet here: a stop that comes before the server is
    // listening must still end it.
    std::mutex runMutex;
    std::condition_variable runChanged;
    bool stopRequested = false;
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
        const auto reject = [&](std::string_view text) {
            res.set_header("WWW-Authenticate", "Bearer realm=\"praxilune\"");
            sendError(res, 401, text);
            return std::nullopt;
        };
        if (!req.has_header("Authorization")) {
            return reject(kErrorMissingKey);
        }
        const auto value = req.get_header_value("Authorization");
        // Header values arrive with trailing blanks removed, so "Bearer " with
        // an empty key reads as the bare scheme.
        if (lowerAscii(value) == "bearer") {
            return reject(kErrorMissingKey);
        }
        const auto space = value.find(' ');
        if (space == std::string::npos || lowerAscii(value.substr(0, space)) != "bearer") {
            return reject(kErrorNotBearer);
        }
        const auto start = value.find_first_not_of(' ', space);
        const auto key =
            start == std::string::npos ? std::string_view() : std::string_view(value).substr(start);
        if (key.empty()) {
            return reject(kErrorMissingKey);
        }
        if (!isValidKeyFormat(key)) {
            return reject(kErrorUnknownKey);
        }
        auto account = accountIdOfKey(key);
        if (!hasAccount(account)) {
            return reject(kErrorUnknownKey);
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
    server.Get("/api/v1/app/courses", [this](const httplib::Request& req, httplib::Response& res) {
        const auto account = authenticate(req, res);
        if (!account) {
            return;
        }
        sendJson(res, 200, catalogueDocument(content, progress.starsOf(*account)));
    });

    server.Get(R"(/api/v1/app/content/([^/]+)/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   if (!authenticate(req, res)) {
                       return;
                   }
                   const std::string level = req.matches[1];
                   const std::string sublevel = req.matches[2];
                   if (!isSafePathSegment(level) || !isSafePathSegment(sublevel)) {
                       sendError(res, 400, kErrorInvalidSegment);
                       return;
                   }
                   const auto* lesson = content.findLesson(level, sublevel);
                   if (lesson == nullptr) {
                       sendError(res, 404, kErrorUnknownLesson);
                       return;
                   }
                   sendJson(res, 200, lessonDocument(*lesson));
               });

    server.Get(R"(/api/v1/app/audio/([^/]+))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   if (!authenticate(req, res)) {
                       return;
                   }
                   const std::string id = req.matches[1];
                   if (!isSafePathSegment(id)) {
                       sendError(res, 400, kErrorInvalidSegment);
                       return;
                   }
                   // The file comes from the content index, never from the request path.
                   const auto* sentence = content.findSentence(id);
                   if (sentence == nullptr || !sentence->recording) {
                       sendError(res, 404, kErrorUnknownRecording);
                       return;
                   }
                   auto bytes = readWholeFile(sentence->recording->file);
                   if (!bytes) {
                       sendError(res, 500, kErrorRecordingUnreadable);
                       return;
                   }
                   res.status = 200;
                   res.set_content(*bytes, sentence->recording->mediaType.c_str());
               });

    server.Get("/api/v1/app/progress", [this](const httplib::Request& req, httplib::Response& res) {
        const auto account = authenticate(req, res);
        if (!account) {
            return;
        }
        sendJson(res, 200, progressDocument(content, progress.starsOf(*account)));
    });

    server.Post("/api/v1/app/progress",
                [this](const httplib::Request& req, httplib::Response& res) {
                    const auto account = authenticate(req, res);
                    if (!account) {
                        return;
                    }
                    if (!isJsonContentType(req)) {
                        sendError(res, 415, kErrorNotJsonBody);
                        return;
                    }
                    const auto body = nlohmann::json::parse(req.body, nullptr, false);
                    if (body.is_discarded()) {
                        sendError(res, 400, kErrorNotJsonBody);
                        return;
                    }
                    ProgressEvent event;
                    try {
                        event = progressEventFromJson(body);
                    } catch (const std::invalid_argument& e) {
                        sendError(res, 400, e.what());
                        return;
                    }
                    if (content.findLesson(event.level, event.sublevel) == nullptr) {
                        sendError(res, 404, kErrorUnknownLesson);
                        return;
                    }
                    switch (progress.record(*account, event)) {
                        case RecordOutcome::Recorded:
                            sendJson(res, 200, {{"recorded", true}, {"duplicate", false}});
                            break;
                        case RecordOutcome::Duplicate:
                            sendJson(res, 200, {{"recorded", false}, {"duplicate", true}});
                            break;
                        case RecordOutcome::Conflict:
                            sendError(res, 409, kErrorEventConflict);
                            break;
                    }
                });
}

void DevService::State::routeKeyPage() {
    server.Get("/settings/api-keys", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(keyPageHtml(), "text/html; charset=utf-8");
    });
    server.Post("/settings/api-keys", [this](const httplib::Request&, httplib::Response& res) {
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
            content([](const char*, std::size_t) { return true; });
        }
        handle(res);
    };
}

}  // namespace

void DevService::State::routeControl() {
    server.Post("/_control/faults", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        try {
            if (body.is_discarded()) {
                throw std::invalid_argument(std::string(kFaultNotObject));
            }
            const int id = faults.add(faultFromJson(body));
            sendJson(res, 201, {{"id", id}});
        } catch (const std::invalid_argument& e) {
            sendError(res, 400, e.what());
        }
    });
    server.Get("/_control/faults", [this](const httplib::Request&, httplib::Response& res) {
        auto list = nlohmann::json::array();
        for (const auto& [id, fault] : faults.list()) {
            auto json = faultToJson(fault);
            json["id"] = id;
            list.push_back(std::move(json));
        }
        sendJson(res, 200, {{"faults", std::move(list)}});
    });
    server.Delete("/_control/faults", bodiless([this](httplib::Response& res) {
        faults.clear();
        sendJson(res, 200, nlohmann::json::object());
    }));
    server.Post("/_control/reset", bodiless([this](httplib::Response& res) {
        faults.clear();
        requests.clear();
        sendJson(res, 200, nlohmann::json::object());
    }));
    server.Get("/_control/requests", [this](const httplib::Request&, httplib::Response& res) {
        auto list = nlohmann::json::array();
        for (const auto& [method, path] : requests.entries()) {
            list.push_back({{"method", method}, {"path", path}});
        }
        sendJson(res, 200, {{"requests", std::move(list)}});
    });
    server.Delete("/_control/progress", bodiless([this](httplib::Response& res) {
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
    const auto fault = faults.take(req.method, req.path);
    if (!fault) {
        return HandlerResponse::Unhandled;
    }
    if (fault->delayMs > 0) {
        faults.delay(fault->delayMs);
    }
    if (fault->drop) {
        if (!dropConnection(req.local_port, req.remote_port)) {
            std::fprintf(stderr, "praxilune-devservice: could not find the connection to drop\n");
        }
        // Whatever the library still writes goes nowhere.
        sendError(res, 500, kErrorInjected);
        return HandlerResponse::Handled;
    }
    if (fault->status) {
        sendError(res, *fault->status, kErrorInjected);
        return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
}

DevService::DevService(DevServiceConfig config, const Clock& clock)
    : state_(std::make_unique<State>(std::move(config), clock)) {
    auto& s = *state_;
    for (const auto& key : s.config.keys) {
        if (!isValidKeyFormat(key)) {
            throw std::runtime_error("a configured key " + std::string(kKeyFileBadLine));
        }
        s.addAccount(accountIdOfKey(key));
    }
    for (auto& account : s.progress.generatedAccounts()) {
        s.addAccount(std::move(account));
    }
    if (!isValidKeyPrefix(s.config.keyPrefix)) {
        throw std::runtime_error(
            "the key prefix must be two lower-case letters, \"_\", two "
            "lower-case letters, \"_\"");
    }

    s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    s.server.set_keep_alive_timeout(kKeepAliveSeconds);
    s.server.set_payload_max_length(kMaxBodyBytes);
    s.routeApi();
    s.routeKeyPage();
    if (s.config.control) {
        s.routeControl();
        s.server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                return state_->applyFault(req, res);
            });
    }
    s.server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) {
                sendError(res, res.status, res.status == 404 ? kErrorNotFound : "request failed");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& error) {
            std::string what = "unknown exception";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "praxilune-devservice: %s %s failed: %s\n", req.method.c_str(),
                         req.path.c_str(), what.c_str());
            sendError(res, 500, kErrorInternal);
        });
    if (s.config.verbose) {
        s.server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }
}

DevService::~DevService() = default;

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
    s.runChanged.notify_all();
}

void DevService::stop() {
    auto& s = *state_;
    s.faults.shutdown();
    std::unique_lock lock(s.runMutex);
    s.stopRequested = true;
    // The library ignores a stop that comes before it is listening, so repeat
    // it until run() has returned.
    while (s.running) {
        s.server.stop();
        s.runChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return !s.running; });
    }
}

const ContentLibrary& DevService::content() const {
    return state_->content;
}

}  // namespace praxilune::devservice
