// What the store needs of the host: the service base URL, the stored API key
// and the audio file store. The app implements it over the host command
// table; tests implement it over a temporary folder.
//
// Failures: every method throws an exception derived from std::exception
// whose `what()` is the host's own failure text. Methods may be called from
// any thread, so implementations must be thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace praxilune {

using Bytes = std::vector<std::uint8_t>;

class HostAccess {
  public:
    virtual ~HostAccess() = default;

    // The service base URL the host was told to use ("get_api_base"), already
    // without a trailing "/", or nothing when none was given.
    virtual std::optional<std::string> apiBase() = 0;

    // The stored API key exactly as stored ("read_api_key"), or nothing when
    // none is stored. Throws when the key cannot be read.
    virtual std::optional<std::string> readApiKey() = 0;

    // Stores the recording of `sentenceId` ("write_audio_cache") and returns
    // its path relative to the host's audio folder. Throws on refusal.
    virtual std::string writeAudioCache(const std::string& sentenceId, const Bytes& bytes) = 0;

    // The bytes of a stored recording ("read_audio_cache"). Throws when the
    // file is gone or the path is refused.
    virtual Bytes readAudioCache(const std::string& relativePath) = 0;

    // Removes a stored recording ("delete_audio_cache"); a file that does not
    // exist is not a failure.
    virtual void deleteAudioCache(const std::string& relativePath) = 0;
};

}  // namespace praxilune
