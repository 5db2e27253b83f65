// A small blocking HTTP client over libcurl for the learning service.
//
// Threading: one HttpClient may be used by several threads at once; each
// request uses its own transfer handle. Signals are never used, so requests
// are safe on worker threads.
//
// Time-outs: a connection that is not made within the connect time-out, or a
// request that has not finished within the total time-out, fails like an
// unreachable service, so a stalled service never holds a caller forever.
// Quitting need not wait even that long: `abandon` ends the requests under
// way within about a second and fails every later one at once.
//
// Size: every answer is bounded, counted after decompression (a small
// compressed answer may inflate to any size). The transfer is abandoned as
// soon as the body passes its bound, and the request fails with
// ResponseTooLarge.
//
// The API key travels only in the "Authorization" header; nothing here logs
// or prints a request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace praxilune {

// No response was received (no connection, time-out, malformed URL …);
// `what()` is libcurl's text, which never contains the request headers.
class NetworkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The answer's body passed the request's bound; nothing of it is kept. It
// counts as no response.
class ResponseTooLarge : public NetworkError {
  public:
    using NetworkError::NetworkError;
};

// The bound of an answer when the caller names none.
inline constexpr std::size_t kDefaultAnswerLimit = 8 * 1024 * 1024;

struct HttpResponse {
    long status = 0;
    std::string body;
    std::optional<std::string> contentType;  // the "content-type" header as sent

    bool ok() const { return status >= 200 && status <= 299; }
};

struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{60'000};
};

class HttpClient {
  public:
    explicit HttpClient(HttpTimeouts timeouts = {});

    // GET `url` with "Authorization: Bearer <key>". Throws NetworkError when
    // no response arrives, ResponseTooLarge when the body passes
    // `maxBodyBytes`; any status is a response.
    HttpResponse get(const std::string& url, const std::string& bearerKey,
                     std::size_t maxBodyBytes = kDefaultAnswerLimit) const;

    // POST `body` as "application/json" with the bearer header.
    HttpResponse postJson(const std::string& url, const std::string& bearerKey,
                          const std::string& body,
                          std::size_t maxBodyBytes = kDefaultAnswerLimit) const;

    const HttpTimeouts& timeouts() const { return timeouts_; }

    // For quitting: every request under way ends (libcurl checks between
    // its waits, so within about a second) and every later one fails at
    // once, each with NetworkError. Thread-safe; there is no undoing it.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

  private:
    HttpResponse perform(const std::string& url, const std::string& bearerKey,
                         const std::string* postBody, std::size_t maxBodyBytes) const;

    HttpTimeouts timeouts_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace praxilune
