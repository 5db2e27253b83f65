/*
 * Turns each JSON input line into one call on the router, the virtual loop or the fake shell, and
 * writes each result as one JSON output line. The constructor takes over the shell's event and
 * dialog listeners, so events and dialogs print at the moment they happen, interleaved with
 * replies. handleLine parses the line, checks the value of the one key it acts on and drains the
 * loop; run repeats this until input ends or the shell has a quit code. Keys are tested in a fixed
 * order, so a line with several known keys acts only on the first of them in that order.
 */
#include "praxilune/host/fake/headless_driver.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "praxilune/host/hot_key.hpp"

namespace praxilune {
namespace {

// The byte offset and a closing ")" are appended, so the message never holds any of the input.
constexpr const char* kNotJson = "line is not valid JSON (at byte ";
constexpr const char* kNotObject = "line is not a JSON object";
constexpr const char* kUnknownLine =
    "unknown line: expected one of invoke, advance, press, takeHotkey, menu, clickTray, close, "
    "chooseFiles, saveFile, confirm, inspect, audioEnds";
constexpr const char* kNoFileChooser = "no file chooser is open";
constexpr const char* kNoConfirmation = "no confirmation dialog is open";
constexpr const char* kNoSaveDialog = "no save dialog is open";
constexpr const char* kUnrecognisedAccelerator = "unrecognised accelerator: ";
constexpr const char* kAdvanceNotWhole =
    "\"advance\" must be a whole number of milliseconds, not below 0";
constexpr const char* kAdvanceTooFar =
    "\"advance\" would move the clock more than 8640000000000000 ms in all";

// How far a run may move the virtual clock in all: 100,000,000 days (the
// range of a JavaScript date), far inside what the clock's sums hold, so no
// line can make them overflow.
constexpr std::int64_t kMaxAdvance = 8'640'000'000'000'000;

// A line of only spaces, tabs or line ends, such as the "\r" left by CRLF input, counts as blank.
bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

HeadlessDriver::HeadlessDriver(ManualLoop& loop, FakeShell& shell, const MessageRouter& router,
                               std::ostream& out)
    : loop_(loop), shell_(shell), router_(router), out_(out) {
    // A broadcast event prints "target": null; ordered_json keeps the field order event, target,
    // payload.
    shell_.setEventListener([this](const FakeShell::Event& event) {
        nlohmann::ordered_json line;
        line["event"] = event.name;
        line["target"] =
            event.target ? nlohmann::ordered_json(*event.target) : nlohmann::ordered_json(nullptr);
        line["payload"] = event.payload;
        print(line);
    });
    shell_.setDialogListener([this](const FakeShell::Dialog& dialog) {
        nlohmann::ordered_json shown;
        shown["window"] = dialog.window;
        // Anything that is neither a file chooser nor a save dialog prints as a confirmation.
        if (dialog.kind == FakeShell::Dialog::Kind::Files) {
            shown["kind"] = "files";
            shown["title"] = dialog.files.title;
            shown["patterns"] = dialog.files.patterns;
            shown["mimeTypes"] = dialog.files.mimeTypes;
            shown["multiple"] = dialog.files.multiple;
        } else if (dialog.kind == FakeShell::Dialog::Kind::SaveFile) {
            shown["kind"] = "save";
            shown["title"] = dialog.save.title;
            shown["name"] = dialog.save.suggestedName;
            shown["patterns"] = dialog.save.patterns;
            shown["mimeTypes"] = dialog.save.mimeTypes;
        } else {
            shown["kind"] = "confirmation";
            shown["message"] = dialog.confirmation.message;
            shown["accept"] = dialog.confirmation.acceptLabel;
            shown["cancel"] = dialog.confirmation.cancelLabel;
        }
        nlohmann::ordered_json line;
        line["dialog"] = shown;
        print(line);
    });
}

void HeadlessDriver::print(const nlohmann::ordered_json& line) {
    // One line with no indentation; the replace handler substitutes invalid UTF-8 instead of
    // throwing, so a bad byte in a payload cannot end the run. Flushing makes each line visible at
    // once to a reader on a pipe.
    out_ << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
         << std::flush;
}

void HeadlessDriver::printError(const std::string& text) {
    nlohmann::ordered_json line;
    line["error"] = text;
    print(line);
}

void HeadlessDriver::printReply(const std::string& name, const Json* id, const Reply& reply) {
    nlohmann::ordered_json line;
    line["reply"] = name;
    if (id != nullptr) {
        line["id"] = *id;
    }
    if (reply.ok) {
        // A secret is hidden only when non-null, so a secret command that yields nothing prints
        // "ok": null.
        if (router_.hasSecretResult(name) && !reply.ok->is_null()) {
            line["ok"] = "***";
            line["redacted"] = true;
        } else {
            line["ok"] = *reply.ok;
        }
    } else {
        line["error"] = reply.error;
    }
    print(line);
}

// "id" may be any JSON value and is echoed as given; "args" defaults to an empty object, and a
// non-object is passed on for the router to reject.
void HeadlessDriver::invoke(const Json& line) {
    const Json& name = line.at("invoke");
    if (!name.is_string()) {
        printError("\"invoke\" must be a string");
        return;
    }
    std::string command = name.get<std::string>();
    std::optional<Json> id;
    if (auto it = line.find("id"); it != line.end()) {
        id = *it;
    }
    Json args = Json::object();
    if (auto it = line.find("args"); it != line.end()) {
        args = *it;
    }
    // The responder copies command and id because the reply may come long after this line, when an
    // "advance" fires a timer.
    router_.route(command, args, Responder([this, command, id](const Reply& reply) {
                      printReply(command, id ? &*id : nullptr, reply);
                  }));
}

void HeadlessDriver::handleLine(std::string_view text) {
    if (isBlank(text)) {
        return;
    }
    Json line;
    try {
        line = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The parser's own message quotes the input, which may hold a key.
        printError(kNotJson + std::to_string(e.byte) + ")");
        return;
    }
    if (!line.is_object()) {
        printError(kNotObject);
        return;
    }
    // Prints its own error for a non-string or unparsed accelerator, so callers only skip on
    // nullopt; a non-string value is shown as its JSON text.
    auto accelerator = [&](const char* member) -> std::optional<HotKey> {
        const Json& value = line.at(member);
        std::optional<HotKey> key;
        if (value.is_string()) {
            key = parseAccelerator(value.get<std::string>());
        }
        if (!key) {
            printError(kUnrecognisedAccelerator +
                       (value.is_string() ? value.get<std::string>() : value.dump()));
        }
        return key;
    };

    if (line.contains("invoke")) {
        invoke(line);
    } else if (line.contains("advance")) {
        const Json& ms = line.at("advance");
        // Floats such as 1.5 and negative numbers are both refused.
        if (!ms.is_number_integer() || ms.get<std::int64_t>() < 0) {
            printError(kAdvanceNotWhole);
            return;
        }
        const std::int64_t step = ms.get<std::int64_t>();
        // Written as a subtraction so the check cannot overflow itself: after 8639999999999999 ms
        // a step of 1 brings the total exactly to the limit, then any further positive step is
        // refused while 0 still passes.
        if (step > kMaxAdvance - advanced_) {
            printError(kAdvanceTooFar);
            return;
        }
        advanced_ += step;
        loop_.advance(step);
    } else if (line.contains("press")) {
        if (auto key = accelerator("press")) {
            shell_.pressHotKey(*key);
        }
    } else if (line.contains("takeHotkey")) {
        if (auto key = accelerator("takeHotkey")) {
            shell_.takeHotKey(*key);
        }
    } else if (line.contains("menu")) {
        const Json& id = line.at("menu");
        if (!id.is_string()) {
            printError("\"menu\" must be a string");
            return;
        }
        shell_.chooseMenuEntry(id.get<std::string>());
    } else if (line.contains("clickTray")) {
        const Json& button = line.at("clickTray");
        using Button = TrayIconEvent::Button;
        std::optional<Button> which;
        // Comparing JSON to a literal is false for non-strings, so a number or null also ends in
        // the error below.
        if (button == "left") {
            which = Button::Left;
        } else if (button == "right") {
            which = Button::Right;
        } else if (button == "middle") {
            which = Button::Middle;
        }
        if (!which) {
            printError("\"clickTray\" must be \"left\", \"right\" or \"middle\"");
            return;
        }
        using State = TrayIconEvent::ButtonState;
        // A click is delivered as a Down then an Up event.
        shell_.sendTrayIconEvent({TrayIconEvent::Kind::Click, *which, State::Down});
        shell_.sendTrayIconEvent({TrayIconEvent::Kind::Click, *which, State::Up});
    } else if (line.contains("close")) {
        const Json& label = line.at("close");
        if (!label.is_string()) {
            printError("\"close\" must be a string");
            return;
        }
        // Whether the close was taken or the window hidden prints nothing; only events it causes
        // show.
        shell_.requestClose(label.get<std::string>());
    } else if (line.contains("chooseFiles")) {
        const Json& paths = line.at("chooseFiles");
        std::vector<std::string> chosen;
        // null answers with an empty list, which the chooser's handler gets as a cancel.
        if (!paths.is_null()) {
            if (!paths.is_array() || !std::all_of(paths.begin(), paths.end(),
                                                  [](const Json& p) { return p.is_string(); })) {
                printError("\"chooseFiles\" must be a list of paths or null");
                return;
            }
            chosen = paths.get<std::vector<std::string>>();
        }
        if (!shell_.answerFileChooser(std::move(chosen))) {
            printError(kNoFileChooser);
        }
    } else if (line.contains("saveFile")) {
        const Json& path = line.at("saveFile");
        if (!path.is_null() && !path.is_string()) {
            printError("\"saveFile\" must be a path or null");
            return;
        }
        if (!shell_.answerSaveFile(path.is_null()
                                       ? std::nullopt
                                       : std::optional<std::string>(path.get<std::string>()))) {
            printError(kNoSaveDialog);
        }
    } else if (line.contains("confirm")) {
        const Json& accepted = line.at("confirm");
        if (!accepted.is_boolean()) {
            printError("\"confirm\" must be true or false");
            return;
        }
        if (!shell_.answerConfirmation(accepted.get<bool>())) {
            printError(kNoConfirmation);
        }
    } else if (line.contains("audioEnds")) {
        // Anything but boolean true is refused, and so is the line when no handler was set.
        if (line.at("audioEnds") != true || !audioEnds_) {
            printError("\"audioEnds\" must be true");
            return;
        }
        audioEnds_();
    } else if (line.contains("inspect")) {
        nlohmann::ordered_json out;
        out["shell"] = shell_.snapshot();
        print(out);
    } else {
        printError(kUnknownLine);
    }
    // Runs background work and completions posted by the line, so their replies print before the
    // next line is read.
    loop_.runPending();
}

// Checks the quit code before reading, so no line after the one that asked to quit is read.
int HeadlessDriver::run(std::istream& in) {
    std::string line;
    while (!shell_.quitCode() && std::getline(in, line)) {
        handleLine(line);
        // handleLine returns early on bad input without draining, so run drains again after every
        // line.
        loop_.runPending();
    }
    return shell_.quitCode().value_or(0);
}

}  // namespace praxilune
