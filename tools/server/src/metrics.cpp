/*
 * Sorts request paths into route classes, accumulates request counts by class and status plus a
 * duration histogram per class, and renders them, with a few single counters, in the Prometheus
 * text format. request and text share the two maps under one mutex; the single counters are
 * atomics updated without it. Only the class and status pairs and the classes seen so far appear
 * in the output.
 */
#include "metrics.hpp"

#include <cstdio>

namespace praxilune::server {

std::string_view routeClassName(RouteClass route) {
    switch (route) {
        case RouteClass::Api:
            return "api";
        case RouteClass::Pages:
            return "pages";
        case RouteClass::Admin:
            return "admin";
        case RouteClass::Assets:
            return "assets";
        case RouteClass::Health:
            return "health";
        case RouteClass::Metrics:
            return "metrics";
        case RouteClass::Other:
            // Other leaves the switch so that it, and any value not listed, is named "other".
            break;
    }
    return "other";
}

RouteClass routeClassOf(std::string_view path) {
    // The trailing slash is required: "/api/v1/app" itself is Other.
    if (path.starts_with("/api/v1/app/")) {
        return RouteClass::Api;
    }
    // Exact "/admin" or a "/admin/" prefix, so "/administrator" is not Admin.
    if (path == "/admin" || path.starts_with("/admin/")) {
        return RouteClass::Admin;
    }
    if (path.starts_with("/assets/")) {
        return RouteClass::Assets;
    }
    if (path == "/healthz") {
        return RouteClass::Health;
    }
    if (path == "/metrics") {
        return RouteClass::Metrics;
    }
    // Pages must match exactly; "/progress/x" or "/signin/" fall to Other.
    for (std::string_view page : {"/", "/signup", "/signin", "/signout", "/progress",
                                  "/settings/api-keys", "/settings/api-keys/revoke"}) {
        if (path == page) {
            return RouteClass::Pages;
        }
    }
    return RouteClass::Other;
}

void Metrics::request(RouteClass route, int status,
                      std::optional<std::chrono::nanoseconds> duration) {
    std::lock_guard lock(mutex_);
    // Every answered request is counted, with or without a duration.
    ++requests_[{route, status}];
    if (!duration) {
        return;
    }
    const double seconds = std::chrono::duration<double>(*duration).count();
    auto& histogram = durations_[route];
    ++histogram.count;
    histogram.sum += seconds;
    // A duration lands in the first bucket whose bound is at least it: 0.03 s goes to the 0.05
    // bucket. Over 10 s it lands in no bucket but still adds to count and sum, so it shows only
    // under +Inf.
    for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
        if (seconds <= kDurationBuckets[i]) {
            ++histogram.buckets[i];
            break;
        }
    }
}

namespace {

std::string number(double value) {
    char text[64];
    // %.9g gives the shortest form up to nine significant digits: 10.0 prints as "10", 0.005 as
    // "0.005".
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

std::string Metrics::text(double uptimeSeconds) const {
    std::string out;
    out +=
        "# HELP praxilune_http_requests_total Requests answered, by route class and status.\n"
        "# TYPE praxilune_http_requests_total counter\n";
    // The lock covers both maps for the rest of the function; the atomics below are read with load
    // and need no lock.
    std::lock_guard lock(mutex_);
    for (const auto& [key, count] : requests_) {
        out += "praxilune_http_requests_total{route=\"" + std::string(routeClassName(key.first)) +
               "\",status=\"" + std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    }
    out +=
        "# HELP praxilune_http_request_duration_seconds Time from a request's line and headers "
        "read to its answer ready, by route class.\n"
        "# TYPE praxilune_http_request_duration_seconds histogram\n";
    for (const auto& [route, histogram] : durations_) {
        const auto label = "route=\"" + std::string(routeClassName(route)) + "\"";
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
            // Buckets are kept per range and summed here because the format wants cumulative
            // counts: per-range 2, 0, 3 print as 2, 2, 5.
            cumulative += histogram.buckets[i];
            out += "praxilune_http_request_duration_seconds_bucket{" + label + ",le=\"" +
                   number(kDurationBuckets[i]) + "\"} " + std::to_string(cumulative) + "\n";
        }
        // +Inf equals the total count, which includes durations beyond the last bound.
        out += "praxilune_http_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
               std::to_string(histogram.count) + "\n";
        out += "praxilune_http_request_duration_seconds_sum{" + label + "} " +
               number(histogram.sum) + "\n";
        out += "praxilune_http_request_duration_seconds_count{" + label + "} " +
               std::to_string(histogram.count) + "\n";
    }
    out +=
        "# HELP praxilune_uploads_accepted_total Progress uploads recorded (duplicates not "
        "counted).\n"
        "# TYPE praxilune_uploads_accepted_total counter\n"
        "praxilune_uploads_accepted_total " +
        std::to_string(uploadsAccepted_.load()) +
        "\n"
        "# HELP praxilune_database_errors_total Requests and health checks that failed because "
        "the database could not serve.\n"
        "# TYPE praxilune_database_errors_total counter\n"
        "praxilune_database_errors_total " +
        std::to_string(databaseErrors_.load()) +
        "\n"
        "# HELP praxilune_content_reloads_total Content reloads (SIGHUP), by result.\n"
        "# TYPE praxilune_content_reloads_total counter\n"
        "praxilune_content_reloads_total{result=\"loaded\"} " +
        std::to_string(reloadsLoaded_.load()) +
        "\n"
        "praxilune_content_reloads_total{result=\"failed\"} " +
        std::to_string(reloadsFailed_.load()) +
        "\n"
        "# HELP praxilune_uptime_seconds Seconds since the server started.\n"
        "# TYPE praxilune_uptime_seconds gauge\n"
        "praxilune_uptime_seconds " +
        number(uptimeSeconds) + "\n";
    return out;
}

}  // namespace praxilune::server
