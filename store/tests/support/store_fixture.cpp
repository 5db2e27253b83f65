/*
 * Builds the store tests' surroundings: a temporary folder removed on destruction, a host whose
 * audio cache is files in a folder with switches that make key reads and deletions fail, an HTTP
 * server thread on loopback that records every request, a socket responder that sends fixed bytes,
 * and a StoreWorld wiring database, endpoint, store and client over one folder. StoreWorld's
 * members are built in declaration order, so dir exists before host and dbPath take paths under
 * it, and its parts are torn down in the reverse of the order they were made.
 */
#include "store_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace praxilune::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "praxilune-store-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the writable buffer of pattern
    // is passed and pattern then holds the created folder's path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails; the folder is
    // then left behind.
    fs::remove_all(path_, ec);
}

FolderHost::FolderHost(fs::path audioDir) : audioDir_(std::move(audioDir)) {}

std::optional<std::string> FolderHost::apiBase() {
    // The counter is atomic, so it is counted before and without the lock.
    ++apiBaseCalls_;
    std::lock_guard lock(mutex_);
    return base_;
}

std::optional<std::string> FolderHost::readApiKey() {
    std::lock_guard lock(mutex_);
    if (keyUnreadable_) {
        throw std::runtime_error("Permission denied (os error 13)");
    }
    return key_;
}

std::string FolderHost::writeAudioCache(const std::string& sentenceId, const Bytes& bytes) {
    for (char c : sentenceId) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) {
            throw std::runtime_error("invalid audio cache payload");
        }
    }
    // An empty payload is refused with the same text as a bad id.
    if (bytes.empty()) {
        throw std::runtime_error("invalid audio cache payload");
    }
    fs::create_directories(audioDir_);
    std::string name = sentenceId + ".mp3";
    // Writing to "<name>.tmp" and renaming afterwards means the final name only ever holds a
    // complete file; trunc discards what an earlier failed write left in the temporary file.
    fs::path tmp = audioDir_ / (name + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("write failed");
        }
    }
    fs::rename(tmp, audioDir_ / name);
    // The name is relative to audioDir, for example "aa-01-01.mp3", which readAudioCache and
    // deleteAudioCache accept.
    return name;
}

static void checkRelativePath(const std::string& path) {
    // Rejects empty paths, any separator and any "..", even inside a name such as "a..b"; a plain
    // file name like "x.mp3" passes.
    if (path.empty() || path.find('/') != std::string::npos ||
        path.find('\\') != std::string::npos || path.find("..") != std::string::npos) {
        throw std::runtime_error("invalid audio cache path");
    }
}

Bytes FolderHost::readAudioCache(const std::string& relativePath) {
    checkRelativePath(relativePath);
    std::ifstream in(audioDir_ / relativePath, std::ios::binary);
    if (!in) {
        throw std::runtime_error("No such file or directory (os error 2)");
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FolderHost::deleteAudioCache(const std::string& relativePath) {
    checkRelativePath(relativePath);
    {
        std::lock_guard lock(mutex_);
        // Only the flag is read under the lock; the filesystem work runs after it is released.
        if (deleteFails_) {
            throw std::runtime_error("Operation not permitted (os error 1)");
        }
    }
    std::error_code ec;
    // Removing a file that does not exist sets no error, so deleting an absent entry succeeds
    // quietly.
    fs::remove(audioDir_ / relativePath, ec);
    if (ec) {
        throw std::runtime_error(ec.message());
    }
}

void FolderHost::setApiBase(std::optional<std::string> base) {
    std::lock_guard lock(mutex_);
    base_ = std::move(base);
}

void FolderHost::setKey(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
}

void FolderHost::setKeyUnreadable(bool unreadable) {
    std::lock_guard lock(mutex_);
    keyUnreadable_ = unreadable;
}

void FolderHost::setDeleteFails(bool fails) {
    std::lock_guard lock(mutex_);
    deleteFails_ = fails;
}

TestServer::TestServer() {
    // Recorded before the handler runs, so a request is seen by the time its
    // client has the answer.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        // A request without an Authorization header is recorded with an empty authorization;
        // returning Unhandled lets routing go on to the registered handlers.
        seen_.push_back(SeenRequest{req.method, req.target, req.get_header_value("Authorization")});
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

TestServer::~TestServer() {
    stop();
}

void TestServer::start() {
    // Binding a port chosen by the system avoids clashes between tests; a failure is reported as a
    // port of -1 or less.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    // listen_after_bind blocks this thread until stop() ends the loop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already listens; wait only until stop() can reach the loop.
    while (!server_.is_running()) {
        std::this_thread::yield();
    }
}

void TestServer::stop() {
    // Without a running thread there is nothing to stop, so stopping twice, or destroying a server
    // that was never started or already stopped, does nothing.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::vector<SeenRequest> TestServer::requests() const {
    std::lock_guard lock(mutex_);
    // A copy is returned under the lock, so callers can inspect it while the server thread keeps
    // appending.
    return seen_;
}

std::size_t TestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

void TestServer::clearRequests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

RawHttpResponder::RawHttpResponder(std::string response) : response_(std::move(response)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so bind picks a free loopback port, which getsockname then reports.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            // Connections are served one after another on this single thread.
            int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) {
                return;  // the listening socket was shut down
            }
            ++connections_;
            // Read the request head, then answer and close.
            std::string head;
            char buffer[1024];
            // Reads only up to the blank line that ends the request head and stops early when the
            // peer closes or recv fails; any body is left unread.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                head.append(buffer, static_cast<std::size_t>(n));
            }
            ::send(fd, response_.data(), response_.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
}

// Shutting the listening socket down makes the blocked accept fail, so the thread returns and the
// join that follows can finish.
RawHttpResponder::~RawHttpResponder() {
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    thread_.join();
}

int closedLoopbackPort() {
    // Bind a port, learn its number and close it again: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string validKey(char fill) {
    // Six prefix characters plus 43 fill characters give 49 in all, for example validKey('b') is
    // "px_ak_" followed by 43 "b".
    return "px_ak_" + std::string(43, fill);
}

StoreWorld::StoreWorld(ServiceSettings settings)
    : host(dir.path() / "cache" / "audio"),
      loop(clock),
      dbPath(dir.path() / "config" / "praxilune.db") {
    // The order follows the references: the store takes the database and endpoint, and the client
    // takes the store and endpoint.
    db = std::make_unique<Database>(dbPath);
    service = std::make_unique<ServiceEndpoint>(host, std::move(settings));
    store = std::make_unique<LocalStore>(*db, *service, clock, loop);
    client = std::make_unique<ServiceClient>(*store, *service);
}

StoreWorld::~StoreWorld() {
    // Released in the reverse order of construction, so nothing outlives an object it refers to.
    client.reset();
    store.reset();
    service.reset();
    db.reset();
}

std::vector<std::vector<std::string>> StoreWorld::rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    db->select(sql, {}, [&](const SqlRow& row) {
        std::vector<std::string> cells;
        for (int i = 0; i < row.columnCount(); ++i) {
            // Null cells become the text "NULL" and every other cell is read as text.
            cells.push_back(row.isNull(i) ? "NULL" : row.text(i));
        }
        out.push_back(std::move(cells));
    });
    return out;
}

}  // namespace praxilune::testing
