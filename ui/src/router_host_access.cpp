/*
 * Gives callers on any thread a blocking, typed way to run named host commands through the message
 * router. call() routes directly when it is already on the loop's thread, and otherwise posts the
 * routing to the loop and waits on a future. Either way it turns a failed reply into a
 * HostCommandError. The remaining methods are thin wrappers that name a command, shape its
 * arguments and check the JSON type of the answer.
 */
#include "praxilune/ui/router_host_access.hpp"

#include <future>
#include <memory>

namespace praxilune {

RouterHostAccess::RouterHostAccess(const MessageRouter& router, Loop& loop)
    : router_(router), loop_(loop), loopThread_(std::this_thread::get_id()) {}

// Only an answer delivered before route() returns is seen here; a handler that replies later
// leaves the optional empty, and the result is a failure naming the command.
Reply RouterHostAccess::routeHere(const std::string& name, const Json& args) {
    std::optional<Reply> answer;
    router_.route(name, args, Responder([&answer](Reply reply) { answer = std::move(reply); }));
    if (!answer) {
        return Reply::failure(kHostCommandDidNotAnswer + name);
    }
    return *answer;
}

Json RouterHostAccess::call(const std::string& name, const Json& args) {
    Reply reply;
    // On the loop's own thread the call must not post and wait, because the loop would block on a
    // future that only the loop itself could fulfil.
    if (std::this_thread::get_id() == loopThread_) {
        reply = routeHere(name, args);
    } else {
        auto promise = std::make_shared<std::promise<Reply>>();
        std::future<Reply> answer = promise->get_future();
        // name and args are captured by value because the task runs later on the loop thread while
        // this thread waits on answer.get().
        loop_.post([this, promise, name, args] { promise->set_value(routeHere(name, args)); });
        reply = answer.get();
    }
    if (!reply.isOk()) {
        throw HostCommandError(reply.error);
    }
    return *reply.ok;
}

// A null answer means the host has no value; any other non-string answer is an error naming the
// command.
std::optional<std::string> RouterHostAccess::optionalText(const std::string& name) {
    Json result = call(name, Json::object());
    if (result.is_null()) {
        return std::nullopt;
    }
    if (!result.is_string()) {
        throw HostCommandError(kHostCommandBadAnswer + name);
    }
    return result.get<std::string>();
}

std::optional<std::string> RouterHostAccess::apiBase() {
    std::optional<std::string> base = optionalText("get_api_base");
    // Every trailing slash is stripped, so "host/api//" becomes "host/api"; a base made only of
    // slashes becomes empty and is reported as absent below.
    while (base && !base->empty() && base->back() == '/') {
        base->pop_back();
    }
    if (base && base->empty()) {
        return std::nullopt;
    }
    return base;
}

std::optional<std::string> RouterHostAccess::readApiKey() {
    return optionalText("read_api_key");
}

// Recordings cross as one binary value each way: as a JSON array a byte
// costs a whole JSON value, and a recording of megabytes would cost
// gigabytes.
std::string RouterHostAccess::writeAudioCache(const std::string& sentenceId, const Bytes& bytes) {
    Json result =
        call("write_audio_cache", Json{{"sentenceId", sentenceId}, {"bytes", Json::binary(bytes)}});
    if (!result.is_string()) {
        throw HostCommandError(std::string(kHostCommandBadAnswer) + "write_audio_cache");
    }
    return result.get<std::string>();
}

Bytes RouterHostAccess::readAudioCache(const std::string& relativePath) {
    // "binary": true asks for the bytes as one binary value; an answer that comes back as a
    // numeric array is still accepted below.
    Json result = call("read_audio_cache", Json{{"relativePath", relativePath}, {"binary", true}});
    if (result.is_binary()) {
        // The binary value is moved out of the temporary result rather than copied.
        return std::move(static_cast<Bytes&>(result.get_binary()));
    }
    try {
        // Any conversion failure, such as a string answer or out-of-range numbers, becomes the
        // command's bad-answer error.
        return result.get<Bytes>();
    } catch (const Json::exception&) {
        throw HostCommandError(std::string(kHostCommandBadAnswer) + "read_audio_cache");
    }
}

void RouterHostAccess::deleteAudioCache(const std::string& relativePath) {
    call("delete_audio_cache", Json{{"relativePath", relativePath}});
}

}  // namespace praxilune
