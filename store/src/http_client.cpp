/*
 * Sends one GET or JSON POST per call through libcurl's easy interface, carrying a bearer key, and
 * returns the status, content type and body. get and postJson both go through perform, which
 * builds a fresh handle and header list for each request, so calls share no transfer state. The
 * state they do share is libcurl's global setup, done once by the constructor, and the abandoned_
 * flag, which perform checks before starting and the progress callback polls during the transfer.
 * Failures come out as NetworkError and an over-long body as ResponseTooLarge, never as a partial
 * response.
 */
#include "praxilune/store/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace praxilune {

namespace {

constexpr std::string_view kUnsendableHeader = "the API key cannot be sent in a request header";
constexpr std::string_view kCurlUnavailable = "the HTTP client could not be started";
constexpr std::string_view kAbandoned = "the request was abandoned";
constexpr long kMaxRedirects = 5;

// call_once runs curl_global_init a single time for the whole process, even when several clients
// are built on different threads, before any easy handle exists.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header values lose surrounding HTTP white space, as browsers do; a value
// that still holds a line break or NUL could smuggle in another header, so
// such a key is never sent.
std::string headerValue(std::string_view value) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && isSpace(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isSpace(value.back())) {
        value.remove_suffix(1);
    }
    // Only inner breaks are left at this point: the key " abc\n" becomes "Bearer  abc", keeping
    // its leading space, while the key "a\nb" throws.
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            throw NetworkError(std::string(kUnsendableHeader));
        }
    }
    return std::string(value);
}

constexpr std::string_view kTooLarge = "the answer is larger than it can be";

// The body so far and its bound. libcurl hands over decompressed data, so
// the bound holds whatever the encoding.
struct BodySink {
    std::string* body;
    std::size_t limit;
    bool tooLarge = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // The room left is compared rather than adding size and n, which cannot overflow because the
    // body never grows past limit. With limit 10 and 8 bytes held, a 3-byte chunk is refused.
    if (n > sink->limit - sink->body->size()) {
        sink->tooLarge = true;
        return 0;  // anything but n makes libcurl abandon the transfer
    }
    sink->body->append(data, n);
    return n;
}

// libcurl calls this between its waits (at least about once a second, also
// while no byte moves); a non-zero answer aborts the transfer.
int abandonWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // The pointer is the client's abandoned_ flag, so setting it from another thread stops a
    // transfer already running.
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpClient::HttpClient(HttpTimeouts timeouts) : timeouts_(timeouts) {
    initCurlOnce();
}

HttpResponse HttpClient::get(const std::string& url, const std::string& bearerKey,
                             std::size_t maxBodyBytes) const {
    return perform(url, bearerKey, nullptr, maxBodyBytes);
}

HttpResponse HttpClient::postJson(const std::string& url, const std::string& bearerKey,
                                  const std::string& body, std::size_t maxBodyBytes) const {
    return perform(url, bearerKey, &body, maxBodyBytes);
}

HttpResponse HttpClient::perform(const std::string& url, const std::string& bearerKey,
                                 const std::string* postBody, std::size_t maxBodyBytes) const {
    if (abandoned_) {
        throw NetworkError(std::string(kAbandoned));
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        throw NetworkError(std::string(kCurlUnavailable));
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // curl_slist_append returns the list's head, which is the same pointer once the list is
    // non-empty. Releasing before reset therefore avoids freeing the list that is being kept. On
    // failure it returns null and the old list stays owned by headers.
    auto addHeader = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) {
            throw NetworkError(std::string(kCurlUnavailable));
        }
        (void)headers.release();
        headers.reset(next);
    };
    // The key is cleaned together with its prefix, so an empty key sends just "Bearer".
    addHeader("Authorization: " + headerValue("Bearer " + bearerKey));
    if (postBody != nullptr) {
        addHeader("Content-Type: application/json");
    }

    HttpResponse response;
    BodySink sink{&response.body, maxBodyBytes};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Without this, libcurl may use signals for name-resolution timeouts, which a multi-threaded
    // program cannot tolerate.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed like a browser does; libcurl sends the
    // Authorization header only to the host the request was made to.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // An empty string advertises every encoding this libcurl build can decode.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Progress callbacks are off by default; without this line abandonWhenAsked would never be
    // called.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abandonWhenAsked);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abandoned_);
    if (postBody != nullptr) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so the body must stay alive until curl_easy_perform
        // returns, which the caller's reference ensures. The explicit size also lets the body hold
        // NUL bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }

    CURLcode rc = curl_easy_perform(c);
    // This is checked before rc, because the refused write makes curl_easy_perform fail with a
    // write error that would otherwise be reported as a plain NetworkError.
    if (sink.tooLarge) {
        throw ResponseTooLarge(std::string(kTooLarge));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        throw NetworkError(std::string(kAbandoned));
    }
    if (rc != CURLE_OK) {
        throw NetworkError(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
    }
    // HTTP error statuses such as 404 still reach this point and are returned in status rather
    // than thrown.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
        response.contentType = type;
    }
    return response;
}

}  // namespace praxilune
