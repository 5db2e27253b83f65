/*
 * Builds the two HTML pages at /settings/api-keys from a shared head and tail: one with a form
 * that POSTs back to the same path, and one that shows a key just made.
 */
#include "key_page.hpp"

#include "praxilune/devservice/html.hpp"

namespace praxilune::devservice {
namespace {

// The shared head carries inline CSS, including a dark colour scheme, so neither page needs any
// other file.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Praxilune API key</title>
<style>
  body { font-family: system-ui, sans-serif; max-width: 36rem; margin: 3rem auto; padding: 0 1rem;
         line-height: 1.6; color: #1d232b; background: #f7f8fa; }
  @media (prefers-color-scheme: dark) { body { color: #e6e9ee; background: #15181d; } }
  h1 { font-size: 1.4rem; }
  code { display: block; padding: 0.75rem; border-radius: 6px; background: rgba(127,127,127,0.15);
         font-size: 0.95rem; word-break: break-all; user-select: all; }
  button { font: inherit; padding: 0.4rem 1rem; border-radius: 6px; cursor: pointer; }
  .note { color: #6b7480; font-size: 0.9rem; }
</style>
</head>
<body>
<h1>Praxilune 开发服务 · API key</h1>
)html";

constexpr std::string_view kTail = "</body>\n</html>\n";

}  // namespace

std::string keyPageHtml() {
    std::string page(kHead);
    // The form posts to the same path, and the service answers that POST by making a key and
    // returning the second page.
    page +=
        R"html(<p>在这里为本机的开发服务创建一个 API key，然后在 Praxilune 设置的“账户与同步”中粘贴保存。</p>
<form method="post" action="/settings/api-keys">
<button type="submit">创建新的 API key</button>
</form>
<p class="note">演示用的 API key 写在仓库的 samples/api-keys.txt 中。这个服务只在本机 127.0.0.1 上运行，只用于开发和演示。</p>
)html";
    page += kTail;
    return page;
}

std::string createdKeyPageHtml(std::string_view key) {
    std::string page(kHead);
    page += "<p>新的 API key 已创建：</p>\n<code>";
    // The key is escaped before it goes into the markup, so any HTML-special character in it is
    // shown as text.
    page += escapeHtml(key);
    page += R"html(</code>
<p>请现在复制并保存。离开此页后将无法再次查看。</p>
<p><a href="/settings/api-keys">返回</a></p>
)html";
    page += kTail;
    return page;
}

}  // namespace praxilune::devservice
