/*
 * Renders the server's HTML pages as whole strings: sign-up, sign-in, API keys, progress,
 * administration, class table and plain messages. Each page is head() with the inline style and a
 * deferred script link, then its body, then kTail; signed-in pages add nav() after the head. Text
 * from accounts, keys, content and messages passes through escapeHtml, and every form that posts
 * carries the CSRF token as a hidden field. The script served from script() hooks the ids and
 * classes these pages emit: new-key, copy-key, and forms of class disable or revoke.
 */
#include "pages.hpp"

#include <array>
#include <ctime>

#include "praxilune/server/accounts.hpp"

namespace praxilune::server::pages {
namespace {

// Inlined into every page's head, so a page needs no separate stylesheet request.
constexpr std::string_view kStyle = R"css(
  body { font-family: "Noto Sans CJK SC", system-ui, sans-serif; max-width: 52rem; margin: 2rem auto;
         padding: 0 1rem; line-height: 1.6; color: #1d232b; background: #f7f8fa; }
  @media (prefers-color-scheme: dark) { body { color: #e6e9ee; background: #15181d; } }
  h1 { font-size: 1.4rem; } h2 { font-size: 1.1rem; margin-top: 1.6rem; }
  nav { display: flex; gap: 1rem; align-items: center; margin-bottom: 1rem; }
  nav form { margin: 0 0 0 auto; }
  label { display: block; margin: 0.6rem 0 0.2rem; }
  input[type=text], input[type=password] { font: inherit; padding: 0.3rem 0.5rem; width: 18rem; }
  button { font: inherit; padding: 0.3rem 1rem; border-radius: 6px; cursor: pointer; }
  code.key { display: block; padding: 0.75rem; border-radius: 6px; background: rgba(127,127,127,0.15);
             word-break: break-all; user-select: all; }
  table { border-collapse: collapse; margin: 0.5rem 0; }
  th, td { border-bottom: 1px solid rgba(127,127,127,0.3); padding: 0.25rem 0.8rem; text-align: left; }
  td.n { text-align: right; }
  .message { padding: 0.5rem 0.8rem; border-radius: 6px; background: rgba(220,120,40,0.15); }
  .note { color: #6b7480; font-size: 0.9rem; }
)css";

// The copy handler falls back to selecting the key when writing to the clipboard is refused. The
// confirmations read data-name, so those forms must carry it; adminPage gives the form of a
// disabled account the class enable, so re-enabling asks nothing.
constexpr std::string_view kScript =
    R"js(// Praxilune server pages: copy a new key, confirm a revocation or disabling.
"use strict";
document.addEventListener("DOMContentLoaded", () => {
  const copy = document.getElementById("copy-key");
  const key = document.getElementById("new-key");
  if (copy && key) {
    copy.addEventListener("click", async () => {
      try {
        await navigator.clipboard.writeText(key.textContent);
        copy.textContent = "已复制";
      } catch {
        window.getSelection().selectAllChildren(key);
        copy.textContent = "请按 Ctrl+C 复制";
      }
    });
  }
  for (const form of document.querySelectorAll("form.disable")) {
    form.addEventListener("submit", (event) => {
      const name = form.dataset.name || "";
      if (!window.confirm("停用账户「" + name + "」？他将立即无法登录和同步。")) {
        event.preventDefault();
      }
    });
  }
  for (const form of document.querySelectorAll("form.revoke")) {
    form.addEventListener("submit", (event) => {
      const name = form.dataset.name || "";
      if (!window.confirm("撤销 API key「" + name + "」？使用它的电脑将无法再同步。")) {
        event.preventDefault();
      }
    });
  }
});
)js";

std::string head(std::string_view title) {
    std::string page = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)html";
    // Only the title varies, and it is escaped; " · Praxilune" follows every title.
    page += escapeHtml(title);
    page += " · Praxilune</title>\n<style>";
    page += kStyle;
    // The script is deferred and also waits for DOMContentLoaded before looking up elements.
    page += "</style>\n<script src=\"/assets/pages.js\" defer></script>\n</head>\n<body>\n";
    return page;
}

constexpr std::string_view kTail = "</body>\n</html>\n";

std::string hidden(std::string_view csrf) {
    // The token is escaped so it cannot end the value attribute.
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + escapeHtml(csrf) + "\">\n";
}

std::string nav(const Account& account, std::string_view csrf) {
    std::string html =
        "<nav><a href=\"/progress\">我的进度</a><a href=\"/settings/api-keys\">API key</a>";
    // The administration link appears only for administrators.
    if (account.admin) {
        html += "<a href=\"/admin\">管理</a>";
    }
    html += "<span class=\"note\">" + escapeHtml(account.name) + "</span>";
    // Signing out is a POST that carries the token, not a plain link.
    html += "<form method=\"post\" action=\"/signout\">" + hidden(csrf) +
            "<button type=\"submit\">退出登录</button></form></nav>\n";
    return html;
}

std::string messageBlock(std::string_view message) {
    // An empty message adds nothing to the page.
    if (message.empty()) {
        return {};
    }
    return "<p class=\"message\" role=\"alert\">" + escapeHtml(message) + "</p>\n";
}

std::string credentialsForm(std::string_view action, std::string_view button, std::string_view csrf,
                            std::string_view name, std::string_view passwordAutocomplete) {
    // action, button and the autocomplete value go in as given; each caller here passes fixed
    // text. The name is escaped and refilled so a failed attempt keeps it; the password never is.
    std::string html = "<form method=\"post\" action=\"" + std::string(action) + "\">\n";
    html += hidden(csrf);
    // maxlength 32 matches the upper bound isValidUserName applies.
    html +=
        "<label for=\"name\">用户名</label>\n<input type=\"text\" id=\"name\" name=\"name\" "
        "autocomplete=\"username\" required maxlength=\"32\" value=\"" +
        escapeHtml(name) + "\">\n";
    html +=
        "<label for=\"password\">密码</label>\n<input type=\"password\" id=\"password\" "
        "name=\"password\" required maxlength=\"128\" autocomplete=\"" +
        std::string(passwordAutocomplete) + "\">\n";
    html += "<p><button type=\"submit\">" + std::string(button) + "</button></p>\n</form>\n";
    return html;
}

}  // namespace

std::string_view script() {
    return kScript;
}

std::string utcMinute(std::int64_t ms) {
    // Integer division to whole seconds; the seconds of the minute are then left out by the format
    // as well.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    std::array<char, 32> text{};
    // The result has the form YYYY-MM-DD HH:MM UTC, 20 characters plus the terminator, well within
    // the 32-byte buffer.
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", &tm);
    return text.data();
}

std::string signUpPage(std::string_view csrf, std::string_view message, std::string_view name) {
    std::string page = head("注册");
    page += "<h1>注册 Praxilune 账户</h1>\n" + messageBlock(message);
    // new-password here and current-password on sign-in let browsers offer a new password or the
    // saved one.
    page += credentialsForm("/signup", "注册", csrf, name, "new-password");
    page += "<p class=\"note\">用户名为 3–32 个英文字母、数字或 _ - . ；密码至少 8 个字符。</p>\n";
    page += "<p>已有账户？<a href=\"/signin\">登录</a></p>\n";
    page += kTail;
    return page;
}

std::string signInPage(std::string_view csrf, std::string_view message, std::string_view name,
                       bool signupOpen) {
    std::string page = head("登录");
    page += "<h1>登录 Praxilune</h1>\n" + messageBlock(message);
    page += credentialsForm("/signin", "登录", csrf, name, "current-password");
    // signupOpen chooses between a sign-up link and a note to ask the administrator.
    page += signupOpen ? "<p>还没有账户？<a href=\"/signup\">注册</a></p>\n"
                       : "<p class=\"note\">还没有账户？请向管理员索取。</p>\n";
    page += kTail;
    return page;
}

std::string keyPage(const Account& account, std::string_view csrf,
                    const std::vector<ApiKeyRecord>& keys, std::optional<std::string> newKey,
                    std::string_view newKeyName, std::string_view message) {
    std::string page = head("API key");
    page += nav(account, csrf);
    page += "<h1>API key</h1>\n" + messageBlock(message);
    // newKey is only given right after a key is made, so it is shown once; its id and the copy
    // button's id are what the script looks up.
    if (newKey) {
        page += "<p>新的 API key「" + escapeHtml(newKeyName) + "」已创建：</p>\n";
        page += "<code class=\"key\" id=\"new-key\">" + escapeHtml(*newKey) + "</code>\n";
        page += "<p><button type=\"button\" id=\"copy-key\">复制</button></p>\n";
        page +=
            "<p>请现在复制并保存。离开此页后将无法再次查看。在 Praxilune "
            "设置的“账户与同步”中粘贴保存即可同步进度。</p>\n";
    }
    page += "<h2>新建 API key</h2>\n<form method=\"post\" action=\"/settings/api-keys\">\n" +
            hidden(csrf);
    page +=
        "<label for=\"key-name\">名称（例如：家里的电脑）</label>\n<input type=\"text\" "
        "id=\"key-name\" name=\"name\" required maxlength=\"64\">\n";
    page += "<p><button type=\"submit\">创建</button></p>\n</form>\n";
    page += "<h2>我的 API key</h2>\n";
    if (keys.empty()) {
        page += "<p class=\"note\">还没有 API key。</p>\n";
    } else {
        page +=
            "<table "
            "id=\"keys\">\n<tr><th>名称</th><th>创建时间</th><th>最近使用</th><th></th></tr>\n";
        // Each key row has its own revoke form carrying the key's id and, in data-name, the name
        // the confirmation shows.
        for (const auto& key : keys) {
            page += "<tr><td>" + escapeHtml(key.name) + "</td><td>" + utcMinute(key.createdAt) +
                    "</td><td>" + (key.lastUsedAt ? utcMinute(*key.lastUsedAt) : "从未使用") +
                    "</td><td><form class=\"revoke\" method=\"post\" "
                    "action=\"/settings/api-keys/revoke\" data-name=\"" +
                    escapeHtml(key.name) + "\">" + hidden(csrf) +
                    "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(key.id) +
                    "\"><button type=\"submit\">撤销</button></form></td></tr>\n";
        }
        page += "</table>\n";
    }
    page += "<p class=\"note\">撤销后，使用这个 API key 的电脑立即无法再同步。</p>\n";
    page += kTail;
    return page;
}

std::string progressPage(const Account& account, std::string_view csrf,
                         const devservice::ContentLibrary& content, const AccountStars& stars) {
    std::string page = head("我的进度");
    page += nav(account, csrf);
    page += "<h1>我的进度</h1>\n";
    int total = 0;
    std::string books;
    // A book's rows are built before its heading because the heading shows the book's total; books
    // collect in their own string so the overall total can be printed above them.
    for (const auto& book : content.books()) {
        int bookTotal = 0;
        std::string rows;
        for (const auto& lesson : book.lessons) {
            int lessonTotal = 0;
            rows += "<tr data-lesson=\"" + escapeHtml(lesson.level + "/" + lesson.sublevel) +
                    "\"><td>" + escapeHtml(lesson.title) + "</td>";
            // The same sum as classTable: the best of stages 1 to 3, a missing stage counting 0.
            for (int stage = 1; stage <= 3; ++stage) {
                const auto it = stars.find({lesson.level, lesson.sublevel, stage});
                const int best = it == stars.end() ? 0 : it->second.best;
                lessonTotal += best;
                rows += "<td class=\"n\">" + std::to_string(best) + "</td>";
            }
            rows += "<td class=\"n lesson-stars\">" + std::to_string(lessonTotal) + "</td></tr>\n";
            bookTotal += lessonTotal;
        }
        total += bookTotal;
        books += "<h2>" + escapeHtml(book.title) + " · <span class=\"book-stars\">" +
                 std::to_string(bookTotal) + "</span> 星</h2>\n";
        books +=
            "<table>\n<tr><th>课程</th><th>抄写</th><th>默写</th><th>填空</th><th>星数</th></"
            "tr>\n" +
            rows + "</table>\n";
    }
    page += "<p>总星数：<strong id=\"total-stars\">" + std::to_string(total) + "</strong></p>\n";
    page += "<p id=\"last-sync\">" +
            (account.lastSyncAt
                 ? "最近同步：" + utcMinute(*account.lastSyncAt)
                 : std::string("还没有同步过。在 Praxilune 里保存 API key 后，进度会自动同步。")) +
            "</p>\n";
    page += books;
    page += kTail;
    return page;
}

std::string adminPage(const Account& admin, std::string_view csrf,
                      const std::vector<Account>& accounts, std::string_view message,
                      const std::vector<std::string>& problems) {
    std::string page = head("管理");
    page += nav(admin, csrf);
    page += "<h1>管理</h1>\n" + messageBlock(message);
    // Problems from readNames are listed in full, with a note that none of the file's accounts
    // were made.
    if (!problems.empty()) {
        page += "<ul class=\"message\" id=\"problems\" role=\"alert\">\n";
        for (const auto& problem : problems) {
            page += "<li>" + escapeHtml(problem) + "</li>\n";
        }
        page += "</ul>\n<p>文件里的账户一个也没有创建。请改正后再上传。</p>\n";
    }
    page +=
        "<h2>为班级创建账户</h2>\n<form method=\"post\" action=\"/admin/accounts\" "
        "enctype=\"multipart/form-data\">\n" +
        hidden(csrf);
    page +=
        "<label for=\"class\">班级</label>\n<input type=\"text\" id=\"class\" name=\"class\" "
        "required maxlength=\"64\">\n";
    page +=
        "<label for=\"names\">用户名 CSV 文件（每行第一格一个用户名）</label>\n<input "
        "type=\"file\" id=\"names\" name=\"names\" accept=\".csv,text/csv\" required>\n";
    page += "<p><button type=\"submit\">创建账户</button></p>\n</form>\n";
    page +=
        "<p class=\"note\">会下载一个 CSV 文件，列出每个账户的初始密码。密码只在这时出现一次，"
        "请保存好并发给学生。</p>\n";

    page += "<h2>班级</h2>\n<ul id=\"classes\">\n";
    for (const auto& name : roster::classNames(accounts)) {
        // The class name is percent-encoded for the query and escaped for the link text.
        page += "<li><a href=\"/admin/class?name=" + percentEncode(name) + "\">" +
                escapeHtml(name) + "</a></li>\n";
    }
    // The link with no name leads to the table of all learners.
    page += "<li><a href=\"/admin/class\">全部学生</a></li>\n</ul>\n";

    page +=
        "<h2>账户</h2>\n<table id=\"accounts\">\n<tr><th>用户名</th><th>班级</th><th>创建时间</"
        "th><th>最近同步</th><th></th></tr>\n";
    for (const auto& account : accounts) {
        page += "<tr data-account=\"" + escapeHtml(account.name) + "\"><td>" +
                escapeHtml(account.name) + (account.admin ? "（管理员）" : "") + "</td><td>" +
                escapeHtml(account.className) + "</td><td>" + utcMinute(account.createdAt) +
                "</td><td>" + (account.lastSyncAt ? utcMinute(*account.lastSyncAt) : "从未同步") +
                "</td><td>";
        // Administrators get no disable form.
        if (!account.admin) {
            page += std::string("<form class=\"") + (account.disabled ? "enable" : "disable") +
                    "\" method=\"post\" action=\"/admin/accounts/disable\" data-name=\"" +
                    escapeHtml(account.name) + "\">" + hidden(csrf) +
                    "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(account.id) +
                    "\"><input type=\"hidden\" name=\"disabled\" value=\"" +
                    (account.disabled ? "0" : "1") + "\">" +
                    (account.disabled ? "<span class=\"note\">已停用</span> " : "") +
                    "<button type=\"submit\">" + (account.disabled ? "启用" : "停用") +
                    "</button></form>";
        }
        page += "</td></tr>\n";
    }
    page += "</table>\n";
    page += "<p class=\"note\">停用后，这个账户立即无法登录，它的 API key 也立即无法同步。</p>\n";
    page += kTail;
    return page;
}

std::string classPage(const Account& admin, std::string_view csrf, std::string_view className,
                      const roster::ClassTable& table) {
    const std::string title = className.empty() ? "全部学生" : "班级 " + std::string(className);
    std::string page = head(title);
    page += nav(admin, csrf);
    page += "<h1>" + escapeHtml(title) + "</h1>\n";
    page += "<p><a href=\"/admin\">返回管理</a> · <a id=\"csv\" href=\"/admin/class.csv" +
            (className.empty() ? std::string() : "?name=" + percentEncode(className)) +
            "\">导出 CSV</a></p>\n";
    // With no rows the table is skipped and the page ends at once, tail included.
    if (table.rows.empty()) {
        page += "<p class=\"note\">这个班级还没有学生。</p>\n" + std::string(kTail);
        return page;
    }
    page += "<table id=\"class-table\">\n<tr><th>学生</th>";
    for (const auto& lesson : table.lessons) {
        // The heading shows the lesson title, with its book title as the hover text.
        page += "<th title=\"" + escapeHtml(lesson.bookTitle) + "\">" + escapeHtml(lesson.title) +
                "</th>";
    }
    page += "<th>总星数</th></tr>\n";
    for (const auto& row : table.rows) {
        page += "<tr data-learner=\"" + escapeHtml(row.account.name) + "\"><td>" +
                escapeHtml(row.account.name) +
                (row.account.disabled ? " <span class=\"note\">已停用</span>" : "") + "</td>";
        // One cell per lesson, in the order of the header cells above.
        for (int stars : row.stars) {
            page += "<td class=\"n\">" + std::to_string(stars) + "</td>";
        }
        page += "<td class=\"n total\">" + std::to_string(row.total) + "</td></tr>\n";
    }
    page += "</table>\n";
    page += "<p class=\"note\">每格是这一课三个阶段（抄写、默写、填空）最好成绩的星数之和。</p>\n";
    page += kTail;
    return page;
}

// Keeps letters, digits and - _ . ~ and writes every other byte as % and two uppercase hex digits:
// a space becomes %20, and a three-byte UTF-8 character becomes three such triplets.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits, then the low four bits, each pick a digit from kHex.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A bare page without nav, with a link back to "/".
std::string messagePage(std::string_view title, std::string_view message) {
    std::string page = head(title);
    page += "<h1>" + escapeHtml(title) + "</h1>\n" + messageBlock(message);
    page += "<p><a href=\"/\">返回</a></p>\n";
    page += kTail;
    return page;
}

}  // namespace praxilune::server::pages
