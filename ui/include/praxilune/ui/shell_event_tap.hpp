// A Shell that passes every call to the real one and lets the controllers
// hear the events the host sends to the pages ("panel-hidden",
// "panel-size-changed", "courses-refreshed"). In this build the pages'
// controllers live in the app, so they learn of host events here, on the
// way out, rather than through a page's event subscription.
//
// The host is constructed over the tap; listeners are called on the loop
// thread after the inner shell took the event (whatever it answered).
// Listeners also hear "window-shown" (target: the label, payload null) after
// a window was shown: no page is sent that, but a controller whose work
// only matters while its window is on screen (a timer) needs to know when
// it is back.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/host/shell.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

class ShellEventTap final : public Shell {
  public:
    using Listener = std::function<void(
        std::string_view name, const std::optional<std::string>& target, const Json& payload)>;
    using ListenerId = std::uint64_t;

    explicit ShellEventTap(Shell& inner) : inner_(inner) {}

    // The listener hears every later event; remove it before it dies.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    Shell& inner() { return inner_; }

    // ---- Shell: every call goes to the inner shell.
    bool hasWindow(std::string_view label) const override { return inner_.hasWindow(label); }
    Status makeFloatingPanel(std::string_view label,
                             const FloatingPanelConfiguration& config) override {
        return inner_.makeFloatingPanel(label, config);
    }
    Status showWindow(std::string_view label) override;
    Status focusWindow(std::string_view label) override { return inner_.focusWindow(label); }
    Status unminimizeWindow(std::string_view label) override {
        return inner_.unminimizeWindow(label);
    }
    Status hideWindow(std::string_view label) override { return inner_.hideWindow(label); }
    Result<bool> isWindowVisible(std::string_view label) const override {
        return inner_.isWindowVisible(label);
    }
    Result<double> scaleFactor(std::string_view label) const override {
        return inner_.scaleFactor(label);
    }
    Result<PhysicalPosition> outerPosition(std::string_view label) const override {
        return inner_.outerPosition(label);
    }
    Result<PhysicalSize> outerSize(std::string_view label) const override {
        return inner_.outerSize(label);
    }
    Status setSize(std::string_view label, PhysicalSize size) override {
        return inner_.setSize(label, size);
    }
    Status setPosition(std::string_view label, PhysicalPosition position) override {
        return inner_.setPosition(label, position);
    }
    Result<std::optional<Monitor>> monitorOf(std::string_view label) const override {
        return inner_.monitorOf(label);
    }
    Result<std::optional<Monitor>> primaryMonitor() const override {
        return inner_.primaryMonitor();
    }
    Status emitEvent(std::string_view name, const std::optional<std::string>& target,
                     const Json& payload) override;
    void setHotKeyHandler(HotKeyHandler handler) override {
        inner_.setHotKeyHandler(std::move(handler));
    }
    Status registerHotKey(const HotKey& key) override { return inner_.registerHotKey(key); }
    Status unregisterAllHotKeys() override { return inner_.unregisterAllHotKeys(); }
    bool hasDefaultWindowIcon() const override { return inner_.hasDefaultWindowIcon(); }
    Status createStatusItem(const StatusItemSpec& spec, MenuHandler onMenu,
                            TrayIconHandler onIcon) override {
        return inner_.createStatusItem(spec, std::move(onMenu), std::move(onIcon));
    }
    void setCloseRequestHandler(CloseRequestHandler handler) override {
        inner_.setCloseRequestHandler(std::move(handler));
    }
    void chooseFiles(std::string_view parentLabel, const FileChooserRequest& request,
                     FilesChosenHandler done) override {
        inner_.chooseFiles(parentLabel, request, std::move(done));
    }
    void chooseSaveFile(std::string_view parentLabel, const SaveFileRequest& request,
                        SaveFileChosenHandler done) override {
        inner_.chooseSaveFile(parentLabel, request, std::move(done));
    }
    void confirm(std::string_view parentLabel, const ConfirmationRequest& request,
                 ConfirmationHandler done) override {
        inner_.confirm(parentLabel, request, std::move(done));
    }
    void quit(int exitCode) override { inner_.quit(exitCode); }

  private:
    void tell(std::string_view name, const std::optional<std::string>& target, const Json& payload);

    Shell& inner_;
    std::map<ListenerId, Listener> listeners_;
    ListenerId nextId_ = 0;
};

}  // namespace praxilune
