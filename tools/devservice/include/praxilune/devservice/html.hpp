// Text placed in an HTML page: the one escaping both services' pages use
// for everything a learner, an administrator or a file gave them.
#pragma once

#include <string>
#include <string_view>

namespace praxilune::devservice {

// `text` with & < > " ' written as character references, so it reads as
// text in element content and in a quoted attribute alike.
std::string escapeHtml(std::string_view text);

}  // namespace praxilune::devservice
