// What the controllers need of the app around them: host commands, page
// events out, host events in, the system's dialogs. The app implements it
// over the host's command table and the shell (RouterPageChannel, in
// panel_wiring.hpp). The controllers see only command and event names and
// JSON, the same terms the pages use, so they depend on none of the host's
// window, shortcut or dialog types.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace praxilune {

// What a listener hears after a window was shown (target: its label).
inline constexpr std::string_view kWindowShownEvent = "window-shown";

class PageChannel {
  public:
    // A host command's answer: its JSON result, or the failure text.
    struct HostReply {
        bool ok = false;
        nlohmann::json value;
        std::string error;
    };
    using ReplyHandler = std::function<void(const HostReply& reply)>;
    using EventListener =
        std::function<void(std::string_view name, const std::optional<std::string>& target,
                           const nlohmann::json& payload)>;
    using ListenerId = std::uint64_t;

    virtual ~PageChannel() = default;

    // Routes a host command; `done` gets the answer (the host's synchronous
    // commands answer before this returns).
    virtual void callHost(const std::string& name, const nlohmann::json& args,
                          ReplyHandler done) = 0;
    // Sends an event to the pages of one window.
    virtual void emitToPage(const std::string& name, const std::string& target,
                            const nlohmann::json& payload) = 0;
    // Sends an event to the pages of every window.
    virtual void emitToAll(const std::string& name, const nlohmann::json& payload) = 0;

    // The system's dialogs over a window (see Shell). Neither blocks: the
    // answer comes later, on the loop thread, exactly once.
    struct FileChoice {
        std::string window;
        std::string title;
        std::string filterName;
        std::vector<std::string> patterns;
        std::vector<std::string> mimeTypes;
        bool multiple = false;
    };
    struct Question {
        std::string window;
        std::string message;
        std::string acceptLabel;
        std::string cancelLabel;
    };
    // The chosen paths; empty when cancelled.
    virtual void chooseFiles(const FileChoice& choice,
                             std::function<void(std::vector<std::string>)> done) = 0;
    virtual void confirm(const Question& question, std::function<void(bool)> done) = 0;
    // The save dialog (it asks itself before replacing a file); the chosen
    // path, or nothing when cancelled.
    struct SaveChoice {
        std::string window;
        std::string title;
        std::string filterName;
        std::vector<std::string> patterns;
        std::vector<std::string> mimeTypes;
        std::string suggestedName;
    };
    virtual void chooseSaveFile(const SaveChoice& choice,
                                std::function<void(std::optional<std::string>)> done) = 0;
    // Hears every event the host sends to the pages, and "window-shown"
    // (target: the window's label) when a window is shown, which goes to no
    // page.
    virtual ListenerId addEventListener(EventListener listener) = 0;
    virtual void removeEventListener(ListenerId id) = 0;
    // Whether the window is on screen now; nothing when that is not known.
    virtual std::optional<bool> windowVisible(const std::string& /*label*/) const {
        return std::nullopt;
    }
};

}  // namespace praxilune
