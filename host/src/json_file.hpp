// Strict reading of the host's small JSON files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace praxilune::jsonfile {

// Parses one JSON value with optional white space around it. Nothing when
// the text is not JSON (invalid UTF-8 included), has trailing characters, or
// repeats a member name in any object.
std::optional<nlohmann::json> parseStrict(std::string_view text);

// Compact serialisation that keeps the members in the order given.
std::string compact(const nlohmann::ordered_json& value);

}  // namespace praxilune::jsonfile
