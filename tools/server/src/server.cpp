/*
 * Runs the HTTP or HTTPS server: the learning API for the app, the sign-up, sign-in, progress and
 * API key pages, the administrator's pages, and health and metrics endpoints. Server::State holds
 * everything the handlers share: configuration, storage, clock, the current content library,
 * accounts, metrics and the httplib server, whose routes and handlers the Server constructor
 * registers. Pages find their user through a session cookie whose SHA-256 is looked up in storage,
 * and each posted form must repeat a token: the session's stored one when signed in, the form
 * cookie's value when signed out. bind has to come before run, which blocks until another thread's
 * stop ends it; reloadContent swaps the content library while requests keep the one they took.
 */
#include "praxilune/server/server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "class_roster.hpp"
#include "metrics.hpp"
#include "pages.hpp"
#include "praxilune/devservice/api_keys.hpp"
#include "praxilune/devservice/dev_service.hpp"
#include "praxilune/devservice/learning_api.hpp"
#include "praxilune/server/accounts.hpp"
#include "praxilune/server/secrets.hpp"

namespace praxilune::server {
namespace {

using devservice::sendError;

// Sixteen requests can be handled at once; since secrets.cpp allows four Argon2id runs at a time,
// sign-ins beyond four wait on its semaphore inside these threads.
constexpr int kWorkerThreads = 16;
constexpr time_t kKeepAliveSeconds = 5;
// Holds the signed-in session's token; the browser gets the token, storage only its SHA-256.
constexpr const char* kSessionCookie = "px_session";
// Holds the random token that the signed-out forms must repeat.
constexpr const char* kFormCookie = "px_form";
// 32 random bytes become 43 base64url characters, well inside the 128 that isTokenText accepts.
constexpr std::size_t kTokenBytes = 32;

// The texts shown to users as a page's message; the limits they quote have to agree with the
// checks that choose them.
constexpr std::string_view kTextExpiredForm = "页面已过期，请返回刷新后再试一次。";
constexpr std::string_view kTextBadName = "用户名需为 3–32 个英文字母、数字或 _ - . 。";
constexpr std::string_view kTextBadPassword = "密码需为 8–128 个字符。";
constexpr std::string_view kTextNameTaken = "这个用户名已被使用，请换一个。";
constexpr std::string_view kTextWrongSignIn = "用户名或密码不正确。";
constexpr std::string_view kTextThrottled = "登录尝试次数过多，请 15 分钟后再试。";
constexpr std::string_view kTextSignUpThrottled = "注册尝试次数过多，请 15 分钟后再试。";
constexpr std::string_view kTextDisabled = "这个账户已被停用，请联系管理员。";
constexpr std::string_view kTextBadKeyName = "请给 API key 起一个名字（最多 64 个字节）。";
constexpr std::string_view kTextUnknownKey = "找不到这个 API key，它可能已被撤销。";
constexpr std::string_view kTextSignupClosed = "这个服务器不开放注册，请向管理员索取账户。";
constexpr std::string_view kTextAdminOnly = "只有管理员可以打开这个页面。";
constexpr std::string_view kTextBadClassName = "请填写班级名称（最多 64 个字节）。";
constexpr std::string_view kTextUnknownAccount = "找不到这个账户，或者不能停用管理员账户。";
constexpr std::string_view kTextDatabaseUnavailable = "服务器暂时无法读写数据，请稍后再试。";

// The app's API answers a database that cannot serve with 503 and this
// error: the app keeps its uploads queued and tries again later.
constexpr std::string_view kErrorDatabaseUnavailable =
    "the database is unavailable for now; try again later";
// What a client is told to wait before trying again, in seconds.
constexpr int kRetryAfterSeconds = 30;

// Pages are built only from our own markup and escaped values; the policy
// still forbids everything they do not need, inline script above all.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Splits the Cookie header on ';', drops leading spaces and returns the value of the first part
// whose name matches exactly: for "a=1; px_session=xyz" and "px_session" it gives "xyz". No such
// cookie, or no Cookie header, gives an empty string.
std::string cookieValue(const httplib::Request& req, std::string_view name) {
    const auto header = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < header.size()) {
        auto end = header.find(';', at);
        if (end == std::string::npos) {
            end = header.size();
        }
        auto part = std::string_view(header).substr(at, end - at);
        while (!part.empty() && part.front() == ' ') {
            part.remove_prefix(1);
        }
        const auto equals = part.find('=');
        if (equals != std::string_view::npos && part.substr(0, equals) == name) {
            return std::string(part.substr(equals + 1));
        }
        // Steps past the ';'; after the last part this goes beyond the end and ends the loop.
        at = end + 1;
    }
    return {};
}

// Tokens we issue are base64url; anything else in a cookie is not ours.
bool isTokenText(std::string_view text) {
    // An empty value is what a missing cookie gives, so it reads as no token; the 128 cap bounds
    // what gets hashed or compared.
    if (text.empty() || text.size() > 128) {
        return false;
    }
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Every HTML page goes out through here, so each carries the same policy, no-store and framing
// headers.
void sendPage(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Security-Policy", kPagePolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    // same-origin, not no-referrer: under no-referrer the browser sends the
    // forms' Origin as "null", and the origin check would refuse them.
    res.set_header("Referrer-Policy", "same-origin");
    res.set_content(html, "text/html; charset=utf-8");
}

// 303 makes the browser follow with a GET, so reloading the next page does not send the form
// again.
void redirect(httplib::Response& res, const std::string& to) {
    res.status = 303;
    res.set_header("Location", to);
    res.set_header("Cache-Control", "no-store");
}

// Plain HTTP, or HTTPS when a certificate is configured: TLS 1.2 at least,
// the chain and key read at start. Throws std::runtime_error with one line.
std::unique_ptr<httplib::Server> makeHttpServer(const ServerConfig& config) {
    // With a certificate the key path is dereferenced too, so the configuration has to give both.
    if (!config.tlsCertificate) {
        return std::make_unique<httplib::Server>();
    }
    const auto certificate = config.tlsCertificate->string();
    const auto key = config.tlsKey->string();
    std::string problem;
    // The callback runs while the SSLServer is being built and writes `problem` by reference, so
    // the message is ready when is_valid is checked below.
    auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
        SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(&context, certificate.c_str()) != 1) {
            problem = "cannot read the TLS certificate " + certificate;
        } else if (SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            // OpenSSL checks here that the key is the certificate's.
            problem =
                "cannot use the TLS key " + key + " (unreadable, or not the certificate's key)";
        } else if (SSL_CTX_check_private_key(&context) != 1) {
            problem = "the TLS key " + key + " is not the certificate's key";
        }
        // Empties OpenSSL's error queue for this thread, so a failure here is not reported later
        // by an unrelated TLS call.
        ERR_clear_error();
        // Returning false makes the server invalid, which the check below turns into an exception.
        return problem.empty();
    });
    if (!server->is_valid()) {
        throw std::runtime_error(problem.empty() ? "cannot set up TLS" : problem);
    }
    return server;
}

// When the request this thread is handling was routed; none for a request
// refused while it was being read.
thread_local std::optional<std::chrono::steady_clock::time_point> routedAt;

}  // namespace

// Members are initialised in declaration order, not in the order of this list: content,
// metricsToken and httpServer read the member config already copied, and server binds to
// httpServer declared before it, so reordering the members would break these. A failing content
// load, token file or TLS setup throws out of the Server constructor.
struct Server::State {
    State(const ServerConfig& c, Storage& s, const Clock& cl)
        : config(c),
          storage(s),
          clock(cl),
          content(loadContent(config)),
          accounts(storage, clock, std::string(devservice::kDefaultKeyPrefix)),
          progress(*this),
          startedAtMs(clock.nowMs()),
          metricsToken(config.metricsTokenFile ? readMetricsToken(*config.metricsTokenFile)
                                               : std::string()),
          httpServer(makeHttpServer(config)),
          server(*httpServer) {}

    // The learning API's accounts are "<account id>/<key id>": the progress
    // belongs to the account, the sync is also the key's last use.
    class Progress final : public devservice::ProgressBackend {
      public:
        explicit Progress(State& state) : state_(state) {}
        // Only a Recorded outcome counts as an accepted upload; any other outcome is handed back
        // to the API uncounted.
        RecordOutcome record(std::string_view account, const ProgressEvent& event) override {
            const auto outcome =
                state_.storage.recordProgress(accountOf(account), event, state_.clock.nowMs());
            if (outcome == RecordOutcome::Recorded) {
                state_.metrics.uploadAccepted();
            }
            return outcome;
        }
        AccountStars starsOf(std::string_view account) const override {
            return state_.storage.starsOf(accountOf(account));
        }
        // For "12/7" the key id 7 (after the slash) and the account id 12 (before it) are passed,
        // with the time of this sync.
        void synced(std::string_view account) override {
            const auto slash = account.find('/');
            state_.storage.markSync(std::stoll(std::string(account.substr(slash + 1))),
                                    accountOf(account), state_.clock.nowMs());
        }

      private:
        // "12/7" gives 12; with no slash find gives npos and the whole text is parsed. std::stoll
        // throws on text that does not start with a number, but authenticateKey always builds
        // "id/id".
        static std::int64_t accountOf(std::string_view account) {
            return std::stoll(std::string(account.substr(0, account.find('/'))));
        }
        State& state_;
    };

    // A copy, so the caller's configuration need not outlive the server.
    ServerConfig config;
    // Storage and clock are references: both have to outlive the Server.
    Storage& storage;
    const Clock& clock;
    // Swapped whole by a reload; a request keeps the one it took.
    mutable std::mutex contentMutex;
    std::shared_ptr<const devservice::ContentLibrary> content;

    // Static and free of shared state, so reloadContent can build a whole new library beside the
    // current one; a library that cannot be loaded throws.
    static std::shared_ptr<const devservice::ContentLibrary> loadContent(
        const ServerConfig& config) {
        return std::make_shared<const devservice::ContentLibrary>(
            config.library ? devservice::ContentLibrary::load(config.content, *config.library)
                           : devservice::ContentLibrary::load(config.content));
    }
    // Returns a copy of the pointer taken under the lock: the library it points at stays alive for
    // the caller even after a reload swaps in another.
    std::shared_ptr<const devservice::ContentLibrary> currentContent() const {
        std::lock_guard lock(contentMutex);
        return content;
    }
    Accounts accounts;
    Progress progress;
    Metrics metrics;
    std::int64_t startedAtMs;
    std::string metricsToken;  // empty: /metrics is not served
    std::unique_ptr<httplib::Server> httpServer;
    // Either the plain or the TLS server, used the same way by every route.
    httplib::Server& server;

    // The token is a secret like a key: long enough not to be guessed, and
    // read from a file (a command line is visible to every user).
    static std::string readMetricsToken(const std::filesystem::path& file) {
        // Only the first line is read; anything after it is ignored.
        std::ifstream in(file);
        std::string token;
        if (!in || !std::getline(in, token)) {
            throw std::runtime_error("metrics token file " + file.string() + ": cannot be read");
        }
        // Trailing carriage returns and spaces are cut, so a file saved with CRLF line ends still
        // works: "abcdefghijklmnop\r" gives a 16-character token.
        while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) {
            token.pop_back();
        }
        // Every character must be visible ASCII; a leading space or a tab fails here rather than
        // being trimmed.
        const bool printable =
            std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
        if (token.size() < 16 || token.size() > 256 || !printable) {
            throw std::runtime_error("metrics token file " + file.string() +
                                     ": the first line must be a token of 16 to 256 printable "
                                     "characters without spaces");
        }
        return token;
    }

    // Guards stopRequested and running, which run and stop use to hand over shutdown; runChanged
    // is signalled when run returns.
    std::mutex runMutex;
    std::condition_variable runChanged;
    bool stopRequested = false;
    bool running = false;

    // Whether the request reached the client's end over HTTPS: always with
    // our own TLS; behind a proxy, only a trusted one can say so.
    bool secure(const httplib::Request& req) const {
        return config.tlsCertificate ||
               (config.trustProxy && req.get_header_value("X-Forwarded-Proto") == "https");
    }

    // The client's address: the proxy's last hop when it is trusted.
    std::string address(const httplib::Request& req) const {
        // The last entry of X-Forwarded-For is the one the trusted proxy added; earlier ones come
        // from the client. For "a, b" this gives "b", at most 64 characters; an entry of only
        // spaces falls back to the connection's address.
        if (config.trustProxy && req.has_header("X-Forwarded-For")) {
            auto forwarded = req.get_header_value("X-Forwarded-For");
            const auto comma = forwarded.rfind(',');
            auto last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
            const auto first = last.find_first_not_of(' ');
            return first == std::string::npos ? req.remote_addr : last.substr(first, 64);
        }
        return req.remote_addr;
    }

    // HttpOnly keeps the cookie from scripts and SameSite=Lax keeps it off cross-site posts;
    // Max-Age 0, as sign-out uses, makes the browser drop it.
    std::string cookie(const httplib::Request& req, const char* name, const std::string& value,
                       std::int64_t maxAgeSeconds) const {
        std::string text =
            std::string(name) + "=" + value +
            "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(maxAgeSeconds);
        if (secure(req)) {
            text += "; Secure";
        }
        return text;
    }

    // The token's digest is kept so sign-out can remove exactly this session without hashing
    // again.
    struct SignedIn {
        Account account;
        std::string csrf;
        std::string tokenDigest;
    };

    // A malformed cookie is refused before any hashing or storage lookup; storage is searched by
    // the token's SHA-256 hex, never by the token itself.
    std::optional<SignedIn> session(const httplib::Request& req) const {
        const auto token = cookieValue(req, kSessionCookie);
        if (!isTokenText(token)) {
            return std::nullopt;
        }
        const auto digest = sha256Hex(token);
        const auto record = storage.sessionOf(digest, clock.nowMs());
        if (!record) {
            return std::nullopt;
        }
        auto account = storage.accountById(record->accountId);
        // A disabled account loses its pages at its next request, even with a live session cookie.
        if (!account || account->disabled) {
            return std::nullopt;
        }
        return SignedIn{std::move(*account), record->csrfToken, digest};
    }

    // Each session gets its own form token, stored with it; the cookie's Max-Age is the same
    // lifetime in seconds, so the cookie and the stored record expire together.
    void startSession(const httplib::Request& req, httplib::Response& res, std::int64_t accountId) {
        const auto token = randomToken(kTokenBytes);
        const auto now = clock.nowMs();
        storage.addSession(sha256Hex(token), accountId, randomToken(kTokenBytes), now,
                           now + kSessionLifetimeMs);
        res.set_header("Set-Cookie", cookie(req, kSessionCookie, token, kSessionLifetimeMs / 1000));
    }

    // A form posted from elsewhere is refused: the browser's Origin, when
    // sent, must be this server, and the form's token must match.
    bool sameOrigin(const httplib::Request& req) const {
        if (!req.has_header("Origin")) {
            return true;
        }
        const auto origin = req.get_header_value("Origin");
        const auto host = req.get_header_value("Host");
        return origin == "http://" + host || origin == "https://" + host;
    }

    // An empty expected token is refused, so a request without the form cookie cannot pass by
    // sending an empty csrf field too.
    bool formTokenValid(const httplib::Request& req, std::string_view expected) const {
        const auto sent = req.get_param_value("csrf");
        return sameOrigin(req) && !expected.empty() && equalInConstantTime(sent, expected);
    }

    // The token of the signed-out forms (sign-up, sign-in): a random value in
    // a cookie that the form must repeat, made when the page is shown.
    std::string formToken(const httplib::Request& req, httplib::Response& res) const {
        // An existing well-formed cookie is reused, so several open forms share one token; a new
        // one is made and set only when it is missing or malformed.
        auto token = cookieValue(req, kFormCookie);
        if (!isTokenText(token)) {
            token = randomToken(kTokenBytes);
            // The form cookie lasts a day; a form posted after that finds no cookie and gets the
            // expired-page answer.
            res.set_header("Set-Cookie", cookie(req, kFormCookie, token, 24 * 60 * 60));
        }
        return token;
    }

    // 403 with a page asking the user to reload, for any form whose token or origin does not
    // match.
    void refuseForm(httplib::Response& res) const {
        sendPage(res, 403, pages::messagePage("页面已过期", kTextExpiredForm));
    }

    std::optional<std::string> authenticateKey(const httplib::Request& req,
                                               httplib::Response& res) const {
        // When bearerKeyOf yields no key, nothing more is added to the response here.
        const auto key = devservice::bearerKeyOf(req, res);
        if (!key) {
            return std::nullopt;
        }
        const auto owner = accounts.ownerOfKey(*key);
        if (!owner) {
            devservice::rejectKey(res, devservice::kErrorUnknownKey);
            return std::nullopt;
        }
        // "accountId/keyId", the form that Progress parses back into its two numbers.
        return std::to_string(owner->accountId) + "/" + std::to_string(owner->keyId);
    }

    // The signed-in administrator; otherwise the answer is sent (sign-in
    // for no session, 403 for a learner) and nothing is returned.
    std::optional<SignedIn> administrator(const httplib::Request& req,
                                          httplib::Response& res) const {
        auto signedIn = session(req);
        if (!signedIn) {
            redirect(res, "/signin");
            return std::nullopt;
        }
        if (!signedIn->account.admin) {
            sendPage(res, 403, pages::messagePage("没有权限", kTextAdminOnly));
            return std::nullopt;
        }
        return signedIn;
    }

    // A form field, whether the form came URL-encoded or as multipart.
    static std::string formField(const httplib::Request& req, const char* name) {
        // A URL-encoded form puts its fields in params, a multipart one (the CSV upload) in files;
        // a field in neither gives an empty string.
        if (req.has_param(name)) {
            return req.get_param_value(name);
        }
        return req.has_file(name) ? req.get_file_value(name).content : std::string();
    }

    // The account list is read from storage on every call, so the page shows changes just made.
    void sendAdminPage(httplib::Response& res, const SignedIn& admin, int status,
                       std::string_view message, const std::vector<std::string>& problems) const {
        sendPage(
            res, status,
            pages::adminPage(admin.account, admin.csrf, storage.allAccounts(), message, problems));
    }

    void routePages();
    void routeKeyPage();
    void routeAdminPages();
};

void Server::State::routePages() {
    // For a load balancer or a monitor: whether this instance can serve,
    // which is whether its database answers. The reason goes to the log,
    // never to the body (it could name a host or a path).
    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        try {
            // storage.check throws when the database cannot answer; that is counted as a database
            // error and answered with 503.
            storage.check();
            res.set_content("ok\n", "text/plain");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "praxilune-server: health check: %s\n", e.what());
            metrics.databaseError();
            res.status = 503;
            res.set_content("database unavailable\n", "text/plain");
        }
    });
    // Totals only (docs/server.md), for a monitor that holds the token; a
    // reverse proxy on the same machine makes every client look local, so
    // the address cannot be what decides.
    server.Get("/metrics", [this](const httplib::Request& req, httplib::Response& res) {
        // Without a configured token the endpoint answers as if it did not exist.
        if (metricsToken.empty()) {
            sendError(res, 404, devservice::kErrorNotFound);
            return;
        }
        const auto sent = req.get_header_value("Authorization");
        // The seven characters of "Bearer " are skipped: "Bearer abc" compares "abc" with the
        // token.
        if (!sent.starts_with("Bearer ") ||
            !equalInConstantTime(std::string_view(sent).substr(7), metricsToken)) {
            res.set_header("WWW-Authenticate", "Bearer realm=\"metrics\"");
            sendError(res, 401, "the metrics token is missing or wrong");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // Milliseconds since the state was built, in seconds: 90500 ms gives 90.5.
        const double uptime = static_cast<double>(clock.nowMs() - startedAtMs) / 1000.0;
        res.set_content(metrics.text(uptime), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Served from this origin, which is what the pages' script-src 'self' allows; no Cache-Control
    // is set on it.
    server.Get("/assets/pages.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(std::string(pages::script()), "text/javascript; charset=utf-8");
    });
    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        redirect(res, session(req) ? "/progress" : "/signin");
    });

    // Closed sign-up is checked before the session, so even a signed-in user sees that it is
    // closed.
    server.Get("/signup", [this](const httplib::Request& req, httplib::Response& res) {
        if (!config.signupOpen) {
            sendPage(res, 403, pages::messagePage("注册已关闭", kTextSignupClosed));
            return;
        }
        if (session(req)) {
            redirect(res, "/settings/api-keys");
            return;
        }
        // formToken sets the form cookie on this same response, before sendPage adds the body.
        sendPage(res, 200, pages::signUpPage(formToken(req, res), "", ""));
    });
    // Checked again on the post, because a form can be posted without the page having been shown.
    server.Post("/signup", [this](const httplib::Request& req, httplib::Response& res) {
        if (!config.signupOpen) {
            sendPage(res, 403, pages::messagePage("注册已关闭", kTextSignupClosed));
            return;
        }
        // The form's csrf field has to equal the form cookie that came with it.
        if (!formTokenValid(req, cookieValue(req, kFormCookie))) {
            refuseForm(res);
            return;
        }
        const auto name = req.get_param_value("name");
        const auto password = req.get_param_value("password");
        std::int64_t id = 0;
        const auto result = accounts.signUpFrom(name, password, address(req), &id);
        // The name is shown again only when it is a valid user name, so invalid input is never put
        // back into the field.
        const auto again = [&](int status, std::string_view message) {
            sendPage(res, status,
                     pages::signUpPage(cookieValue(req, kFormCookie), message,
                                       isValidUserName(name) ? name : ""));
        };
        switch (result) {
            case SignUpResult::Created:
                // Logs the new account's id, not its name.
                std::fprintf(stderr, "praxilune-server: account %lld created\n",
                             static_cast<long long>(id));
                startSession(req, res, id);
                redirect(res, "/settings/api-keys");
                return;
            case SignUpResult::BadName:
                again(400, kTextBadName);
                return;
            case SignUpResult::BadPassword:
                again(400, kTextBadPassword);
                return;
            case SignUpResult::NameTaken:
                again(409, kTextNameTaken);
                return;
            case SignUpResult::Throttled:
                // The throttle window in seconds: a window of 900000 ms gives 900.
                res.set_header("Retry-After", std::to_string(kThrottleWindowMs / 1000));
                again(429, kTextSignUpThrottled);
                return;
        }
    });

    server.Get("/signin", [this](const httplib::Request& req, httplib::Response& res) {
        if (session(req)) {
            redirect(res, "/progress");
            return;
        }
        sendPage(res, 200, pages::signInPage(formToken(req, res), "", "", config.signupOpen));
    });
    // The password is passed straight from the request and kept in no variable here.
    server.Post("/signin", [this](const httplib::Request& req, httplib::Response& res) {
        if (!formTokenValid(req, cookieValue(req, kFormCookie))) {
            refuseForm(res);
            return;
        }
        const auto name = req.get_param_value("name");
        const auto outcome = accounts.signIn(name, req.get_param_value("password"), address(req));
        const auto again = [&](int status, std::string_view message) {
            sendPage(res, status,
                     pages::signInPage(cookieValue(req, kFormCookie), message,
                                       isValidUserName(name) ? name : "", config.signupOpen));
        };
        switch (outcome.result) {
            case SignInResult::SignedIn:
                startSession(req, res, outcome.accountId);
                redirect(res, "/progress");
                return;
            case SignInResult::Wrong:
                again(401, kTextWrongSignIn);
                return;
            case SignInResult::Throttled:
                res.set_header("Retry-After", std::to_string(kThrottleWindowMs / 1000));
                again(429, kTextThrottled);
                return;
            case SignInResult::Disabled:
                again(403, kTextDisabled);
                return;
        }
    });

    // Sign-out is a checked post, so a link or a form from another site cannot end the session.
    server.Post("/signout", [this](const httplib::Request& req, httplib::Response& res) {
        const auto signedIn = session(req);
        if (!signedIn) {
            redirect(res, "/signin");
            return;
        }
        if (!formTokenValid(req, signedIn->csrf)) {
            refuseForm(res);
            return;
        }
        // Removes the stored session and then has the browser drop its cookie.
        storage.removeSession(signedIn->tokenDigest);
        res.set_header("Set-Cookie", cookie(req, kSessionCookie, "", 0));
        redirect(res, "/signin");
    });

    server.Get("/progress", [this](const httplib::Request& req, httplib::Response& res) {
        const auto signedIn = session(req);
        if (!signedIn) {
            redirect(res, "/signin");
            return;
        }
        // The library returned by currentContent stays alive until this whole statement ends,
        // which covers building the page.
        sendPage(res, 200,
                 pages::progressPage(signedIn->account, signedIn->csrf, *currentContent(),
                                     storage.starsOf(signedIn->account.id)));
    });
}

void Server::State::routeKeyPage() {
    server.Get("/settings/api-keys", [this](const httplib::Request& req, httplib::Response& res) {
        const auto signedIn = session(req);
        if (!signedIn) {
            redirect(res, "/signin");
            return;
        }
        sendPage(res, 200,
                 pages::keyPage(signedIn->account, signedIn->csrf,
                                storage.keysOf(signedIn->account.id), std::nullopt, "", ""));
    });
    server.Post("/settings/api-keys", [this](const httplib::Request& req, httplib::Response& res) {
        const auto signedIn = session(req);
        if (!signedIn) {
            redirect(res, "/signin");
            return;
        }
        if (!formTokenValid(req, signedIn->csrf)) {
            refuseForm(res);
            return;
        }
        // Leading and trailing whitespace is cut: "  phone \n" becomes "phone"; a name of only
        // whitespace becomes empty and is refused.
        auto name = req.get_param_value("name");
        const auto first = name.find_first_not_of(" \t\r\n");
        name = first == std::string::npos
                   ? std::string()
                   : name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
        const auto& account = signedIn->account;
        // The limit counts bytes, not characters, so fewer Chinese characters fit than Latin ones.
        if (name.empty() || name.size() > kMaxKeyNameBytes) {
            sendPage(res, 400,
                     pages::keyPage(account, signedIn->csrf, storage.keysOf(account.id),
                                    std::nullopt, "", kTextBadKeyName));
            return;
        }
        auto key = accounts.createKey(account.id, name);
        // Answered with the page itself rather than a redirect: the new key is shown only in this
        // response.
        sendPage(res, 200,
                 pages::keyPage(account, signedIn->csrf, storage.keysOf(account.id), std::move(key),
                                name, ""));
    });
    server.Post("/settings/api-keys/revoke", [this](const httplib::Request& req,
                                                    httplib::Response& res) {
        const auto signedIn = session(req);
        if (!signedIn) {
            redirect(res, "/signin");
            return;
        }
        if (!formTokenValid(req, signedIn->csrf)) {
            refuseForm(res);
            return;
        }
        const auto idText = req.get_param_value("id");
        std::int64_t id = 0;
        // The whole field must be a number: "12x" stops before the "x", and an empty field parses
        // nothing, both answered 404.
        const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        const auto& account = signedIn->account;
        // Only a key of this account: another's id is "not found".
        if (idText.empty() || error != std::errc() || end != idText.data() + idText.size() ||
            !storage.revokeKey(account.id, id, clock.nowMs())) {
            sendPage(res, 404,
                     pages::keyPage(account, signedIn->csrf, storage.keysOf(account.id),
                                    std::nullopt, "", kTextUnknownKey));
            return;
        }
        // After a revoke the page is fetched again, so reloading it does not post the form twice.
        redirect(res, "/settings/api-keys");
    });
}

void Server::State::routeAdminPages() {
    server.Get("/admin", [this](const httplib::Request& req, httplib::Response& res) {
        // administrator has already sent the redirect or the 403 when it returns nothing.
        if (const auto admin = administrator(req, res)) {
            sendAdminPage(res, *admin, 200, "", {});
        }
    });

    // A class's accounts from a CSV of names; the answer is the CSV of their
    // first-time passwords, which exist nowhere else.
    server.Post("/admin/accounts", [this](const httplib::Request& req, httplib::Response& res) {
        const auto admin = administrator(req, res);
        if (!admin) {
            return;
        }
        // The form is multipart, so its token is read through formField; formTokenValid reads only
        // URL-encoded params.
        if (!sameOrigin(req) || !equalInConstantTime(formField(req, "csrf"), admin->csrf)) {
            refuseForm(res);
            return;
        }
        // The class name is trimmed the same way as a key name before its length is checked.
        std::string className = formField(req, "class");
        const auto first = className.find_first_not_of(" \t\r\n");
        className =
            first == std::string::npos
                ? std::string()
                : className.substr(first, className.find_last_not_of(" \t\r\n") - first + 1);
        if (className.empty() || className.size() > roster::kMaxClassNameBytes) {
            sendAdminPage(res, *admin, 400, kTextBadClassName, {});
            return;
        }
        // The whole file is checked first: any problem shows them all and no account is made.
        const auto read = roster::readNames(formField(req, "names"), storage);
        if (!read.problems.empty()) {
            sendAdminPage(res, *admin, 400, "", read.problems);
            return;
        }
        std::vector<roster::FirstPassword> made;
        for (const auto& name : read.names) {
            // Each password exists only in this response's CSV; nothing else shows it again.
            auto password = randomPassword(roster::kFirstPasswordLength);
            std::int64_t id = 0;
            // A name taken since the file was checked is left out of the answer.
            if (accounts.signUp(name, password, false, &id) == SignUpResult::Created) {
                storage.setClassName(id, className);
                made.push_back({name, std::move(password)});
            }
        }
        // Logs the administrator's id and the count, never the names or passwords.
        std::fprintf(stderr, "praxilune-server: account %lld made %zu accounts for a class\n",
                     static_cast<long long>(admin->account.id), made.size());
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        // attachment makes the browser save the CSV rather than show it.
        res.set_header("Content-Disposition", "attachment; filename=\"passwords.csv\"");
        res.set_content(roster::passwordsCsv(className, made), "text/csv; charset=utf-8");
    });

    server.Post("/admin/accounts/disable", [this](const httplib::Request& req,
                                                  httplib::Response& res) {
        const auto admin = administrator(req, res);
        if (!admin) {
            return;
        }
        if (!formTokenValid(req, admin->csrf)) {
            refuseForm(res);
            return;
        }
        const auto idText = req.get_param_value("id");
        const auto disabled = req.get_param_value("disabled");
        std::int64_t id = 0;
        // The account is looked up only when the whole id field is a number.
        const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        const auto target =
            (idText.empty() || error != std::errc() || end != idText.data() + idText.size())
                ? std::nullopt
                : storage.accountById(id);
        // Administrators are not disabled from here: the last one would lock
        // everybody out of these pages.
        if (!target || target->admin || (disabled != "0" && disabled != "1") ||
            !storage.setDisabled(id, disabled == "1")) {
            // Every refusal here gives the same 404 and message.
            sendAdminPage(res, *admin, 404, kTextUnknownAccount, {});
            return;
        }
        std::fprintf(stderr, "praxilune-server: account %lld %s account %lld\n",
                     static_cast<long long>(admin->account.id),
                     disabled == "1" ? "disabled" : "enabled", static_cast<long long>(id));
        redirect(res, "/admin");
    });

    server.Get("/admin/class", [this](const httplib::Request& req, httplib::Response& res) {
        if (const auto admin = administrator(req, res)) {
            // The name comes from the query and is passed to the table and page as it is.
            const auto name = req.get_param_value("name");
            sendPage(res, 200,
                     pages::classPage(admin->account, admin->csrf, name,
                                      roster::classTable(storage, *currentContent(), name)));
        }
    });
    server.Get("/admin/class.csv", [this](const httplib::Request& req, httplib::Response& res) {
        if (administrator(req, res)) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Content-Disposition", "attachment; filename=\"class.csv\"");
            // The same table as /admin/class, written as CSV for download.
            res.set_content(roster::classCsv(roster::classTable(storage, *currentContent(),
                                                                req.get_param_value("name"))),
                            "text/csv; charset=utf-8");
        }
    });
}

// Limits and the thread pool are set before any route, then the learning API and the pages are
// routed, then the handlers that apply to every request.
Server::Server(const ServerConfig& config, Storage& storage, const Clock& clock)
    : state_(std::make_unique<State>(config, storage, clock)) {
    auto& s = *state_;
    // httplib calls this when it starts listening; its pool runs the handlers on sixteen threads.
    s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    s.server.set_keep_alive_timeout(kKeepAliveSeconds);
    s.server.set_read_timeout(kReadTimeoutSeconds);
    s.server.set_write_timeout(kReadTimeoutSeconds);
    // Bodies longer than this are refused by httplib before any handler reads them.
    s.server.set_payload_max_length(kMaxBodyBytes);
    // The API gets a getter rather than a library, so each request takes whatever library is
    // current at that moment.
    devservice::routeLearningApi(
        s.server, [this] { return state_->currentContent(); }, s.progress,
        [this](const httplib::Request& req, httplib::Response& res) {
            return state_->authenticateKey(req, res);
        });
    s.routePages();
    s.routeKeyPage();
    s.routeAdminPages();
    s.server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // A handler that already wrote a body keeps it; an empty one gets an error body with
            // the same status, "not found" for 404.
            if (res.body.empty()) {
                sendError(res, res.status,
                          res.status == 404 ? devservice::kErrorNotFound : "request failed");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.server.set_exception_handler([this](const httplib::Request& req, httplib::Response& res,
                                          const std::exception_ptr& error) {
        std::string what = "unknown exception";
        bool unavailable = false;
        try {
            std::rethrow_exception(error);
        } catch (const DatabaseUnavailable& e) {
            what = e.what();
            unavailable = true;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        // The path only: a query or a body could hold something secret.
        std::fprintf(stderr, "praxilune-server: %s %s failed: %s\n", req.method.c_str(),
                     req.path.c_str(), what.c_str());
        // Any cookie a failed handler set is dropped, so a failed request never starts a session.
        res.headers.erase("Set-Cookie");
        if (!unavailable) {
            sendError(res, 500, devservice::kErrorInternal);
            return;
        }
        state_->metrics.databaseError();
        // The client may send it again later as it is (an upload is
        // recorded once by its event id).
        res.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
        // The app's API gets the error it understands; a browser gets a page.
        if (req.path.starts_with("/api/")) {
            sendError(res, 503, kErrorDatabaseUnavailable);
        } else {
            sendPage(res, 503, pages::messagePage("暂时无法使用", kTextDatabaseUnavailable));
        }
    });
    // One line per request: never a header, a query or a body, so never a
    // key, a password or a cookie.
    // A request is counted when its answer is ready, before it is sent, so
    // that a client who has the answer finds it counted. Its time runs from
    // its request line and headers read (routing) to then, on the worker
    // thread that does both.
    s.server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        // Unhandled lets routing go on to the real handler; this only notes the time on this
        // worker thread.
        routedAt = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        std::optional<std::chrono::nanoseconds> took;
        // No time was noted for a request refused while being read, so none is reported; resetting
        // it keeps it from leaking to the thread's next request.
        if (routedAt) {
            took = std::chrono::steady_clock::now() - *routedAt;
            routedAt.reset();
        }
        state_->metrics.request(routeClassOf(req.path), res.status, took);
    });
    // Uses address, so behind a trusted proxy the client's address is logged, not the proxy's.
    s.server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "praxilune-server: %s %s %s %d\n", state_->address(req).c_str(),
                     req.method.c_str(), req.path.c_str(), res.status);
    });
}

Server::~Server() = default;

// Has to run before run, which only listens on the socket bound here. Port 0 lets the system
// choose and returns the chosen port; any other port is returned as configured.
int Server::bind() {
    auto& s = *state_;
    const auto where = s.config.listen + ":" + std::to_string(s.config.port);
    if (s.config.port == 0) {
        const int bound = s.server.bind_to_any_port(s.config.listen);
        if (bound <= 0) {
            throw std::runtime_error("cannot listen on " + s.config.listen);
        }
        return bound;
    }
    if (!s.server.bind_to_port(s.config.listen, s.config.port)) {
        throw std::runtime_error("cannot listen on " + where);
    }
    return s.config.port;
}

// Blocks until stop ends the listening loop; if a stop came first it returns without listening.
void Server::run() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.runMutex);
        if (s.stopRequested) {
            return;
        }
        s.running = true;
    }
    // Blocks, serving requests, until the server is stopped.
    s.server.listen_after_bind();
    {
        std::lock_guard lock(s.runMutex);
        s.running = false;
    }
    // Wakes stop, which waits on running becoming false.
    s.runChanged.notify_all();
}

// Returns true once run has ended or when it was never running, false if it still runs at the
// deadline. closed is called once, after the first server.stop.
bool Server::stop(std::chrono::milliseconds grace, const std::function<void()>& closed) {
    auto& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::unique_lock lock(s.runMutex);
    s.stopRequested = true;
    // Asked again while it runs: a stop before the listening loop has begun
    // would otherwise be missed.
    bool told = false;
    while (s.running) {
        // Sent on every pass: run may set running before httplib's loop starts, and a stop sent
        // then would be missed, so repeating it every 20 ms catches the loop once it runs.
        s.server.stop();
        if (!told && closed) {
            closed();
        }
        told = true;
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Waiting releases runMutex, so run can take it to clear running.
        s.runChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return !s.running; });
    }
    return true;
}

std::shared_ptr<const devservice::ContentLibrary> Server::content() const {
    return state_->currentContent();
}

bool Server::reloadContent() {
    auto& s = *state_;
    try {
        // The new library is built without the lock, so requests keep being served from the old
        // one while it loads.
        auto fresh = State::loadContent(s.config);
        s.metrics.contentReload(true);
        std::fprintf(stderr,
                     "praxilune-server: content reloaded: %zu lessons, %zu sentences, %zu "
                     "recordings\n",
                     fresh->lessonCount(), fresh->sentenceCount(), fresh->recordingCount());
        // The lock is held only for the swap; requests already under way keep the library they
        // took.
        std::lock_guard lock(s.contentMutex);
        s.content = std::move(fresh);
        return true;
    } catch (const std::exception& e) {
        // A failed load leaves the current library in place and is counted as a failed reload.
        s.metrics.contentReload(false);
        std::fprintf(stderr, "praxilune-server: content not reloaded, the old one kept: %s\n",
                     e.what());
        return false;
    }
}

}  // namespace praxilune::server
