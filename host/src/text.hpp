// Small text helpers the host needs on UTF-8 input from pages, files, the
// command line and the environment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace praxilune::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view s);

// Removes leading and trailing white space: the Unicode White_Space code
// points (ASCII tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). `s` must be
// valid UTF-8.
std::string_view trimWhiteSpace(std::string_view s);

// Number of Unicode code points of valid UTF-8 text.
std::size_t codePointCount(std::string_view s);

// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view s);

}  // namespace praxilune::text
