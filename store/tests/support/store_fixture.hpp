// Shared pieces of the store's tests and benchmarks: a temporary folder, a
// host over that folder, an HTTP server on loopback, and a store wired to
// all of them with a virtual clock and a manual loop.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/host_access.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/store/service_endpoint.hpp"

namespace praxilune::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A host whose audio store is a real folder, following the host's rules
// (sentence ids of letters, digits, "_" and "-"; relative paths without "/",
// "\" or ".."; written under a temporary name, then renamed).
class FolderHost final : public HostAccess {
  public:
    explicit FolderHost(std::filesystem::path audioDir);

    std::optional<std::string> apiBase() override;
    std::optional<std::string> readApiKey() override;
    std::string writeAudioCache(const std::string& sentenceId, const Bytes& bytes) override;
    Bytes readAudioCache(const std::string& relativePath) override;
    void deleteAudioCache(const std::string& relativePath) override;

    void setApiBase(std::optional<std::string> base);
    void setKey(std::optional<std::string> key);
    // Makes readApiKey throw (as an unreadable key file does) until cleared.
    void setKeyUnreadable(bool unreadable);
    // Makes deleteAudioCache throw.
    void setDeleteFails(bool fails);
    int apiBaseCalls() const { return apiBaseCalls_; }
    const std::filesystem::path& audioDir() const { return audioDir_; }

  private:
    std::filesystem::path audioDir_;
    mutable std::mutex mutex_;
    std::optional<std::string> base_;
    std::optional<std::string> key_;
    bool keyUnreadable_ = false;
    bool deleteFails_ = false;
    std::atomic<int> apiBaseCalls_{0};
};

// One request as the test server saw it.
struct SeenRequest {
    std::string method;
    std::string path;  // as sent, still percent-encoded
    std::string authorization;
};

// An HTTP server on 127.0.0.1 at a free port, running on its own thread.
// Handlers are registered before `start`; every request is recorded.
class TestServer {
  public:
    TestServer();
    ~TestServer();

    httplib::Server& server() { return server_; }
    void start();
    void stop();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    std::vector<SeenRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// Answers every connection on 127.0.0.1 with the same raw HTTP response
// text, for answers a regular server will not send (no content type).
class RawHttpResponder {
  public:
    explicit RawHttpResponder(std::string response);
    ~RawHttpResponder();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

  private:
    std::string response_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A port on loopback where nothing listens (connections are refused).
int closedLoopbackPort();

// A key of the right form: the prefix and 43 characters.
std::string validKey(char fill = 'A');

// Everything a store operation needs, over one temporary folder.
struct StoreWorld {
    explicit StoreWorld(ServiceSettings settings = {});
    ~StoreWorld();

    // Points the host's base URL at `base` (must come before the first request).
    void useService(const std::string& base) { host.setApiBase(base); }

    // Runs one query on a private connection (no migration) and gives the
    // rows as text, for checking what the store wrote.
    std::vector<std::vector<std::string>> rows(const std::string& sql);

    TempDir dir;
    FolderHost host;
    VirtualClock clock;
    ManualLoop loop;
    std::filesystem::path dbPath;
    std::unique_ptr<Database> db;
    std::unique_ptr<ServiceEndpoint> service;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<ServiceClient> client;
};

}  // namespace praxilune::testing
