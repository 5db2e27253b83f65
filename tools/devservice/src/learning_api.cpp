/*
 * Registers the learning API routes under /api/v1/app/ and provides the JSON response helpers
 * shared with the rest of the service. Each route takes the current content snapshot,
 * authenticates through the supplied callback, which answers 401 itself on failure, and then
 * builds its document from the content and the progress backend. bearerKeyOf turns the
 * Authorization header into a well-formed key. The overload that takes a plain ContentLibrary
 * wraps it in a non-owning shared_ptr, so both overloads share one set of handlers.
 */
#include "praxilune/devservice/learning_api.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "praxilune/devservice/api_keys.hpp"
#include "praxilune/devservice/dev_service.hpp"
#include "service_documents.hpp"

namespace praxilune::devservice {
namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    // The conversion through unsigned char keeps bytes above 127 from reaching tolower as negative
    // values.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isJsonContentType(const httplib::Request& req) {
    auto type = req.get_header_value("Content-Type");
    // Parameters after ";" are dropped and surrounding spaces trimmed, so "Application/JSON;
    // charset=utf-8" becomes "application/json" and passes.
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(' ');
    const auto last = type.find_last_not_of(' ');
    // A missing header reads as empty and fails here, which the POST route answers with 415.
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
    // bad() separates a real read failure from the normal end of file that stops the iterator.
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response& res, int status, std::string_view text) {
    sendJson(res, status, {{"error", text}});
}

void rejectKey(httplib::Response& res, std::string_view text) {
    // Every 401 carries the Bearer challenge header.
    res.set_header("WWW-Authenticate", "Bearer realm=\"praxilune\"");
    sendError(res, 401, text);
}

std::optional<std::string> bearerKeyOf(const httplib::Request& req, httplib::Response& res) {
    const auto reject = [&](std::string_view text) {
        rejectKey(res, text);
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
    // The scheme is compared case-insensitively, so "BEARER key" and "bearer key" both pass.
    const auto space = value.find(' ');
    if (space == std::string::npos || lowerAscii(value.substr(0, space)) != "bearer") {
        return reject(kErrorNotBearer);
    }
    // Extra spaces between the scheme and the key are skipped, so "Bearer   key" yields "key".
    const auto start = value.find_first_not_of(' ', space);
    const auto key =
        start == std::string::npos ? std::string_view() : std::string_view(value).substr(start);
    if (key.empty()) {
        return reject(kErrorMissingKey);
    }
    // A malformed key gets the same unknown-key text as a well-formed key whose account is
    // unknown.
    if (!isValidKeyFormat(key)) {
        return reject(kErrorUnknownKey);
    }
    return std::string(key);
}

void routeLearningApi(httplib::Server& server, const ContentLibrary& content,
                      ProgressBackend& progress, Authenticator authenticate) {
    // Not owned: the caller keeps it alive.
    const std::shared_ptr<const ContentLibrary> fixed(std::shared_ptr<const ContentLibrary>(),
                                                      &content);
    routeLearningApi(
        server, [fixed] { return fixed; }, progress, std::move(authenticate));
}

void routeLearningApi(httplib::Server& server, ContentSource currentContent,
                      ProgressBackend& progress, Authenticator authenticate) {
    server.Get("/api/v1/app/courses", [currentContent, &progress, authenticate](
                                          const httplib::Request& req, httplib::Response& res) {
        // The snapshot is taken first and held for the whole request, so one request sees one
        // version of the content.
        const auto content = currentContent();
        const auto account = authenticate(req, res);
        if (!account) {
            return;
        }
        // The catalogue combines the content with this account's stars from the progress backend.
        sendJson(res, 200, catalogueDocument(*content, progress.starsOf(*account)));
    });

    server.Get(R"(/api/v1/app/content/([^/]+)/([^/]+))",
               [currentContent, authenticate](const httplib::Request& req, httplib::Response& res) {
                   const auto content = currentContent();
                   if (!authenticate(req, res)) {
                       return;
                   }
                   const std::string level = req.matches[1];
                   const std::string sublevel = req.matches[2];
                   // Each captured segment is checked with isSafePathSegment before any lookup,
                   // and a failure gets 400.
                   if (!isSafePathSegment(level) || !isSafePathSegment(sublevel)) {
                       sendError(res, 400, kErrorInvalidSegment);
                       return;
                   }
                   const auto* lesson = content->findLesson(level, sublevel);
                   if (lesson == nullptr) {
                       sendError(res, 404, kErrorUnknownLesson);
                       return;
                   }
                   sendJson(res, 200, lessonDocument(*lesson));
               });

    server.Get(R"(/api/v1/app/audio/([^/]+))",
               [currentContent, authenticate](const httplib::Request& req, httplib::Response& res) {
                   const auto content = currentContent();
                   if (!authenticate(req, res)) {
                       return;
                   }
                   const std::string id = req.matches[1];
                   if (!isSafePathSegment(id)) {
                       sendError(res, 400, kErrorInvalidSegment);
                       return;
                   }
                   // The file comes from the content index, never from the request path.
                   const auto* sentence = content->findSentence(id);
                   // A sentence that exists but has no recording also gets 404.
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
                   // The media type comes from the content index together with the file.
                   res.set_content(*bytes, sentence->recording->mediaType.c_str());
               });

    server.Get("/api/v1/app/progress", [currentContent, &progress, authenticate](
                                           const httplib::Request& req, httplib::Response& res) {
        const auto content = currentContent();
        const auto account = authenticate(req, res);
        if (!account) {
            return;
        }
        sendJson(res, 200, progressDocument(*content, progress.starsOf(*account)));
        // synced is called only after the document has been built for a caller who authenticated.
        progress.synced(*account);
    });

    server.Post("/api/v1/app/progress", [currentContent, &progress, authenticate](
                                            const httplib::Request& req, httplib::Response& res) {
        const auto content = currentContent();
        const auto account = authenticate(req, res);
        if (!account) {
            return;
        }
        // Authentication comes first, so a request with no key gets 401 even when its content type
        // is wrong.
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
        // The event's lesson must exist in the current content, or the answer is 404 and nothing
        // is recorded.
        if (content->findLesson(event.level, event.sublevel) == nullptr) {
            sendError(res, 404, kErrorUnknownLesson);
            return;
        }
        const auto outcome = progress.record(*account, event);
        // synced is called for every outcome, including a conflict.
        progress.synced(*account);
        // Recorded and Duplicate both answer 200 with flags that tell them apart; a conflicting
        // event answers 409.
        switch (outcome) {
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

}  // namespace praxilune::devservice
