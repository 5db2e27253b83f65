// Faults that a test asks the service to inject (through the control
// endpoint, which exists only when the service runs with --control): answer
// a path with a given status, hold its answer back for a while, or drop the
// connection without any answer. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace praxilune::devservice {

// Failure texts of faultFromJson.
inline constexpr std::string_view kFaultNotObject = "a fault must be a JSON object";
inline constexpr std::string_view kFaultBadPath =
    "\"path\" must be a text beginning with \"/\" (a final \"*\" matches any rest)";
inline constexpr std::string_view kFaultBadMethod = "\"method\" must be an HTTP method name";
inline constexpr std::string_view kFaultBadStatus = "\"status\" must be an integer from 200 to 599";
inline constexpr std::string_view kFaultBadDelay =
    "\"delayMs\" must be an integer from 0 to 600000";
inline constexpr std::string_view kFaultBadDrop = "\"drop\" must be true or false";
inline constexpr std::string_view kFaultBadTimes = "\"times\" must be a positive integer";
inline constexpr std::string_view kFaultNoEffect =
    "a fault needs \"status\", a positive \"delayMs\" or \"drop\": true";
inline constexpr std::string_view kFaultDropWithStatus =
    "a dropped connection cannot also answer with a status";

struct Fault {
    // An exact request path, or a prefix followed by "*".
    std::string path;
    // Upper-case method; any method when absent.
    std::optional<std::string> method;
    // Answer with this status (and a small JSON error body) instead of the real answer.
    std::optional<int> status;
    // Hold the request this long first; then answer as `status`/`drop` say, or normally.
    std::int64_t delayMs = 0;
    // Close the connection without answering.
    bool drop = false;
    // How many more requests it applies to; unlimited when absent.
    std::optional<int> times;

    bool matches(std::string_view requestMethod, std::string_view requestPath) const;
};

// Reads a fault from its JSON form {"path", "method"?, "status"?, "delayMs"?,
// "drop"?, "times"?}. Throws std::invalid_argument with one of the texts above.
Fault faultFromJson(const nlohmann::json& json);
nlohmann::json faultToJson(const Fault& fault);

class FaultTable {
  public:
    // Adds a fault and gives its id. When several faults match a request,
    // the one added last applies.
    int add(Fault fault);

    // Removes every fault and ends every delay under way (those requests are
    // then answered normally or as their fault says).
    void clear();

    std::vector<std::pair<int, Fault>> list() const;

    // The fault that applies to this request, if any, counting it against
    // its `times` (a fault whose count reaches zero is removed).
    std::optional<Fault> take(std::string_view method, std::string_view path);

    // Waits `ms` milliseconds, or less when clear() or shutdown() is called.
    void delay(std::int64_t ms);

    // Ends every delay under way and makes later ones return at once.
    void shutdown();

  private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<int, Fault>> faults_;
    int nextId_ = 1;
    std::uint64_t generation_ = 0;  // bumped by clear() and shutdown() to end delays
    bool shutDown_ = false;
};

// The API requests the service received, in order (method and path only;
// never headers, so never a key). Kept for tests, at most the last 10,000.
class RequestLog {
  public:
    void add(std::string method, std::string path);
    std::vector<std::pair<std::string, std::string>> entries() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> entries_;
};

}  // namespace praxilune::devservice
