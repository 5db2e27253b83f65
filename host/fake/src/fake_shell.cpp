/*
 * Keeps the desktop shell's state in memory: windows keyed by label, a monitor list, registered
 * and taken hot-key sets, one status item and a queue of open dialogs, so tests and the headless
 * driver can drive it and inspect it. The window-changing calls record a call string when history
 * is kept, then return the failure injected with failOn for that call kind if there is one, then
 * fail with a not-found error for an unknown label, and only then change the window. Events and
 * opened dialogs go to listeners set from outside. Answering a dialog removes it from the queue
 * and then runs its stored completion handler. snapshot turns the state into JSON for "inspect".
 */
#include "praxilune/host/fake/fake_shell.hpp"

#include <algorithm>

#include "praxilune/host/app_config.hpp"

namespace praxilune {
namespace {

// Length of the intersection of the half-open ranges [a0,a1) and [b0,b1), floored at 0: ranges
// 0..1920 and 1800..2600 give 1920 - 1800 = 120, and disjoint ranges give 0 rather than a negative
// width.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// A monitor flattened into the fields snapshot prints.
Json monitorJson(const Monitor& m) {
    return Json{{"x", m.position.x},
                {"y", m.position.y},
                {"width", m.size.width},
                {"height", m.size.height},
                {"scaleFactor", m.scaleFactor}};
}

}  // namespace

// Starts with one 1920x1080 monitor at the origin with scale 1.0, and one window per entry of
// kWindowDefinitions taking its label, size and initial visibility from the definition; the other
// Window fields keep their defaults.
FakeShell::FakeShell() {
    monitors_.push_back(Monitor{{0, 0}, {1920, 1080}, 1.0});
    for (const WindowDefinition& def : kWindowDefinitions) {
        Window w;
        w.label = std::string(def.label);
        w.size = {def.width, def.height};
        w.visible = def.visible;
        // emplace keeps the first window if two definitions share a label.
        windows_.emplace(w.label, w);
    }
}

// Null for an unknown label, which the window methods turn into the not-found failure.
FakeShell::Window* FakeShell::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

const FakeShell::Window* FakeShell::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

// The injected failure stays until clearFailure, so it hits every later call of that kind, not
// just the next one.
std::optional<Failure> FakeShell::failure(FakeCall call) const {
    auto it = failures_.find(call);
    if (it == failures_.end()) {
        return std::nullopt;
    }
    return Failure{it->second};
}

// The failure text is kFakeWindowNotFound with the label appended.
Failure FakeShell::missing(std::string_view label) const {
    return fail(kFakeWindowNotFound + std::string(label));
}

bool FakeShell::hasWindow(std::string_view label) const {
    return find(label) != nullptr;
}

// The call is recorded before any check, so it shows in the history even when it fails, and an
// injected failure wins over an unknown label.
Status FakeShell::makeFloatingPanel(std::string_view label,
                                    const FloatingPanelConfiguration& config) {
    recordCall("makeFloatingPanel " + std::string(label));
    if (auto f = failure(FakeCall::MakeFloatingPanel)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    w->panel = config;
    return Status::success();
}

Status FakeShell::showWindow(std::string_view label) {
    recordCall("show " + std::string(label));
    if (auto f = failure(FakeCall::ShowWindow)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    w->visible = true;
    return Status::success();
}

// Focus is exclusive: every window loses focus before this one gains it, so after a successful
// call only this window is focused.
Status FakeShell::focusWindow(std::string_view label) {
    recordCall("focus " + std::string(label));
    if (auto f = failure(FakeCall::FocusWindow)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    for (auto& [name, other] : windows_) {
        other.focused = false;
    }
    w->focused = true;
    return Status::success();
}

Status FakeShell::unminimizeWindow(std::string_view label) {
    recordCall("unminimize " + std::string(label));
    if (auto f = failure(FakeCall::UnminimizeWindow)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    w->minimized = false;
    return Status::success();
}

// Hiding also drops focus, as requestClose does.
Status FakeShell::hideWindow(std::string_view label) {
    recordCall("hide " + std::string(label));
    if (auto f = failure(FakeCall::HideWindow)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    w->visible = false;
    w->focused = false;
    return Status::success();
}

// The read-only queries record no call; they only consult the injected failure and the label.
Result<bool> FakeShell::isWindowVisible(std::string_view label) const {
    if (auto f = failure(FakeCall::IsWindowVisible)) {
        return *f;
    }
    const Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    return w->visible;
}

// The factor comes from the monitor showing most of the window; if monitorOf fails or the window
// touches no monitor, it falls back to the first monitor's factor, or 1.0 when there are no
// monitors.
Result<double> FakeShell::scaleFactor(std::string_view label) const {
    if (auto f = failure(FakeCall::ScaleFactor)) {
        return *f;
    }
    if (find(label) == nullptr) {
        return missing(label);
    }
    // An injected MonitorOf failure is not passed on here; it only triggers the fallback below.
    Result<std::optional<Monitor>> monitor = monitorOf(label);
    if (monitor && monitor->has_value()) {
        return (*monitor)->scaleFactor;
    }
    return monitors_.empty() ? 1.0 : monitors_.front().scaleFactor;
}

Result<PhysicalPosition> FakeShell::outerPosition(std::string_view label) const {
    if (auto f = failure(FakeCall::OuterPosition)) {
        return *f;
    }
    const Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    return w->position;
}

Result<PhysicalSize> FakeShell::outerSize(std::string_view label) const {
    if (auto f = failure(FakeCall::OuterSize)) {
        return *f;
    }
    const Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    return w->size;
}

Status FakeShell::setSize(std::string_view label, PhysicalSize size) {
    // The recorded text carries the arguments, e.g. "setSize main 800x600", so a test can check
    // the size as well as the call.
    recordCall("setSize " + std::string(label) + " " + std::to_string(size.width) + "x" +
               std::to_string(size.height));
    if (auto f = failure(FakeCall::SetSize)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    w->size = size;
    return Status::success();
}

Status FakeShell::setPosition(std::string_view label, PhysicalPosition position) {
    recordCall("setPosition " + std::string(label) + " " + std::to_string(position.x) + "," +
               std::to_string(position.y));
    if (auto f = failure(FakeCall::SetPosition)) {
        return *f;
    }
    Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    w->position = position;
    return Status::success();
}

// With no monitors, or none overlapping the window, the result is an empty optional rather than a
// failure.
Result<std::optional<Monitor>> FakeShell::monitorOf(std::string_view label) const {
    if (auto f = failure(FakeCall::MonitorOf)) {
        return *f;
    }
    const Window* w = find(label);
    if (w == nullptr) {
        return missing(label);
    }
    // The monitor that shows the largest part of the window.
    std::optional<Monitor> best;
    std::int64_t bestArea = 0;
    for (const Monitor& m : monitors_) {
        // Edges are summed in 64 bits so position plus size cannot overflow. Example: a window at
        // x 1800, width 400, over monitors spanning x 0..1920 and 1920..3840 with the same y range
        // overlaps 120 and 280 columns, so the second monitor wins.
        std::int64_t area = overlap(w->position.x, std::int64_t{w->position.x} + w->size.width,
                                    m.position.x, std::int64_t{m.position.x} + m.size.width) *
                            overlap(w->position.y, std::int64_t{w->position.y} + w->size.height,
                                    m.position.y, std::int64_t{m.position.y} + m.size.height);
        // Only a strictly larger area replaces the best, so a tie keeps the earlier monitor in the
        // list.
        if (area > bestArea) {
            bestArea = area;
            best = m;
        }
    }
    return best;
}

// The first monitor in the list counts as primary.
Result<std::optional<Monitor>> FakeShell::primaryMonitor() const {
    if (auto f = failure(FakeCall::PrimaryMonitor)) {
        return *f;
    }
    if (monitors_.empty()) {
        return std::optional<Monitor>();
    }
    return std::optional<Monitor>(monitors_.front());
}

Status FakeShell::emitEvent(std::string_view name, const std::optional<std::string>& target,
                            const Json& payload) {
    // A broadcast is recorded with "*" as its target.
    recordCall("emit " + std::string(name) + " " + target.value_or("*"));
    if (auto f = failure(FakeCall::EmitEvent)) {
        return *f;
    }
    Event event{std::string(name), target, payload};
    // With history off the event is not stored, so long headless runs do not grow; the listener
    // still sees it, but only after the injected-failure check, so a failing emit reaches no
    // listener.
    if (keepsHistory_) {
        events_.push_back(event);
    }
    if (eventListener_) {
        eventListener_(event);
    }
    return Status::success();
}

void FakeShell::setHotKeyHandler(HotKeyHandler handler) {
    hotKeyHandler_ = std::move(handler);
}

// A key held by another program is refused before the duplicate check, so a key both taken and
// registered reports taken; registering the same key twice fails.
Status FakeShell::registerHotKey(const HotKey& key) {
    if (auto f = failure(FakeCall::RegisterHotKey)) {
        return *f;
    }
    if (taken_.contains(key)) {
        return fail(kFakeHotKeyTaken + formatHotKey(key));
    }
    if (registered_.contains(key)) {
        return fail(kFakeHotKeyRegistered + formatHotKey(key));
    }
    registered_.insert(key);
    return Status::success();
}

// Only registrations are cleared; keys in taken_ stay taken.
Status FakeShell::unregisterAllHotKeys() {
    if (auto f = failure(FakeCall::UnregisterAllHotKeys)) {
        return *f;
    }
    registered_.clear();
    return Status::success();
}

// A second call replaces the status item and both handlers, so menu and tray input reach only the
// latest ones.
Status FakeShell::createStatusItem(const StatusItemSpec& spec, MenuHandler onMenu,
                                   TrayIconHandler onIcon) {
    if (auto f = failure(FakeCall::CreateStatusItem)) {
        return *f;
    }
    statusItem_ = spec;
    menuHandler_ = std::move(onMenu);
    trayHandler_ = std::move(onIcon);
    return Status::success();
}

void FakeShell::setCloseRequestHandler(CloseRequestHandler handler) {
    closeHandler_ = std::move(handler);
}

// Only the first quit's code is kept; later calls leave it unchanged.
void FakeShell::quit(int exitCode) {
    if (!quitCode_) {
        quitCode_ = exitCode;
    }
}

void FakeShell::setMonitors(std::vector<Monitor> monitors) {
    monitors_ = std::move(monitors);
}

FakeShell::Window& FakeShell::window(std::string_view label) {
    return *find(label);
}

// Removing an unknown label does nothing; later calls on a removed label fail as not found.
void FakeShell::removeWindow(std::string_view label) {
    if (auto it = windows_.find(label); it != windows_.end()) {
        windows_.erase(it);
    }
}

// Setting a failure again for the same call kind replaces its text.
void FakeShell::failOn(FakeCall call, std::string text) {
    failures_[call] = std::move(text);
}

void FakeShell::clearFailure(FakeCall call) {
    failures_.erase(call);
}

// An existing registration is not dropped; only later registerHotKey calls are refused.
void FakeShell::takeHotKey(const HotKey& key) {
    taken_.insert(key);
}

// A press reaches the handler only for a registered key, as a Pressed then Released pair; a taken
// but unregistered key, or no handler, gives false and no call.
bool FakeShell::pressHotKey(const HotKey& key) {
    if (!registered_.contains(key) || !hotKeyHandler_) {
        return false;
    }
    hotKeyHandler_(key, HotKeyState::Pressed);
    hotKeyHandler_(key, HotKeyState::Released);
    return true;
}

void FakeShell::chooseMenuEntry(const std::string& entryId) {
    if (menuHandler_) {
        menuHandler_(entryId);
    }
}

void FakeShell::sendTrayIconEvent(const TrayIconEvent& event) {
    if (trayHandler_) {
        trayHandler_(event);
    }
}

// A handler returning true keeps the window as it is; otherwise, or without a handler, the window
// is hidden and unfocused. An unknown label is ignored.
bool FakeShell::requestClose(const std::string& label) {
    if (closeHandler_ && closeHandler_(label)) {
        return true;
    }
    if (Window* w = find(label)) {
        w->visible = false;
        w->focused = false;
    }
    return false;
}

void FakeShell::setEventListener(std::function<void(const Event&)> listener) {
    eventListener_ = std::move(listener);
}

void FakeShell::chooseFiles(std::string_view parentLabel, const FileChooserRequest& request,
                            FilesChosenHandler done) {
    recordCall("chooseFiles " + std::string(parentLabel));
    Dialog dialog;
    dialog.kind = Dialog::Kind::Files;
    dialog.window = std::string(parentLabel);
    dialog.files = request;
    // A chooser over an unknown window is answered at once with no paths, as a cancel, and is
    // never queued or shown to the listener.
    if (find(parentLabel) == nullptr) {
        done({});
        return;
    }
    // OpenDialog holds one handler slot per kind; only the slot for this dialog's kind is filled.
    dialogs_.push_back(OpenDialog{dialog, std::move(done), {}});
    if (dialogListener_) {
        dialogListener_(dialog);
    }
}

void FakeShell::confirm(std::string_view parentLabel, const ConfirmationRequest& request,
                        ConfirmationHandler done) {
    recordCall("confirm " + std::string(parentLabel));
    Dialog dialog;
    dialog.kind = Dialog::Kind::Confirmation;
    dialog.window = std::string(parentLabel);
    dialog.confirmation = request;
    if (find(parentLabel) == nullptr) {
        done(false);
        return;
    }
    dialogs_.push_back(OpenDialog{dialog, {}, std::move(done)});
    if (dialogListener_) {
        dialogListener_(dialog);
    }
}

void FakeShell::chooseSaveFile(std::string_view parentLabel, const SaveFileRequest& request,
                               SaveFileChosenHandler done) {
    recordCall("chooseSaveFile " + std::string(parentLabel));
    Dialog dialog;
    dialog.kind = Dialog::Kind::SaveFile;
    dialog.window = std::string(parentLabel);
    dialog.save = request;
    if (find(parentLabel) == nullptr) {
        done(std::nullopt);
        return;
    }
    dialogs_.push_back(OpenDialog{dialog, {}, {}, std::move(done)});
    if (dialogListener_) {
        dialogListener_(dialog);
    }
}

// Answers the oldest open save dialog; others stay open. The entry is erased before the handler
// runs, since the handler may open a new dialog and change dialogs_.
bool FakeShell::answerSaveFile(std::optional<std::string> path) {
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        if (it->dialog.kind == Dialog::Kind::SaveFile) {
            SaveFileChosenHandler done = std::move(it->save);
            dialogs_.erase(it);
            done(std::move(path));
            return true;
        }
    }
    return false;
}

bool FakeShell::answerFileChooser(std::vector<std::string> paths) {
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        if (it->dialog.kind == Dialog::Kind::Files) {
            FilesChosenHandler done = std::move(it->files);
            dialogs_.erase(it);
            done(std::move(paths));
            return true;
        }
    }
    return false;
}

bool FakeShell::answerConfirmation(bool accepted) {
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        if (it->dialog.kind == Dialog::Kind::Confirmation) {
            ConfirmationHandler done = std::move(it->confirmation);
            dialogs_.erase(it);
            done(accepted);
            return true;
        }
    }
    return false;
}

// Only the dialog descriptions are copied out; the pending handlers stay in the queue.
std::vector<FakeShell::Dialog> FakeShell::openDialogs() const {
    std::vector<Dialog> out;
    for (const OpenDialog& open : dialogs_) {
        out.push_back(open.dialog);
    }
    return out;
}

void FakeShell::setDialogListener(std::function<void(const Dialog&)> listener) {
    dialogListener_ = std::move(listener);
}

// Windows are keyed by label, floatingPanel only says whether a panel configuration was set,
// separators print as {"separator": true} without id or label, and statusItem is null until
// createStatusItem succeeds.
Json FakeShell::snapshot() const {
    Json windows = Json::object();
    for (const auto& [label, w] : windows_) {
        windows[label] = Json{{"x", w.position.x},
                              {"y", w.position.y},
                              {"width", w.size.width},
                              {"height", w.size.height},
                              {"visible", w.visible},
                              {"focused", w.focused},
                              {"floatingPanel", w.panel.has_value()}};
    }
    Json monitors = Json::array();
    for (const Monitor& m : monitors_) {
        monitors.push_back(monitorJson(m));
    }
    Json registered = Json::array();
    for (const HotKey& k : registered_) {
        registered.push_back(formatHotKey(k));
    }
    Json taken = Json::array();
    for (const HotKey& k : taken_) {
        taken.push_back(formatHotKey(k));
    }
    Json menu = Json::array();
    if (statusItem_) {
        for (const MenuEntry& e : statusItem_->menu) {
            menu.push_back(e.separator ? Json{{"separator", true}}
                                       : Json{{"id", e.id}, {"label", e.label}});
        }
    }
    return Json{{"windows", windows},
                {"monitors", monitors},
                {"hotKeys", registered},
                {"takenHotKeys", taken},
                {"statusItem",
                 statusItem_ ? Json{{"id", statusItem_->id}, {"menu", menu}} : Json(nullptr)}};
}

// With history off nothing is stored, so calls_ does not grow however many calls are made.
void FakeShell::recordCall(std::string call) {
    if (keepsHistory_) {
        calls_.push_back(std::move(call));
    }
}

}  // namespace praxilune
