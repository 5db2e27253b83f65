// Numbers from the service, the cache and the database, read into the
// integer types of the records. A number the type cannot hold is no value
// at all: converting it would wrap, or (from a double) be undefined.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "praxilune/engine/records.hpp"

namespace praxilune {

// A JSON number as a `T`, fractions cut toward zero as a cast does; nothing
// for anything else and for a number outside `T`'s range.
template <class T>
std::optional<T> integerOf(const Json& value) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(Limits::max())) {
            return static_cast<T>(n);
        }
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= static_cast<std::int64_t>(Limits::min()) &&
            n <= static_cast<std::int64_t>(Limits::max())) {
            return static_cast<T>(n);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // The range test is made on doubles: min() is a power of two, so
        // exact, and max() + 1 is one too. Fractions above min() - 1 cut to
        // min(). Not-a-number fails every test.
        const double d = value.get<double>();
        constexpr double kLow = static_cast<double>(Limits::min());
        constexpr double kHighExclusive = -2.0 * static_cast<double>(Limits::min() / 2);
        static_assert(Limits::is_signed, "signed integer types only");
        if ((d >= kLow || d > kLow - 1.0) && d < kHighExclusive) {
            return static_cast<T>(d);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A star count: a number `T` holds that is not negative.
template <class T = int>
std::optional<T> starCountOf(const Json& value) {
    if (value.is_number_float() && value.get<double>() < 0) {
        return std::nullopt;  // -0.5 is negative, though it would cut to 0
    }
    std::optional<T> n = integerOf<T>(value);
    if (n && *n < 0) {
        return std::nullopt;
    }
    return n;
}

// A star count read from the database: nothing when negative or past int.
inline std::optional<int> starCountOf(std::int64_t value) {
    if (value < 0 || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace praxilune
