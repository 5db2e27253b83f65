#include "file_io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace praxilune::files {
namespace {

// Closes the descriptor when the scope ends, keeping errno as it was.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

int writeAll(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Twelve characters from the system's random source, for a name nobody can
// guess ahead of time.
std::string randomSuffix() {
    std::array<unsigned char, 6> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string suffix;
    for (unsigned char b : bytes) {
        suffix += kDigits[b >> 4];
        suffix += kDigits[b & 0xF];
    }
    return suffix;
}

}  // namespace

std::string errorText(int error) {
    if (error == kNotARegularFile) {
        return "not a regular file";
    }
    return std::system_category().message(error);
}

ReadOutcome readWholeFile(const std::filesystem::path& path, std::size_t limit) {
    ReadOutcome out;
    // Without O_NONBLOCK, opening a named pipe waits for a writer, forever.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        out.error = errno;
        return out;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        out.error = errno;
        return out;
    }
    if (S_ISDIR(info.st_mode)) {
        out.error = EISDIR;
        return out;
    }
    if (!S_ISREG(info.st_mode)) {
        out.error = kNotARegularFile;
        return out;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        out.error = EFBIG;
        return out;
    }
    // The file may grow while it is read: reading stops one byte past the
    // bound.
    out.content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const std::size_t room = limit + 1 - out.content.size();
        ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, room));
        if (n > 0) {
            out.content.append(buffer, static_cast<std::size_t>(n));
            if (out.content.size() > limit) {
                out.error = EFBIG;
                out.content.clear();
                return out;
            }
        } else if (n == 0) {
            return out;
        } else if (errno != EINTR) {
            out.error = errno;
            out.content.clear();
            return out;
        }
    }
}

int writeWholeFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
    if (file.fd < 0) {
        return errno;
    }
    if (int error = writeAll(file.fd, content); error != 0) {
        return error;
    }
    const int fd = std::exchange(file.fd, -1);
    return ::close(fd) != 0 ? errno : 0;
}

int replaceWholeFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    // O_EXCL refuses any name that exists, a link included, and O_NOFOLLOW
    // says so once more; a name already taken is tried again with another.
    std::filesystem::path temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        temporary = path;
        temporary += ".";
        temporary += randomSuffix();
        temporary += ".tmp";
        file.fd = ::open(temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (file.fd < 0 && errno != EEXIST) {
            return errno;
        }
    }
    if (file.fd < 0) {
        return EEXIST;
    }
    auto abandon = [&](int error) {
        ::unlink(temporary.c_str());
        return error;
    };
    // The file is created 0600 and only then given its mode, so it never
    // holds the content under wider permissions, whatever the umask.
    if (::fchmod(file.fd, mode) != 0) {
        return abandon(errno);
    }
    if (int error = writeAll(file.fd, content); error != 0) {
        return abandon(error);
    }
    // On disk before the rename, so a crash leaves the old file or the whole
    // new one, never an empty one.
    if (::fsync(file.fd) != 0) {
        return abandon(errno);
    }
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0) {
        return abandon(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return abandon(errno);
    }
    return 0;
}

}  // namespace praxilune::files
