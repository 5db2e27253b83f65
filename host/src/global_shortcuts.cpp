/*
 * Reads a toggle and a hide accelerator from a JSON settings file, registers both with the shell,
 * and keeps the active pair behind a lock so that hot-key presses can be matched against it.
 * startUp must run first: until then active_ is null, so active() fails and onGlobalShortcut
 * ignores presses. change() checks the new pair and re-registers; if that fails it restores the
 * previous pair, and only on success does it store the pair, call onChanged_ and write the file. A
 * hide press starts a suppression window in which toggle presses do nothing.
 */
#include "praxilune/host/global_shortcuts.hpp"

#include "file_io.hpp"
#include "json_file.hpp"

namespace praxilune {

// Any malformed input gives a default-constructed ShortcutSettings: not strict JSON, not an
// object, or either key missing or not a string. Extra keys are ignored.
ShortcutSettings parseShortcutsFile(std::string_view text) {
    std::optional<nlohmann::json> value = jsonfile::parseStrict(text);
    if (!value || !value->is_object()) {
        return {};
    }
    auto toggle = value->find("toggle");
    auto hide = value->find("hide");
    if (toggle == value->end() || hide == value->end() || !toggle->is_string() ||
        !hide->is_string()) {
        return {};
    }
    return ShortcutSettings{toggle->get<std::string>(), hide->get<std::string>()};
}

// ordered_json keeps "toggle" before "hide" in the written text.
std::string serializeShortcuts(const ShortcutSettings& settings) {
    nlohmann::ordered_json object;
    object["toggle"] = settings.toggle;
    object["hide"] = settings.hide;
    return jsonfile::compact(object);
}

GlobalShortcuts::GlobalShortcuts(Shell& shell, const UserDirectories& directories,
                                 PanelWindow& panel, const Clock& clock)
    : shell_(shell),
      directories_(directories),
      panel_(panel),
      clock_(clock),
      suppression_("suppression lock", clock.monotonicMs()) {}

Result<std::filesystem::path> GlobalShortcuts::shortcutsPath() const {
    return directories_.configFile(kShortcutsFile);
}

// A missing config path, an unreadable file or one larger than kSettingsFileLimit falls back to
// the defaults, just as a malformed file does.
ShortcutSettings GlobalShortcuts::load() const {
    Result<std::filesystem::path> path = shortcutsPath();
    if (!path) {
        return {};
    }
    files::ReadOutcome read = files::readWholeFile(*path, files::kSettingsFileLimit);
    if (read.error != 0) {
        return {};
    }
    return parseShortcutsFile(read.content);
}

// Both strings are parsed before either is registered, so a bad hide string leaves nothing
// registered. A failure registering hide leaves toggle registered.
Status GlobalShortcuts::registerPair(const ShortcutSettings& settings) {
    std::optional<HotKey> toggle = parseAccelerator(settings.toggle);
    if (!toggle) {
        return fail(kUnrecognisedAcceleratorPrefix + settings.toggle);
    }
    std::optional<HotKey> hide = parseAccelerator(settings.hide);
    if (!hide) {
        return fail(kUnrecognisedAcceleratorPrefix + settings.hide);
    }
    if (Status registered = shell_.registerHotKey(*toggle); !registered) {
        return fail(kRegisterFailedPrefix + settings.toggle + kRegisterFailedInfix +
                    registered.error());
    }
    if (Status registered = shell_.registerHotKey(*hide); !registered) {
        return fail(kRegisterFailedPrefix + settings.hide + kRegisterFailedInfix +
                    registered.error());
    }
    return Status::success();
}

void GlobalShortcuts::startUp(std::ostream& diagnostics) {
    ShortcutSettings loaded = load();
    if (Status registered = registerPair(loaded); !registered) {
        diagnostics << kShortcutsUnavailablePrefix << registered.error() << '\n' << std::flush;
    }
    // The loaded pair becomes active even if registration failed, so change() has a previous pair
    // to restore.
    active_ = std::make_unique<Guarded<ShortcutSettings>>("shortcuts lock", std::move(loaded));
}

Result<ShortcutSettings> GlobalShortcuts::active() {
    if (!active_) {
        return fail(kShortcutsNotReady);
    }
    auto access = active_->lock();
    if (!access) {
        return access.failure();
    }
    return **access;
}

Status GlobalShortcuts::change(const ShortcutSettings& wanted) {
    // This compares the strings as written.
    if (wanted.toggle == wanted.hide) {
        return fail(kShortcutsEqual);
    }
    if (!parseAccelerator(wanted.toggle)) {
        return fail(kUnrecognisedAcceleratorPrefix + wanted.toggle);
    }
    if (!parseAccelerator(wanted.hide)) {
        return fail(kUnrecognisedAcceleratorPrefix + wanted.hide);
    }
    // Read before unregistering, so the rollback below has a pair to restore.
    Result<ShortcutSettings> previous = active();
    if (!previous) {
        return previous.failure();
    }
    (void)shell_.unregisterAllHotKeys();
    // On failure the previous pair is re-registered and its outcome ignored; active_ is left
    // unchanged and the new pair's error is returned.
    if (Status registered = registerPair(wanted); !registered) {
        (void)shell_.unregisterAllHotKeys();
        (void)registerPair(*previous);
        return registered;
    }
    {
        auto access = active_->lock();
        if (!access) {
            return access.failure();
        }
        **access = wanted;
    }
    if (onChanged_) {
        onChanged_(wanted);
    }
    // The file is written after the active pair and the listener are updated, so a write failure
    // is reported even though the new shortcuts are already in effect.
    Result<std::filesystem::path> path = shortcutsPath();
    if (!path) {
        return path.failure();
    }
    if (int error = files::writeWholeFile(*path, serializeShortcuts(wanted), 0644); error != 0) {
        return fail(files::errorText(error));
    }
    return Status::success();
}

void GlobalShortcuts::onGlobalShortcut(const HotKey& key, HotKeyState state) {
    if (state != HotKeyState::Pressed || !active_) {
        return;
    }
    std::optional<HotKey> toggle;
    std::optional<HotKey> hide;
    {
        auto access = active_->lock();
        if (!access) {
            return;
        }
        // The stored strings are parsed again on every press, and the lock is released before the
        // panel is touched.
        toggle = parseAccelerator((*access)->toggle);
        hide = parseAccelerator((*access)->hide);
    }
    // Hide is checked first, so a key that matches both counts as hide.
    if (hide && key == *hide) {
        pressHide();
        return;
    }
    if (toggle && key == *toggle) {
        pressToggle();
    }
}

void GlobalShortcuts::pressHide() {
    panel_.hide();
    auto until = suppression_.lock();
    if (until) {
        **until = clock_.monotonicMs() + kToggleSuppressionMs;
    }
}

void GlobalShortcuts::pressToggle() {
    bool suppressed = true;
    {
        auto until = suppression_.lock();
        if (!until) {
            return;
        }
        // The lock is released before panel_.toggle() runs; if the lock fails, the press is
        // dropped.
        suppressed = clock_.monotonicMs() < **until;
    }
    if (!suppressed) {
        panel_.toggle();
    }
}

}  // namespace praxilune
