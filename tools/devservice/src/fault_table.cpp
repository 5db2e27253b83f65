/*
 * Parses, stores and applies injected faults, and keeps a bounded log of requests. faultFromJson
 * checks a JSON object field by field and throws invalid_argument with a fixed text at the first
 * bad field. FaultTable keeps faults with increasing ids under one mutex, and take applies the
 * newest match and counts down its uses. delay, clear and shutdown share a generation counter and
 * a condition variable, so a clear or a shutdown cuts short any delay that is running.
 */
#include "praxilune/devservice/fault_table.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace praxilune::devservice {
namespace {

constexpr std::int64_t kMaxDelayMs = 600'000;
constexpr std::size_t kMaxLoggedRequests = 10'000;

// Only 1 to 16 upper-case ASCII letters pass, so "get" and "PATCH1" are rejected.
bool isMethodName(const std::string& method) {
    return !method.empty() && method.size() <= 16 &&
           std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

[[noreturn]] void reject(std::string_view text) {
    throw std::invalid_argument(std::string(text));
}

}  // namespace

bool Fault::matches(std::string_view requestMethod, std::string_view requestPath) const {
    // A fault without a method matches every method.
    if (method && *method != requestMethod) {
        return false;
    }
    if (!path.empty() && path.back() == '*') {
        return requestPath.substr(0, path.size() - 1) ==
               std::string_view(path).substr(0, path.size() - 1);
    }
    return requestPath == path;
}

Fault faultFromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        reject(kFaultNotObject);
    }
    Fault fault;
    const auto path = json.find("path");
    if (path == json.end() || !path->is_string() ||
        path->get_ref<const std::string&>().rfind('/', 0) != 0) {
        reject(kFaultBadPath);
    }
    fault.path = path->get<std::string>();
    if (const auto method = json.find("method"); method != json.end()) {
        if (!method->is_string() || !isMethodName(method->get<std::string>())) {
            reject(kFaultBadMethod);
        }
        fault.method = method->get<std::string>();
    }
    if (const auto status = json.find("status"); status != json.end()) {
        // Ranges are checked on the int64 value before get<int>, so an out-of-range number is
        // rejected instead of narrowed.
        if (!status->is_number_integer() || status->get<std::int64_t>() < 200 ||
            status->get<std::int64_t>() > 599) {
            reject(kFaultBadStatus);
        }
        fault.status = status->get<int>();
    }
    if (const auto delay = json.find("delayMs"); delay != json.end()) {
        if (!delay->is_number_integer() || delay->get<std::int64_t>() < 0 ||
            delay->get<std::int64_t>() > kMaxDelayMs) {
            reject(kFaultBadDelay);
        }
        fault.delayMs = delay->get<std::int64_t>();
    }
    if (const auto drop = json.find("drop"); drop != json.end()) {
        if (!drop->is_boolean()) {
            reject(kFaultBadDrop);
        }
        fault.drop = drop->get<bool>();
    }
    if (const auto times = json.find("times"); times != json.end()) {
        if (!times->is_number_integer() || times->get<std::int64_t>() < 1 ||
            times->get<std::int64_t>() > 1'000'000) {
            reject(kFaultBadTimes);
        }
        fault.times = times->get<int>();
    }
    // A fault must do something: set a status, a positive delay or a drop; a delay on its own is
    // allowed.
    if (!fault.status && fault.delayMs == 0 && !fault.drop) {
        reject(kFaultNoEffect);
    }
    // A dropped connection sends no status, so the two cannot be combined.
    if (fault.status && fault.drop) {
        reject(kFaultDropWithStatus);
    }
    return fault;
}

nlohmann::json faultToJson(const Fault& fault) {
    // delayMs and drop are always written; method, status and times appear only when set.
    nlohmann::json json{{"path", fault.path}, {"delayMs", fault.delayMs}, {"drop", fault.drop}};
    if (fault.method) {
        json["method"] = *fault.method;
    }
    if (fault.status) {
        json["status"] = *fault.status;
    }
    if (fault.times) {
        json["times"] = *fault.times;
    }
    return json;
}

int FaultTable::add(Fault fault) {
    std::lock_guard lock(mutex_);
    // ids keep increasing across clear(), so an id is never handed out twice by one table.
    const int id = nextId_++;
    faults_.emplace_back(id, std::move(fault));
    return id;
}

void FaultTable::clear() {
    {
        std::lock_guard lock(mutex_);
        faults_.clear();
        ++generation_;
    }
    wake_.notify_all();
}

std::vector<std::pair<int, Fault>> FaultTable::list() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::optional<Fault> FaultTable::take(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.rbegin(); it != faults_.rend(); ++it) {
        if (!it->second.matches(method, path)) {
            continue;
        }
        Fault applied = it->second;
        // A fault without times applies indefinitely; with times 2 it applies twice and is erased
        // on the second take.
        if (it->second.times && --*it->second.times == 0) {
            // std::next(it).base() is the forward iterator to the same element that it points to.
            faults_.erase(std::next(it).base());
        }
        return applied;
    }
    return std::nullopt;
}

void FaultTable::delay(std::int64_t ms) {
    std::unique_lock lock(mutex_);
    // The snapshot lets the wait end early when clear or shutdown bumps the generation, or once
    // shutdown has been called.
    const auto generation = generation_;
    wake_.wait_for(lock, std::chrono::milliseconds(ms),
                   [&] { return shutDown_ || generation_ != generation; });
}

void FaultTable::shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        ++generation_;
    }
    wake_.notify_all();
}

void RequestLog::add(std::string method, std::string path) {
    std::lock_guard lock(mutex_);
    // At 10,000 entries the oldest entry is dropped before the new one is added.
    if (entries_.size() == kMaxLoggedRequests) {
        entries_.pop_front();
    }
    entries_.emplace_back(std::move(method), std::move(path));
}

std::vector<std::pair<std::string, std::string>> RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace praxilune::devservice
