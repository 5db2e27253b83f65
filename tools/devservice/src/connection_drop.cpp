/*
 * Finds one TCP connection of this process by its two ports and shuts it down, walking the
 * process's open descriptors under /proc/self/fd. portOf turns a socket address into a port, so
 * IPv4 and IPv6 sockets compare alike.
 */
#include "connection_drop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace praxilune::devservice {
namespace {

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    // Other families, such as Unix sockets, give -1 and so match no real port.
    return -1;
}

}  // namespace

bool dropConnection(int localPort, int remotePort) {
    std::error_code error;
    // If the folder cannot be listed, `error` is set and the loop runs zero times, giving false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        char* end = nullptr;
        const auto name = entry.path().filename().string();
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0') {
            continue;
        }
        struct stat info {};
        if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof(local);
        socklen_t peerLength = sizeof(peer);
        // getpeername fails on a listening or unconnected socket, so only connected sockets reach
        // the port test.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) !=
                0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) !=
                0) {
            continue;
        }
        // Only ports are compared, not addresses; the first descriptor whose two ports match is
        // the one shut down.
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            return shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
        }
    }
    return false;
}

}  // namespace praxilune::devservice
