// What praxilune-server counts for /metrics, in the Prometheus text format
// (docs/server.md lists each figure). Only totals by route class and
// status: never a path, an account or a key, so the figures say nothing
// about any one learner. Members are thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace praxilune::server {

// The route classes requests are counted under.
enum class RouteClass { Api, Pages, Admin, Assets, Health, Metrics, Other };
std::string_view routeClassName(RouteClass route);
// The class of a request's path (the path without its query).
RouteClass routeClassOf(std::string_view path);

// Upper bounds of the request duration histogram, in seconds.
inline constexpr std::array<double, 11> kDurationBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1.0,  2.5,   5.0,  10.0};

class Metrics {
  public:
    // A request answered: its class, status and, when it was routed (not
    // refused for its request line or headers), the time from routing to
    // its answer ready.
    void request(RouteClass route, int status, std::optional<std::chrono::nanoseconds> duration);
    void uploadAccepted() { ++uploadsAccepted_; }
    void databaseError() { ++databaseErrors_; }
    void contentReload(bool loaded) { ++(loaded ? reloadsLoaded_ : reloadsFailed_); }

    // The exposition, with the uptime given (seconds since the start).
    std::string text(double uptimeSeconds) const;

  private:
    struct Histogram {
        std::array<std::uint64_t, kDurationBuckets.size()> buckets{};  // not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<RouteClass, int>, std::uint64_t> requests_;
    std::map<RouteClass, Histogram> durations_;
    std::atomic<std::uint64_t> uploadsAccepted_{0};
    std::atomic<std::uint64_t> databaseErrors_{0};
    std::atomic<std::uint64_t> reloadsLoaded_{0};
    std::atomic<std::uint64_t> reloadsFailed_{0};
};

}  // namespace praxilune::server
