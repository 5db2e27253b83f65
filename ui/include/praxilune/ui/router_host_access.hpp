// The store's view of the host, over the same command table the pages use:
// "get_api_base", "read_api_key", "write_audio_cache", "read_audio_cache"
// and "delete_audio_cache". All five answer at once (synchronous handlers).
//
// Threading: the host's handlers belong to the loop thread. Called on the
// loop thread (the headless mode and the tests run store work inline there)
// a command is routed directly; called from a worker thread it is posted to
// the loop and the worker waits for the answer. The loop thread never waits
// for a worker, so this cannot deadlock.
#pragma once

#include <stdexcept>
#include <string>
#include <thread>

#include "praxilune/base/loop.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/host_access.hpp"

namespace praxilune {

// Thrown with the host's failure text.
class HostCommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kHostCommandDidNotAnswer = "host command did not answer: ";
inline constexpr const char* kHostCommandBadAnswer = "host command gave an unexpected answer: ";

class RouterHostAccess final : public HostAccess {
  public:
    // Must be constructed on the loop thread.
    RouterHostAccess(const MessageRouter& router, Loop& loop);

    std::optional<std::string> apiBase() override;
    std::optional<std::string> readApiKey() override;
    std::string writeAudioCache(const std::string& sentenceId, const Bytes& bytes) override;
    Bytes readAudioCache(const std::string& relativePath) override;
    void deleteAudioCache(const std::string& relativePath) override;

  private:
    // The command's JSON result; throws HostCommandError with its failure.
    Json call(const std::string& name, const Json& args);
    Reply routeHere(const std::string& name, const Json& args);
    std::optional<std::string> optionalText(const std::string& name);

    const MessageRouter& router_;
    Loop& loop_;
    std::thread::id loopThread_;
};

}  // namespace praxilune
