// Which texts the speaking program accepts: the same rule, with the same
// messages, as the app's own check before it starts the program, so a text
// refused in one place is refused in the other.
#pragma once

#include <string_view>

#include "praxilune/host/result.hpp"

namespace praxilune::speak {

// The text trimmed of white space at both ends (the Unicode White_Space
// characters), or a failure: "朗读文本含有空字符" for a NUL character,
// "朗读文本为空或过长" for invalid UTF-8, a text empty once trimmed or one of
// more than 2000 code points. The result points into `text`.
Result<std::string_view> checkSpeechText(std::string_view text);

}  // namespace praxilune::speak
