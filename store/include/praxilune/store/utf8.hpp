// Reading bytes as UTF-8, the one way the store does it: service answers,
// cached documents and course files all come as bytes that may not be
// UTF-8, and each reads them as a browser would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace praxilune {

// The sequence that starts at `bytes[pos]` (pos < size): `length` bytes,
// well formed or not. A well-formed sequence is ASCII or a lead byte with
// its continuation bytes, never overlong, never a surrogate, never past
// U+10FFFF. Otherwise `length` is the longest start of a sequence that could
// still have become well formed (at least the one byte), which a lossy
// reading replaces by one U+FFFD, as the WHATWG decoder does.
struct Utf8Sequence {
    std::size_t length = 1;
    bool wellFormed = true;
};
Utf8Sequence utf8SequenceAt(std::string_view bytes, std::size_t pos);

// Whether every sequence of `text` is well formed: the usual case, checked
// without a copy.
bool isValidUtf8(std::string_view text);

// The text of `bytes` as a browser would read it: each sequence that is not
// well formed replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace praxilune
