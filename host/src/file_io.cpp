#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace praxilune::files {

std::string errorText(int error) {
    return std::system_category().message(error);
}

ReadOutcome readWholeFile(const std::filesystem::path& path) {
    ReadOutcome out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            out.error = errno;
            out.content.clear();
            break;
        }
    }
    ::close(fd);
    return out;
}

int writeWholeFile(const std::filesystem::path& path, std::string_view content, mode_t mode,
                   bool enforceMode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return errno;
    }
    if (enforceMode && ::fchmod(fd, mode) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace praxilune::files
