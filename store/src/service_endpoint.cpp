/*
 * Builds service URLs and sends requests through one HTTP client that uses the settings' timeouts.
 * The API origin is asked of the host once, on first use, and then kept; get and postJson put it
 * in front of a path, so paths are expected to begin with "/". The free helpers escape single path
 * segments, build lesson content paths and tell service-relative audio paths from URLs that name
 * another host.
 */
#include "praxilune/store/service_endpoint.hpp"

namespace praxilune {

ServiceEndpoint::ServiceEndpoint(HostAccess& host, ServiceSettings settings)
    : host_(host), settings_(std::move(settings)), http_(settings_.timeouts) {}

std::string ServiceEndpoint::apiBase() {
    // The lock is held across the host call, so concurrent first callers wait and the host is
    // asked only once. A throwing or empty answer falls back to the default origin, and whichever
    // is chosen is kept for the object's life.
    std::lock_guard lock(baseMutex_);
    if (!base_) {
        std::optional<std::string> fromHost;
        try {
            fromHost = host_.apiBase();
        } catch (const std::exception&) {
            // The default origin stands in for a host that cannot say.
        }
        base_ = fromHost && !fromHost->empty() ? *fromHost : settings_.defaultOrigin;
    }
    return *base_;
}

std::optional<std::string> ServiceEndpoint::readApiKey() {
    // Forwarded to the host on every call, so unlike the origin, a changed key takes effect on the
    // next request.
    return host_.readApiKey();
}

HttpResponse ServiceEndpoint::get(std::string_view path, const std::string& key,
                                  std::size_t maxBodyBytes) {
    return http_.get(apiBase() + std::string(path), key, maxBodyBytes);
}

HttpResponse ServiceEndpoint::postJson(std::string_view path, const std::string& key,
                                       const std::string& body, std::size_t maxBodyBytes) {
    return http_.postJson(apiBase() + std::string(path), key, body, maxBodyBytes);
}

std::string encodePathSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte outside the unreserved set becomes %XX in upper-case hex: a space gives "%20", the
    // byte 0xC3 gives "%C3". Dots stay unless the segment is only dots, so "." and ".." become
    // "%2E" and "%2E%2E" and cannot act as dot segments, while "1.5" keeps its dot.
    bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(segment.size());
    for (char ch : segment) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '~' || (c == '.' && !onlyDots);
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string contentPath(std::string_view level, std::string_view sublevel) {
    // Each part is escaped on its own, so ("beginner", "1") gives /api/v1/app/content/beginner/1,
    // and a slash inside a part cannot add a path level.
    return "/api/v1/app/content/" + encodePathSegment(level) + "/" + encodePathSegment(sublevel);
}

bool isServicePath(std::string_view audioUrl) {
    // True for "/x" and for "/" alone; false for empty text, for a relative "x" and for a
    // protocol-relative "//host/x", which would leave the service's origin.
    return audioUrl.size() >= 1 && audioUrl[0] == '/' &&
           (audioUrl.size() == 1 || audioUrl[1] != '/');
}

}  // namespace praxilune
