// Reading a message's arguments by name and JSON type.
//
// Every reader fails with a text that names the command and the argument
// (never the value, which may be a secret):
//   missing argument "x" for command "save_panel_position"
//   invalid argument "x" for command "save_panel_position": expected a 32-bit integer
// Members that no reader asks for are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/result.hpp"

namespace praxilune {

using Json = nlohmann::json;

class Arguments {
  public:
    // `args` must outlive the reader.
    Arguments(std::string_view command, const Json& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view name) const;
    Result<bool> boolean(std::string_view name) const;
    // Any JSON number.
    Result<double> number(std::string_view name) const;
    // A JSON integer in the 32-bit signed range (a fraction is refused).
    Result<std::int32_t> int32(std::string_view name) const;
    // A JSON array of integers 0 to 255 (as the pages send bytes), or a
    // binary value (as callers inside the process hand them over, without
    // a JSON value per byte).
    Result<std::vector<std::uint8_t>> bytes(std::string_view name) const;

    // The failure for an argument present with an unusable value.
    Failure invalid(std::string_view name, std::string_view expected) const;

  private:
    const Json* find(std::string_view name) const;
    Failure missing(std::string_view name) const;

    std::string command_;
    const Json& args_;
};

}  // namespace praxilune
