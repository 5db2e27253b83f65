// Named messages from the pages (host commands and, later, the controllers'
// own messages) and their answers.
//
// A message is a name and a JSON object of arguments; it is answered exactly
// once, with a JSON value or an error text. Handlers are registered by exact
// name. A handler may answer at once or keep its `Responder` and answer later
// (after background work or a timer), always on the loop thread.
//
// The desktop app routes the page bridge's calls here; the headless driver
// routes its "invoke" lines here.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/host/result.hpp"

namespace praxilune {

using Json = nlohmann::json;

// The answer to one message: `ok` holds the JSON result (JSON null for
// "nothing"); without it, `error` is the failure text.
struct Reply {
    std::optional<Json> ok;
    std::string error;

    static Reply value(Json result) { return Reply{std::move(result), {}}; }
    static Reply nothing() { return Reply{Json(nullptr), {}}; }
    static Reply failure(std::string text) { return Reply{std::nullopt, std::move(text)}; }
    bool isOk() const { return ok.has_value(); }
    bool operator==(const Reply&) const = default;
};

// A Reply from a host operation's Result or Status.
template <class T>
Reply replyFrom(const Result<T>& result) {
    return result ? Reply::value(Json(*result)) : Reply::failure(result.error());
}
inline Reply replyFrom(const Status& status) {
    return status ? Reply::nothing() : Reply::failure(status.error());
}

// Delivers the answer of one message. Copies share one state: the first call
// delivers, any later call is ignored, so a message is never answered twice.
class Responder {
  public:
    explicit Responder(std::function<void(Reply)> deliver);
    void operator()(Reply reply) const;
    bool answered() const;

  private:
    struct State {
        std::function<void(Reply)> deliver;
        bool answered = false;
    };
    std::shared_ptr<State> state_;
};

// Failure texts of the router itself.
inline constexpr const char* kUnknownMessagePrefix = "unknown command: ";
// "invalid arguments for command \"NAME\": expected an object"
std::string argumentsNotAnObjectText(std::string_view name);

// How a message's answer may be handled.
struct MessageOptions {
    // The result is a secret (the API key): transports that print replies
    // (the headless driver) must not show it.
    bool secretResult = false;
};

class MessageRouter {
  public:
    // Gets the arguments (always a JSON object) and answers through the
    // responder, now or later.
    using Handler = std::function<void(const Json& args, Responder reply)>;
    // Answers at once.
    using SyncHandler = std::function<Reply(const Json& args)>;

    using Options = MessageOptions;

    // Registers a handler; a name can be registered once (a second
    // registration throws std::logic_error: it is a wiring fault).
    void add(std::string name, Handler handler, Options options = {});
    void addSync(std::string name, SyncHandler handler, Options options = {});

    bool has(std::string_view name) const;
    bool hasSecretResult(std::string_view name) const;

    // Runs the handler registered under exactly `name`. Absent or null
    // arguments count as an empty object; any other non-object is answered
    // with `argumentsNotAnObjectText`. An unknown name is answered with
    // "unknown command: NAME". An exception thrown by a handler before it
    // answered becomes the error text of the answer.
    void route(std::string_view name, const Json& args, const Responder& reply) const;

  private:
    struct Entry {
        Handler handler;
        Options options;
    };
    std::map<std::string, Entry, std::less<>> handlers_;
};

}  // namespace praxilune
