/*
 * Converts between Wave values and the bytes of a RIFF WAVE file, and writes files so the target
 * name appears only once it is complete. riffBytes writes a 44-byte header for mono 16-bit PCM
 * followed by the samples in little-endian order. parseRiff accepts only that format but walks
 * past any chunks before the data. AtomicFile::open creates an unnamed or hidden temporary file
 * beside the target, and commit writes it, syncs it and renames it into place. discard, run by the
 * destructor and on every commit failure, closes and removes whatever is left.
 */
#include "praxilune/speak/wave.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace praxilune::speak {
namespace {

// Little-endian, low byte first: 0x1234 becomes 0x34 then 0x12.
void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void putU32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// Reads bytes at+3 down to at, so 01 00 00 00 gives 1; the caller must ensure all four bytes
// exist.
std::uint32_t getU32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::uint16_t getU16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

Failure systemFailure(const std::string& path, int error) {
    return fail(path + ": " + std::strerror(error));
}

constexpr const char* kNotPcm = "not a mono 16-bit PCM WAVE file";
constexpr const char* kTruncated = "truncated WAVE file";

}  // namespace

std::string riffBytes(const Wave& wave) {
    // Two bytes per sample: 16000 samples give 32000 data bytes.
    const auto dataBytes = static_cast<std::uint32_t>(wave.samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size excludes its own 8-byte header: 44 - 8 = 36, plus the data.
    putU32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    putU32(out, 16);
    putU16(out, 1);  // PCM
    putU16(out, 1);  // mono
    putU32(out, static_cast<std::uint32_t>(wave.sampleRate));
    // Byte rate is sample rate times the 2-byte block: 16000 Hz gives 32000 bytes per second.
    putU32(out, static_cast<std::uint32_t>(wave.sampleRate) * 2);
    putU16(out, 2);
    putU16(out, 16);
    out += "data";
    putU32(out, dataBytes);
    for (std::int16_t sample : wave.samples) {
        putU16(out, static_cast<std::uint16_t>(sample));
    }
    return out;
}

Result<Wave> parseRiff(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        return fail(kNotPcm);
    }
    Wave wave;
    bool haveFormat = false;
    std::size_t at = 12;
    // Continues while a whole 8-byte chunk header fits.
    while (at + 8 <= bytes.size()) {
        std::string_view id = bytes.substr(at, 4);
        std::uint32_t size = getU32(bytes, at + 4);
        at += 8;
        if (id == "data") {
            if (!haveFormat) {
                return fail(kNotPcm);
            }
            // A writer that could not seek back leaves the size unknown
            // (0 or all ones): the data then runs to the end of the file.
            std::size_t available = bytes.size() - at;
            // 0x7FFFFFFF is also taken as unknown.
            std::size_t length = size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFFFFFu
                                     ? available
                                     : static_cast<std::size_t>(size);
            if (length > available) {
                return fail(kTruncated);
            }
            // An odd trailing byte is dropped: 7 data bytes give 3 samples.
            wave.samples.resize(length / 2);
            for (std::size_t i = 0; i < wave.samples.size(); ++i) {
                wave.samples[i] = static_cast<std::int16_t>(getU16(bytes, at + 2 * i));
            }
            return wave;
        }
        // The data chunk is checked above, so this bound applies only to the other chunks.
        if (size > bytes.size() - at) {
            return fail(kTruncated);
        }
        if (id == "fmt ") {
            // Format 1 (PCM) at offset 0, one channel at offset 2 and 16 bits per sample at offset
            // 14 are required; the sample rate is read from offset 4.
            if (size < 16 || getU16(bytes, at) != 1 || getU16(bytes, at + 2) != 1 ||
                getU16(bytes, at + 14) != 16) {
                return fail(kNotPcm);
            }
            wave.sampleRate = static_cast<int>(getU32(bytes, at + 4));
            if (wave.sampleRate <= 0) {
                return fail(kNotPcm);
            }
            haveFormat = true;
        }
        // Chunks are padded to an even length: a 17-byte chunk advances 18.
        at += size + (size & 1);
    }
    // Reached when no data chunk was found.
    return fail(kTruncated);
}

AtomicFile::AtomicFile(std::string path, int fd, std::string temporaryName)
    : path_(std::move(path)), fd_(fd), temporaryName_(std::move(temporaryName)) {}

// The source is left with fd -1 and an empty name, so its destructor neither closes nor unlinks
// what this object now owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      temporaryName_(std::move(other.temporaryName_)) {
    other.temporaryName_.clear();
}

AtomicFile::~AtomicFile() {
    discard();
}

// Each part is reset after it is released, so discard can run any number of times.
void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
    }
}

Result<AtomicFile> AtomicFile::open(const std::string& path) {
    namespace fs = std::filesystem;
    struct stat target {};
    // A directory target is refused at once; a stat failure, such as a target that does not yet
    // exist, is not an error.
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        return systemFailure(path, EISDIR);
    }
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    // An unnamed file cannot be seen, and so cannot be left behind, by
    // anyone; it gets a name only when it is complete.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // An empty temporary name marks the unnamed case, which commit checks.
        return AtomicFile(path, fd, "");
    }
    // These errors mean unnamed files are unsupported here and the named fallback is tried; any
    // other error, such as a missing folder, is final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return systemFailure(path, errno);
    }
    // The file system has no unnamed files: a hidden name beside the target.
    std::string pattern =
        (folder / ("." + fs::path(path).filename().string() + ".XXXXXX")).string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return systemFailure(path, errno);
    }
    // mkostemp's 0600 would make the recording private; give it the
    // permissions a new file normally has.
    mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
    return AtomicFile(path, fd, pattern);
}

Status AtomicFile::commit(std::string_view bytes) {
    if (fd_ < 0) {
        return systemFailure(path_, EBADF);
    }
    std::size_t written = 0;
    // Repeats after partial writes and after writes a signal interrupted.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Failure failure = systemFailure(path_, errno);
            discard();
            return failure;
        }
        written += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the file gets its final name.
    if (::fsync(fd_) != 0) {
        Failure failure = systemFailure(path_, errno);
        discard();
        return failure;
    }
    if (temporaryName_.empty()) {
        // An unnamed file is linked under a fresh hidden name first: linkat
        // cannot replace an existing file, rename can.
        namespace fs = std::filesystem;
        fs::path folder = fs::path(path_).parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        std::random_device random;
        // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the open unnamed file a name.
        const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        // Up to 100 random names are tried; a taken name is skipped, any other error fails.
        for (int attempt = 0; attempt < 100 && temporaryName_.empty(); ++attempt) {
            std::string name = (folder / ("." + fs::path(path_).filename().string() + "." +
                                          std::to_string(random())))
                                   .string();
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporaryName_ = name;
            } else if (errno != EEXIST) {
                Failure failure = systemFailure(path_, errno);
                discard();
                return failure;
            }
        }
        if (temporaryName_.empty()) {
            Failure failure = systemFailure(path_, EEXIST);
            discard();
            return failure;
        }
    }
    // rename replaces an existing target in one step.
    if (::rename(temporaryName_.c_str(), path_.c_str()) != 0) {
        Failure failure = systemFailure(path_, errno);
        discard();
        return failure;
    }
    // Nothing is left for discard to unlink or close once the file has its final name.
    temporaryName_.clear();
    ::close(fd_);
    fd_ = -1;
    return Status::success();
}

}  // namespace praxilune::speak
