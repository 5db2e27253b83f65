// The learning service's HTTP API as the app uses it (catalogue, lessons,
// recordings, progress upload and pull), registered on an httplib server by
// whoever serves it: the development service (accounts are key digests, one
// SQLite progress file) and praxilune-server (accounts with passwords, keys
// made on its pages, storage behind its own interface). The routes, their
// checks and their answers are this one code, so both speak the same API.
//
// Including this header needs cpp-httplib's compile definitions (link
// PkgConfig::CPP_HTTPLIB).
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/devservice/content_library.hpp"
#include "praxilune/devservice/progress_store.hpp"

namespace praxilune::devservice {

// Decides whose request it is: the account of the request's key, or nothing
// after answering it (401 with one of the kError texts of dev_service.hpp).
using Authenticator =
    std::function<std::optional<std::string>(const httplib::Request&, httplib::Response&)>;

// The key of "Authorization: Bearer <key>" when it has the key form; else
// nothing, after answering 401 with the reason (missing, not Bearer, or not
// a key of the service's form, which is "unknown API key").
std::optional<std::string> bearerKeyOf(const httplib::Request& req, httplib::Response& res);

// Answers 401 with the realm header and `text`.
void rejectKey(httplib::Response& res, std::string_view text);

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
void sendError(httplib::Response& res, int status, std::string_view text);

// The content a request is answered from, taken once per request: a server
// that reloads its content swaps what this gives while requests already
// begun keep the one they took.
using ContentSource = std::function<std::shared_ptr<const ContentLibrary>()>;

// Registers GET /api/v1/app/courses, GET /api/v1/app/content/{level}/{sublevel},
// GET /api/v1/app/audio/{sentenceId}, GET and POST /api/v1/app/progress.
// `content` and `progress` must outlive the server.
void routeLearningApi(httplib::Server& server, const ContentLibrary& content,
                      ProgressBackend& progress, Authenticator authenticate);
void routeLearningApi(httplib::Server& server, ContentSource currentContent,
                      ProgressBackend& progress, Authenticator authenticate);

}  // namespace praxilune::devservice
