// praxilune-server's HTTP side: the learning API the app uses (the same
// routes as the development service, learning_api.hpp), authenticated by
// keys made on the server's own pages, and those pages: sign-up, sign-in and
// out, the key page and the learner's progress page.
//
//   GET  /healthz                        "ok"
//   GET  /signup, POST /signup           make an account (and sign in)
//   GET  /signin, POST /signin           sign in (throttled)
//   POST /signout                        sign out
//   GET  /settings/api-keys, POST /settings/api-keys   list keys, make one (shown once)
//   POST /settings/api-keys/revoke       revoke a key
//   GET  /progress                       the learner's stars and last sync
//   GET  /assets/pages.js                the pages' script
//   /api/v1/app/...                      the learning API (docs/devservice.md)
//
// Every form carries a CSRF token; sessions live in HttpOnly, SameSite=Lax
// cookies (Secure when the request came over HTTPS). docs/server.md.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "praxilune/base/clock.hpp"
#include "praxilune/devservice/content_library.hpp"
#include "praxilune/server/server_config.hpp"
#include "praxilune/server/storage.hpp"

namespace praxilune::server {

// Limits on what a client may send.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024;
inline constexpr int kReadTimeoutSeconds = 10;

class Server {
  public:
    // Loads the content. Throws std::runtime_error with one readable line.
    Server(const ServerConfig& config, Storage& storage, const Clock& clock);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the configured address and port; gives the bound port.
    int bind();
    void run();
    // Ends run(); safe from any thread. The listening socket is closed at
    // once; requests being read or handled are finished and answered, and
    // then their connections closed; a connection accepted but not yet
    // started is closed unread. Gives false when run() has not ended within
    // `grace` (a request stuck, a database that does not answer).
    // `closed` is called once the listening socket is closed.
    bool stop(std::chrono::milliseconds grace = std::chrono::hours(24),
              const std::function<void()>& closed = {});

    // The content requests are answered from now.
    std::shared_ptr<const devservice::ContentLibrary> content() const;
    // Reads the content folder (and the library) again and answers from it
    // from the next request on; content that cannot be loaded leaves the
    // current one in place. Says which on standard error; safe from any
    // thread.
    bool reloadContent();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace praxilune::server
