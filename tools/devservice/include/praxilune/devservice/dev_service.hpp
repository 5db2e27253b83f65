// The development learning service: the learning service's HTTP API on
// loopback, answered from a content folder and an SQLite progress file.
//
//   GET  /api/v1/app/courses                      catalogue with the account's stars and unlocks
//   GET  /api/v1/app/content/{level}/{sublevel}   one lesson's sentences
//   GET  /api/v1/app/progress                     the account's stars per stage
//   POST /api/v1/app/progress                     one finished stage (idempotent by eventId)
//   GET  /api/v1/app/audio/{sentenceId}           a sentence's recording
//   GET  /settings/api-keys, POST /settings/api-keys   the key page
//   /_control/...                                 fault injection, only with `control`
//
// Every /api/ request needs "Authorization: Bearer <key>" with an accepted
// key; otherwise it is answered 401. Error answers carry {"error": text}.
// docs/devservice.md documents each request and the control API.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/devservice/content_library.hpp"

namespace praxilune::devservice {

// Error texts of the service's answers.
inline constexpr std::string_view kErrorMissingKey = "missing API key";
inline constexpr std::string_view kErrorNotBearer =
    "the Authorization header must be \"Bearer <key>\"";
inline constexpr std::string_view kErrorUnknownKey = "unknown API key";
inline constexpr std::string_view kErrorInvalidSegment = "invalid path segment";
inline constexpr std::string_view kErrorUnknownLesson = "unknown lesson";
inline constexpr std::string_view kErrorUnknownRecording = "no recording for this sentence";
inline constexpr std::string_view kErrorRecordingUnreadable = "the recording cannot be read";
inline constexpr std::string_view kErrorNotJsonBody =
    "the body must be JSON (Content-Type: application/json)";
inline constexpr std::string_view kErrorEventConflict =
    "this eventId was already used for a different result";
inline constexpr std::string_view kErrorInjected = "injected fault";
inline constexpr std::string_view kErrorNotFound = "not found";
inline constexpr std::string_view kErrorInternal = "internal error";

// Texts of 400 answers to malformed progress uploads.
inline constexpr std::string_view kUploadNotObject = "the body must be a JSON object";
inline constexpr std::string_view kUploadBadEventId = "\"eventId\" must be a UUID text";
inline constexpr std::string_view kUploadBadLesson = "\"level\" and \"sublevel\" must be texts";
inline constexpr std::string_view kUploadBadStage = "\"stage\" must be 1, 2 or 3";
inline constexpr std::string_view kUploadBadStars =
    "\"stars\" and \"bestStars\" must be integers from 0 to the stage's maximum";
inline constexpr std::string_view kUploadBadCompletedAt =
    "\"completedAt\" must be an ISO 8601 UTC time with milliseconds (YYYY-MM-DDTHH:MM:SS.sssZ)";

struct DevServiceConfig {
    std::filesystem::path contentFolder;
    // A built-in library folder whose books are served beside the content
    // folder's (as the server's `library`); empty: none.
    std::filesystem::path libraryFolder;
    std::filesystem::path progressFile;
    // Accepted keys, each of the key form. Keys made on the key page are
    // accepted as well, and remembered in the progress file.
    std::vector<std::string> keys;
    // Prefix of the keys the key page makes.
    std::string keyPrefix;
    // Whether the /_control/ endpoints exist.
    bool control = false;
    // Whether each request is logged (method, path, status) on standard error.
    bool verbose = false;
};

class DevService {
  public:
    // Loads the content and opens the progress file. Throws
    // std::runtime_error with a readable text when either fails.
    DevService(DevServiceConfig config, const Clock& clock);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    // Binds 127.0.0.1:`port` (0 picks a free port) and gives the bound
    // port. Throws std::runtime_error when the port cannot be bound.
    int bind(int port);

    // Serves until stop(); call after bind().
    void run();

    // Ends run() and every injected delay. Safe from any thread.
    void stop();

    const ContentLibrary& content() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace praxilune::devservice
