// JSON bodies from the service and from the content cache, read the way a
// browser reads a response, and never trusted to be shallow.
#pragma once

#include <string_view>

#include "praxilune/engine/records.hpp"

namespace praxilune {

// Whether no array or object in `text` lies more than `limit` levels deep
// (the outermost is level 1). Strings are skipped, so brackets inside them
// do not count. Text that is not JSON may pass; the parser rejects it.
bool nestedWithin(std::string_view text, int limit);

// The document in `body`: bytes that are not valid UTF-8 read as U+FFFD; a
// discarded value (`is_discarded()`) when the text is not JSON or is nested
// deeper than kMaxJsonDepth, so that no copy or walk of the tree can run out
// of stack.
Json parseServiceJson(std::string_view body);

}  // namespace praxilune
