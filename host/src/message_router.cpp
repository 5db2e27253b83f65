/*
 * Keeps a table of named message handlers and sends each incoming message to one of them,
 * answering through a Responder. Registration refuses a name already taken. Routing turns unknown
 * names, non-object arguments and thrown exceptions into failure replies.
 */
#include "praxilune/host/message_router.hpp"

#include <exception>
#include <stdexcept>

namespace praxilune {

// Copies of a Responder share one State, so whichever copy is called first delivers the reply and
// every later call is ignored.
Responder::Responder(std::function<void(Reply)> deliver)
    : state_(std::make_shared<State>(State{std::move(deliver), false})) {}

void Responder::operator()(Reply reply) const {
    if (state_->answered) {
        return;
    }
    state_->answered = true;
    // An empty deliver function still leaves the responder marked as answered.
    if (state_->deliver) {
        state_->deliver(std::move(reply));
    }
}

bool Responder::answered() const {
    return state_->answered;
}

std::string argumentsNotAnObjectText(std::string_view name) {
    return "invalid arguments for command \"" + std::string(name) + "\": expected an object";
}

void MessageRouter::add(std::string name, Handler handler, Options options) {
    if (handlers_.contains(name)) {
        throw std::logic_error("message registered twice: " + name);
    }
    handlers_.emplace(std::move(name), Entry{std::move(handler), options});
}

void MessageRouter::addSync(std::string name, SyncHandler handler, Options options) {
    add(
        std::move(name),
        [handler = std::move(handler)](const Json& args, const Responder& reply) {
            reply(handler(args));
        },
        options);
}

bool MessageRouter::has(std::string_view name) const {
    return handlers_.contains(name);
}

bool MessageRouter::hasSecretResult(std::string_view name) const {
    auto it = handlers_.find(name);
    return it != handlers_.end() && it->second.options.secretResult;
}

void MessageRouter::route(std::string_view name, const Json& args, const Responder& reply) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) {
        reply(Reply::failure(kUnknownMessagePrefix + std::string(name)));
        return;
    }
    // Static so the reference handed to the handler stays valid; null arguments are treated as an
    // empty object.
    static const Json kEmpty = Json::object();
    if (!args.is_null() && !args.is_object()) {
        reply(Reply::failure(argumentsNotAnObjectText(name)));
        return;
    }
    // If a handler replies and then throws, its first reply stands, because the responder ignores
    // the failure sent here.
    try {
        it->second.handler(args.is_null() ? kEmpty : args, reply);
    } catch (const std::exception& e) {
        reply(Reply::failure(e.what()));
    } catch (...) {
        reply(Reply::failure("command \"" + std::string(name) + "\" failed"));
    }
}

}  // namespace praxilune
