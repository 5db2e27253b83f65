/*
 * Parses the host's settings files strictly, rejecting duplicate member names, and writes JSON
 * compactly.
 */
#include "json_file.hpp"

#include <set>
#include <string>
#include <vector>

namespace praxilune::jsonfile {

std::optional<nlohmann::json> parseStrict(std::string_view text) {
    std::vector<std::set<std::string>> objectKeys;
    bool duplicate = false;
    // Keeps one set of member names for each open object, pushed and popped on the object events,
    // so a name that repeats in a sibling or nested object is not a duplicate. Returning true
    // keeps every parsed value.
    auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event,
                        nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            objectKeys.emplace_back();
        } else if (event == Event::object_end) {
            objectKeys.pop_back();
        } else if (event == Event::key && !objectKeys.empty()) {
            if (!objectKeys.back().insert(parsed.get<std::string>()).second) {
                duplicate = true;
            }
        }
        return true;
    };
    try {
        // With exceptions allowed, malformed text or trailing characters throw and are caught
        // below.
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), callback, true);
        if (duplicate) {
            return std::nullopt;
        }
        return value;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string compact(const nlohmann::ordered_json& value) {
    // Writes with no indentation, keeps non-ASCII characters as UTF-8, and throws on a string
    // holding invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace praxilune::jsonfile
