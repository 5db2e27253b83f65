// The server's web pages: plain HTML (Chinese, in the app's voice) with one
// small script file, no inline script, so the pages' policy can forbid any.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "class_roster.hpp"
#include "praxilune/devservice/content_library.hpp"
#include "praxilune/devservice/html.hpp"
#include "praxilune/server/storage.hpp"

namespace praxilune::server::pages {

// The script the pages load from /assets/pages.js.
std::string_view script();

using devservice::escapeHtml;
// Text as a URL query value (everything but unreserved characters escaped).
std::string percentEncode(std::string_view text);

// Sign-up and sign-in forms; `message` (already plain text) is shown above
// the form when present; `name` refills the user name field. The sign-in
// page links to sign-up only while sign-up is open.
std::string signUpPage(std::string_view csrf, std::string_view message, std::string_view name);
std::string signInPage(std::string_view csrf, std::string_view message, std::string_view name,
                       bool signupOpen = true);

// The key page: the account's keys and the form for a new one; `newKey` and
// `newKeyName` when a key was just made (shown this once).
std::string keyPage(const Account& account, std::string_view csrf,
                    const std::vector<ApiKeyRecord>& keys, std::optional<std::string> newKey,
                    std::string_view newKeyName, std::string_view message);

// The learner's page: stars per lesson and book, the total, the last sync.
std::string progressPage(const Account& account, std::string_view csrf,
                         const devservice::ContentLibrary& content, const AccountStars& stars);

// The administrator's page: every account (with 停用 / 启用), the form that
// makes a class's accounts from a CSV of names, and the classes' tables.
// `problems` are shown above the form when a file could not be used.
std::string adminPage(const Account& admin, std::string_view csrf,
                      const std::vector<Account>& accounts, std::string_view message,
                      const std::vector<std::string>& problems);

// A class as a table of learners by lessons (stars), with its CSV link.
// `className` empty: every learner.
std::string classPage(const Account& admin, std::string_view csrf, std::string_view className,
                      const roster::ClassTable& table);

// A page with one sentence (errors such as an expired form).
std::string messagePage(std::string_view title, std::string_view message);

// "2026-03-01 10:02 UTC" for a time in ms since the epoch.
std::string utcMinute(std::int64_t ms);

}  // namespace praxilune::server::pages
