/*
 * Connects the panel controller to the host. RouterPageChannel carries out the page channel's
 * calls through the message router and the shell's events, dialogs and listeners.
 * registerPanelMessages makes each controller message a synchronous route. PanelWiring builds the
 * database, service endpoint, store and controller, then registers the panel and review messages.
 * panelDatabaseFile places the database in the host's config directory.
 */
#include "praxilune/ui/panel_wiring.hpp"

#include "praxilune/host/service_settings.hpp"
#include "praxilune/ui/review_messages.hpp"

namespace praxilune {

namespace {

// Only the default origin and key prefix are set; every other setting keeps its default.
ServiceSettings buildServiceSettings() {
    ServiceSettings settings;
    settings.defaultOrigin = std::string(kDefaultServiceOrigin);
    settings.keyPrefix = std::string(kApiKeyPrefix);
    return settings;
}

}  // namespace

// A failure to find the config directory is passed on as it is; otherwise the database file name
// is appended to the folder.
Result<std::filesystem::path> panelDatabaseFile(const Host& host) {
    Result<std::filesystem::path> folder = host.directories().configDirectory();
    if (!folder) {
        return folder.failure();
    }
    return *folder / kDatabaseFileName;
}

void RouterPageChannel::callHost(const std::string& name, const nlohmann::json& args,
                                 ReplyHandler done) {
    // The router's Reply becomes a HostReply that has a value on success and an error text on
    // failure; done runs from the responder, so it runs whenever the route answers.
    router_.route(name, args, Responder([done = std::move(done)](const Reply& reply) {
                      HostReply answer;
                      answer.ok = reply.isOk();
                      if (answer.ok) {
                          answer.value = *reply.ok;
                      } else {
                          answer.error = reply.error;
                      }
                      done(answer);
                  }));
}

void RouterPageChannel::emitToPage(const std::string& name, const std::string& target,
                                   const nlohmann::json& payload) {
    // A window that is not there takes no frame; the page gets the whole
    // picture again when it mounts.
    (void)shell_.emitEvent(name, target, payload);
}

// No target sends the event to every window; a failure is ignored, as in emitToPage.
void RouterPageChannel::emitToAll(const std::string& name, const nlohmann::json& payload) {
    (void)shell_.emitEvent(name, std::nullopt, payload);
}

void RouterPageChannel::chooseFiles(const FileChoice& choice,
                                    std::function<void(std::vector<std::string>)> done) {
    FileChooserRequest request;
    request.title = choice.title;
    request.filterName = choice.filterName;
    request.patterns = choice.patterns;
    request.mimeTypes = choice.mimeTypes;
    request.multiple = choice.multiple;
    shell_.chooseFiles(choice.window, request, std::move(done));
}

void RouterPageChannel::confirm(const Question& question, std::function<void(bool)> done) {
    ConfirmationRequest request{question.message, question.acceptLabel, question.cancelLabel};
    shell_.confirm(question.window, request, std::move(done));
}

void RouterPageChannel::chooseSaveFile(const SaveChoice& choice,
                                       std::function<void(std::optional<std::string>)> done) {
    SaveFileRequest request{choice.title, choice.filterName, choice.patterns, choice.mimeTypes,
                            choice.suggestedName};
    shell_.chooseSaveFile(choice.window, request, std::move(done));
}

PageChannel::ListenerId RouterPageChannel::addEventListener(EventListener listener) {
    return shell_.addListener(std::move(listener));
}

void RouterPageChannel::removeEventListener(ListenerId id) {
    shell_.removeListener(id);
}

// A failed visibility query becomes nullopt, so callers can tell an unknown state from a hidden
// window.
std::optional<bool> RouterPageChannel::windowVisible(const std::string& label) const {
    Result<bool> visible = shell_.isWindowVisible(label);
    if (!visible) {
        return std::nullopt;
    }
    return *visible;
}

// Each route copies its name so the controller knows which message arrived, and holds panel by
// reference, so panel must outlive the routes. A failure text becomes a failed reply, and no
// failure becomes an empty reply.
void registerPanelMessages(MessageRouter& router, PanelController& panel) {
    for (const std::string& name : PanelController::messageNames()) {
        router.addSync(name, [&panel, name](const Json& args) {
            std::optional<std::string> failure = panel.handleMessage(name, args);
            return failure ? Reply::failure(*failure) : Reply::nothing();
        });
    }
}

// The controller gets references to the loop, clock, channel_, store_, service_ and player, so all
// of them must outlive panel_.
PanelWiring::PanelWiring(MessageRouter& router, ShellEventTap& shell, Loop& loop,
                         const Clock& clock, AudioPlayer& player,
                         const std::filesystem::path& databaseFile, bool online,
                         std::optional<std::filesystem::path> libraryFolder)
    : hostAccess_(router, loop),
      channel_(router, shell),
      database_(databaseFile),
      endpoint_(hostAccess_, buildServiceSettings()),
      library_(std::move(libraryFolder)),
      useLibrary_(library_),
      store_(database_, endpoint_, clock, loop),
      service_(store_, endpoint_),
      panel_(std::make_unique<PanelController>(
          PanelController::Dependencies{loop, clock, channel_, store_, service_, player}, online)) {
    // Registered only after panel_ exists, because each route refers to *panel_.
    registerPanelMessages(router, *panel_);
    registerReviewMessages(router, loop, clock, store_, database_);
}

PanelWiring::~PanelWiring() = default;

}  // namespace praxilune
