// Sound as the speaking program handles it: 16-bit mono samples at one
// rate, the RIFF WAVE form it writes, and a file that appears whole or not
// at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/result.hpp"

namespace praxilune::speak {

struct Wave {
    int sampleRate = 0;
    std::vector<std::int16_t> samples;  // mono

    double seconds() const {
        return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
    }
};

// The canonical 44-byte-header PCM WAVE file of `wave` (little-endian).
std::string riffBytes(const Wave& wave);

// Reads a mono 16-bit PCM WAVE file's bytes (the chunks "fmt " and "data",
// others skipped). Fails with "not a mono 16-bit PCM WAVE file" for
// anything else, or with "truncated WAVE file".
Result<Wave> parseRiff(std::string_view bytes);

// A file written under a name only once it is complete. open() makes an
// unnamed file in the target's folder (or, where the file system has no
// unnamed files, a hidden temporary one there), so a folder that cannot be
// written to is found before any work is done; commit() gives it the
// target's name in one rename. Until then the target is untouched, and a
// file never committed leaves nothing behind (a hidden temporary file is
// removed when the object goes; only a process killed outright can leave
// one).
class AtomicFile {
  public:
    // Fails with "<path>: <the system's text>", for example a missing
    // folder, a folder without write permission, or a target that is a
    // folder ("Is a directory").
    static Result<AtomicFile> open(const std::string& path);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    // Writes all of `bytes`, syncs them, and names the file. Fails with
    // "<path>: <the system's text>"; nothing is left behind then.
    Status commit(std::string_view bytes);

  private:
    AtomicFile(std::string path, int fd, std::string temporaryName);
    void discard();

    std::string path_;
    int fd_ = -1;
    // Empty for an unnamed file.
    std::string temporaryName_;
};

}  // namespace praxilune::speak
