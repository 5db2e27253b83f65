/*
 * Reads typed values by name from a command's JSON arguments. Every getter looks the name up
 * through `find` and fails with a text that names both the argument and the command, either as
 * missing or as the wrong kind with what was expected. Arguments that are not a JSON object have
 * no names, so every getter then reports the argument as missing.
 */
#include "praxilune/host/arguments.hpp"

#include <limits>

namespace praxilune {

const Json* Arguments::find(std::string_view name) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    auto it = args_.find(name);
    return it == args_.end() ? nullptr : &*it;
}

Failure Arguments::missing(std::string_view name) const {
    return fail("missing argument \"" + std::string(name) + "\" for command \"" + command_ + "\"");
}

Failure Arguments::invalid(std::string_view name, std::string_view expected) const {
    return fail("invalid argument \"" + std::string(name) + "\" for command \"" + command_ +
                "\": expected " + std::string(expected));
}

Result<std::string> Arguments::text(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr) {
        return missing(name);
    }
    if (!v->is_string()) {
        return invalid(name, "a string");
    }
    return v->get<std::string>();
}

Result<bool> Arguments::boolean(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr) {
        return missing(name);
    }
    if (!v->is_boolean()) {
        return invalid(name, "a boolean");
    }
    return v->get<bool>();
}

// Any JSON number, integer or floating point, is accepted and converted to double.
Result<double> Arguments::number(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr) {
        return missing(name);
    }
    if (!v->is_number()) {
        return invalid(name, "a number");
    }
    return v->get<double>();
}

Result<std::int32_t> Arguments::int32(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr) {
        return missing(name);
    }
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Unsigned and signed integers are checked apart so that no comparison wraps around. For
    // example, unsigned 3000000000 exceeds kMax and fails, while signed -5 passes. A
    // floating-point number such as 1.0 matches neither branch and is refused even though it is
    // whole.
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(kMax)) {
            return static_cast<std::int32_t>(n);
        }
    } else if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        if (n >= kMin && n <= kMax) {
            return static_cast<std::int32_t>(n);
        }
    }
    return invalid(name, "a 32-bit integer");
}

Result<std::vector<std::uint8_t>> Arguments::bytes(std::string_view name) const {
    const Json* v = find(name);
    if (v == nullptr) {
        return missing(name);
    }
    // A JSON binary value is copied as it is. Any other value must be an array of integers from 0
    // to 255.
    if (v->is_binary()) {
        return std::vector<std::uint8_t>(v->get_binary());
    }
    if (!v->is_array()) {
        return invalid(name, "an array of byte values");
    }
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        // Items such as 1.5, -1 or 256 are refused. One bad item fails the whole argument, and the
        // bytes gathered so far are dropped.
        if (!item.is_number_unsigned() && !item.is_number_integer()) {
            return invalid(name, "an array of byte values");
        }
        auto n = item.get<std::int64_t>();
        if (n < 0 || n > 255) {
            return invalid(name, "an array of byte values");
        }
        out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace praxilune
