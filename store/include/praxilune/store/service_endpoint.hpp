// Where the learning service is and how requests reach it: the base URL
// (asked of the host once, then kept), the API key (asked of the host afresh
// for every request, so a new key takes effect at once), and the request
// paths with their encoding rules.
//
// Threading: every method may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/store/host_access.hpp"
#include "praxilune/store/http_client.hpp"

namespace praxilune {

// Settings of the service that the build fixes. The app fills them from the
// host's build settings (PRAXILUNE_DEFAULT_ORIGIN, PRAXILUNE_API_KEY_PREFIX)
// so the store and the key page agree; the defaults here are the same values.
struct ServiceSettings {
    // Scheme and host of the service, no trailing "/": the base URL when the
    // host gives none.
    std::string defaultOrigin = "https://praxilune.org";
    // The six-character prefix of every API key ("xx_xx_").
    std::string keyPrefix = "px_ak_";
    HttpTimeouts timeouts;
};

// What each kind of answer can need, counted after decompression: generous
// for real content (a catalogue of hundreds of lessons is tens of kilobytes,
// a lesson a few, a sentence's recording a few hundred), yet far below what
// would hurt the machine. A larger answer is abandoned as it arrives and
// counts as no answer: nothing is cached.
inline constexpr std::size_t kMaxCatalogueBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxLessonBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxRecordingBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxProgressBytes = 8 * 1024 * 1024;
// An upload's answer is never read; only its status counts.
inline constexpr std::size_t kMaxUploadAnswerBytes = 64 * 1024;

class ServiceEndpoint {
  public:
    ServiceEndpoint(HostAccess& host, ServiceSettings settings = {});

    const ServiceSettings& settings() const { return settings_; }
    HostAccess& host() { return host_; }
    const HttpClient& http() const { return http_; }

    // The base URL: the host's "get_api_base" when it gives a non-empty text,
    // else the default origin (also when asking the host fails). Asked once;
    // concurrent first callers wait for that one answer.
    std::string apiBase();

    // The stored key as the host gives it; throws the host's failure.
    std::optional<std::string> readApiKey();

    // For quitting: ends the requests under way and fails later ones (see
    // HttpClient::abandon).
    void abandonRequests() { http_.abandon(); }
    bool requestsAbandoned() const { return http_.abandoned(); }

    // GET / POST base + path with the key; throw NetworkError without a
    // response, ResponseTooLarge (a NetworkError) for an answer past
    // `maxBodyBytes`: one of the bounds below, by what is asked for.
    HttpResponse get(std::string_view path, const std::string& key, std::size_t maxBodyBytes);
    HttpResponse postJson(std::string_view path, const std::string& key, const std::string& body,
                          std::size_t maxBodyBytes = kMaxUploadAnswerBytes);

  private:
    HostAccess& host_;
    ServiceSettings settings_;
    HttpClient http_;
    std::mutex baseMutex_;
    std::optional<std::string> base_;
};

// "/api/v1/app/content/<level>/<sublevel>" with both percent-encoded as path
// segments, so no level or sublevel can change which resource is asked for.
std::string contentPath(std::string_view level, std::string_view sublevel);

// One path segment: every byte except ASCII letters, digits, "-", "_", "~"
// and "." is percent-encoded, and a segment of only dots is encoded whole.
std::string encodePathSegment(std::string_view segment);

// A recording's path is fetched only when it is a path under the service:
// it begins with one "/" and not two (so no other host and no scheme).
bool isServicePath(std::string_view audioUrl);

inline constexpr std::string_view kCoursesPath = "/api/v1/app/courses";
inline constexpr std::string_view kProgressPath = "/api/v1/app/progress";

}  // namespace praxilune
