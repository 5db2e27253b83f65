// The key page ("/settings/api-keys"), where a learner makes a key for the
// development service. A small self-contained HTML page in Chinese, like
// every text the learner sees.
#pragma once

#include <string>
#include <string_view>

namespace praxilune::devservice {

// The page with the button that makes a new key.
std::string keyPageHtml();

// The page that shows a key just made, once.
std::string createdKeyPageHtml(std::string_view key);

}  // namespace praxilune::devservice
