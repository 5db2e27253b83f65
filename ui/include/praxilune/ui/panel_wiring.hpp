// The panel's part of the app, wired once for every front end: the store
// over the host's command table, the panel controller, and its page
// messages on the router. The headless mode and the desktop start-up both
// build one after the host and its commands, on the loop thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/store/service_endpoint.hpp"
#include "praxilune/ui/audio_player.hpp"
#include "praxilune/ui/page_channel.hpp"
#include "praxilune/ui/panel_controller.hpp"
#include "praxilune/ui/router_host_access.hpp"
#include "praxilune/ui/shell_event_tap.hpp"

namespace praxilune {

inline constexpr const char* kDatabaseFileName = "praxilune.db";

// "praxilune.db" in the per-user configuration folder (created when absent).
Result<std::filesystem::path> panelDatabaseFile(const Host& host);

// The controllers' PageChannel over the host's command table and the shell.
class RouterPageChannel final : public PageChannel {
  public:
    RouterPageChannel(const MessageRouter& router, ShellEventTap& shell)
        : router_(router), shell_(shell) {}

    void callHost(const std::string& name, const nlohmann::json& args, ReplyHandler done) override;
    void emitToPage(const std::string& name, const std::string& target,
                    const nlohmann::json& payload) override;
    void emitToAll(const std::string& name, const nlohmann::json& payload) override;
    void chooseFiles(const FileChoice& choice,
                     std::function<void(std::vector<std::string>)> done) override;
    void confirm(const Question& question, std::function<void(bool)> done) override;
    void chooseSaveFile(const SaveChoice& choice,
                        std::function<void(std::optional<std::string>)> done) override;
    ListenerId addEventListener(EventListener listener) override;
    void removeEventListener(ListenerId id) override;
    std::optional<bool> windowVisible(const std::string& label) const override;

  private:
    const MessageRouter& router_;
    ShellEventTap& shell_;
};

// Adds the panel's messages to the router, answering each at once.
void registerPanelMessages(MessageRouter& router, PanelController& panel);

class PanelWiring {
  public:
    // `router` must already hold the host commands; the panel messages are
    // added to it. Everything passed in must outlive the wiring. The app
    // passes its built-in library's folder (defaultLibraryFolder); without
    // one the store offers no library.
    PanelWiring(MessageRouter& router, ShellEventTap& shell, Loop& loop, const Clock& clock,
                AudioPlayer& player, const std::filesystem::path& databaseFile, bool online = true,
                std::optional<std::filesystem::path> libraryFolder = std::nullopt);
    ~PanelWiring();

    PanelController& panel() { return *panel_; }
    LocalStore& store() { return store_; }
    ServiceClient& service() { return service_; }

  private:
    RouterHostAccess hostAccess_;
    RouterPageChannel channel_;
    // The store over the host: nothing is opened until the first operation.
    // The service settings are this build's (the host's default origin and
    // key prefix).
    Database database_;
    ServiceEndpoint endpoint_;
    // The built-in library beside the program, read at the first need, and
    // the process's library while the wiring lives.
    BuiltInLibrary library_;
    UseBuiltInLibrary useLibrary_;
    LocalStore store_;
    ServiceClient service_;
    std::unique_ptr<PanelController> panel_;
};

}  // namespace praxilune
