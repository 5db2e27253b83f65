#include "praxilune/host/host.hpp"

#include <exception>
#include <iostream>
#include <memory>

#include "praxilune/host/app_config.hpp"
#include "process.hpp"

namespace praxilune {
namespace {

// Runs a handler the shell calls; nothing thrown may reach the shell (and,
// through it, a C or GLib callback).
template <class F>
auto shielded(F&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if constexpr (!std::is_void_v<decltype(body())>) {
            return {};
        }
    }
}

}  // namespace

StatusItemSpec statusItemSpec() {
    return StatusItemSpec{
        kStatusItemId,
        {
            {kMenuShowPanel, "显示学习条", false},
            {kMenuHidePanel, "隐藏学习条", false},
            {kMenuOpenSettings, "打开设置…", false},
            {"", "", true},
            {kMenuQuit, "退出 Praxilune", false},
        },
        /*menuOnLeftClick=*/false,
    };
}

Host::Host(Shell& shell, Loop& loop, const Clock& clock, HostOptions options)
    : shell_(shell),
      loop_(loop),
      options_(std::move(options)),
      directories_(options_.environment),
      panel_(shell),
      geometry_(shell, directories_),
      shortcuts_(shell, directories_, panel_, clock),
      mechanism_(shell),
      apiKeys_(directories_),
      speech_(options_.environment, loop),
      audioCache_(directories_) {
    // The voice's end reaches the bar, which stops its wave with it.
    speech_.setEndListener([this](std::uint64_t request) {
        (void)shell_.emitEvent(kSystemSpeechEndedEvent, std::string(kMainWindow),
                               Json{{"request", request}});
    });
}

Status Host::start() {
    shell_.setHotKeyHandler([this](const HotKey& key, HotKeyState state) {
        shielded([&] { shortcuts_.onGlobalShortcut(key, state); });
    });
    shell_.setCloseRequestHandler([this](const std::string& label) {
        return shielded([&] { return onCloseRequested(label); });
    });
    return setUp();
}

Status Host::setUp() {
    if (!shell_.hasWindow(kMainWindow)) {
        return fail(kMainWindowNotFound);
    }
    if (Status converted = panel_.convert(); !converted) {
        return converted;
    }
    // Size first, so the restored position is not shifted by the resize.
    (void)geometry_.applyPanelSize(geometry_.loadPanelSize());
    (void)geometry_.restorePanelPosition();

    if (!shell_.hasDefaultWindowIcon()) {
        return fail(kDefaultIconNotFound);
    }
    Status item = shell_.createStatusItem(
        statusItemSpec(), [this](const std::string& id) { shielded([&] { onMenuEntry(id); }); },
        [this](const TrayIconEvent& event) { shielded([&] { onTrayIcon(event); }); });
    if (!item) {
        return item;
    }

    shortcuts_.startUp(options_.diagnostics != nullptr ? *options_.diagnostics : std::cerr);

    if (options_.startHidden) {
        return Status::success();
    }
    return panel_.show();
}

Status Host::showSettings() {
    if (!shell_.hasWindow(kSettingsWindow)) {
        return fail(kSettingsWindowNotFound);
    }
    if (Status s = shell_.unminimizeWindow(kSettingsWindow); !s) {
        return s;
    }
    if (Status s = shell_.showWindow(kSettingsWindow); !s) {
        return s;
    }
    return shell_.focusWindow(kSettingsWindow);
}

std::optional<std::string> Host::apiBase() const {
    return apiBaseOverride(options_.arguments, options_.environment);
}

void Host::openApiKeysPage(std::function<void(Status)> done) {
    std::string opener = options_.environment(kUrlOpenerVariable).value_or("");
    if (opener.empty()) {
        opener = kDefaultUrlOpener;
    }
    Result<pid_t> started = process::startQuiet(opener, {apiKeysPageUrl()});
    if (!started) {
        done(started.failure());
        return;
    }
    auto outcome = std::make_shared<Status>();
    const pid_t pid = *started;
    loop_.background(
        [pid, outcome] {
            Result<bool> succeeded = process::waitSucceeded(pid);
            if (!succeeded) {
                *outcome = succeeded.failure();
            } else if (!*succeeded) {
                *outcome = fail(kOpenKeysPageFailed);
            }
        },
        [outcome, done = std::move(done)] { done(*outcome); });
}

void Host::onMenuEntry(const std::string& entryId) {
    if (entryId == kMenuShowPanel) {
        (void)panel_.show();
    } else if (entryId == kMenuHidePanel) {
        panel_.hide();
    } else if (entryId == kMenuOpenSettings) {
        (void)showSettings();
    } else if (entryId == kMenuQuit) {
        shell_.quit(0);
    }
}

void Host::onTrayIcon(const TrayIconEvent& event) {
    // Only a released left click shows the panel; the icon never hides it.
    if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
        event.buttonState == TrayIconEvent::ButtonState::Up) {
        (void)panel_.show();
    }
}

bool Host::onCloseRequested(const std::string& label) {
    if (label == kMainWindow) {
        // Closing the panel (Alt+F4, a task switcher) is hiding it, and goes
        // the way every hide goes: the page hears "panel-hidden" first, so
        // its audio and the system voice stop.
        panel_.hide();
        return true;
    }
    if (label != kSettingsWindow) {
        return false;
    }
    // The settings window lives as long as the process, so its page keeps its
    // state between openings.
    (void)shell_.hideWindow(kSettingsWindow);
    return true;
}

}  // namespace praxilune
