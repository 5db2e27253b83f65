// Small text helpers the host needs on UTF-8 input from pages, files, the
// command line and the environment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace praxilune::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view s);

// Removes leading and trailing white space: the app's one set
// (praxilune/base/white_space.hpp, the engine's too: U+FEFF is white space,
// U+0085 is not). Bytes that are not well-formed UTF-8 count as text.
std::string_view trimWhiteSpace(std::string_view s);

// Number of Unicode code points of valid UTF-8 text.
std::size_t codePointCount(std::string_view s);

// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view s);

}  // namespace praxilune::text
