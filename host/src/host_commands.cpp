/*
 * Registers with a MessageRouter each message the pages can send to the host in this file. Each
 * handler is a lambda that captures the Host by reference, so the Host must outlive the router.
 * Most handlers follow one pattern: build an Arguments reader for the command's JSON, read each
 * required field in turn, and return the first failure as a Reply. Otherwise they pass the typed
 * values to a Host service and turn its Status or value into a reply with replyFrom or
 * Reply::value. Only open_api_keys_page answers later, through a Responder kept by the Host's
 * callback, and read_api_key is the one command flagged as returning a secret.
 */
#include "praxilune/host/host_commands.hpp"

#include <cmath>

#include "praxilune/host/arguments.hpp"

namespace praxilune {
namespace {

// Builds the object returned by get_shortcuts, with one member named toggle and one named hide.
Json shortcutsJson(const ShortcutSettings& pair) {
    return Json{{"toggle", pair.toggle}, {"hide", pair.hide}};
}

// A missing or non-text field keeps the Arguments failure as it is. Text that names no preset
// becomes an invalid-argument failure listing the three accepted names.
Result<PanelSize> readPanelSize(const Arguments& args, std::string_view name) {
    Result<std::string> text = args.text(name);
    if (!text) {
        return text.failure();
    }
    std::optional<PanelSize> size = panelSizeFromName(*text);
    if (!size) {
        return args.invalid(name, "one of \"compact\", \"comfortable\", \"large\"");
    }
    return *size;
}

}  // namespace

void addHostCommands(MessageRouter& router, Host& host) {
    // ---- The panel and the settings window.
    router.addSync("open_panel", [&host](const Json&) { return replyFrom(host.panel().show()); });
    // hide() returns nothing, so this reply is always empty whatever happened to the window.
    router.addSync("hide_panel", [&host](const Json&) {
        host.panel().hide();
        return Reply::nothing();
    });
    router.addSync("open_settings",
                   [&host](const Json&) { return replyFrom(host.showSettings()); });

    // ---- Geometry.
    router.addSync("get_panel_size", [&host](const Json&) {
        // Replies with the stored preset's name, such as "comfortable"; this handler has no
        // failure path of its own.
        return Reply::value(std::string(panelSizeName(host.geometry().loadPanelSize())));
    });
    router.addSync("set_panel_size", [&host](const Json& json) {
        Arguments args("set_panel_size", json);
        Result<PanelSize> size = readPanelSize(args, "size");
        if (!size) {
            return Reply::failure(size.error());
        }
        return replyFrom(host.geometry().setPanelSize(*size));
    });
    router.addSync("set_panel_height", [&host](const Json& json) {
        Arguments args("set_panel_height", json);
        Result<double> height = args.number("height");
        if (!height) {
            return Reply::failure(height.error());
        }
        // Zero passes, while -1, NaN and infinity are all rejected with the same message.
        if (*height < 0 || !std::isfinite(*height)) {
            return Reply::failure(args.invalid("height", "a number not below 0").text);
        }
        // Fields are checked one after another, so a request with a bad height reports only the
        // height problem even when expanded is missing too.
        Result<bool> expanded = args.boolean("expanded");
        if (!expanded) {
            return Reply::failure(expanded.error());
        }
        return replyFrom(host.geometry().setPanelHeight(*height, *expanded));
    });
    router.addSync("save_panel_position", [&host](const Json& json) {
        Arguments args("save_panel_position", json);
        // x is checked before y, so its failure is the one reported when both coordinates are bad.
        Result<std::int32_t> x = args.int32("x");
        if (!x) {
            return Reply::failure(x.error());
        }
        Result<std::int32_t> y = args.int32("y");
        if (!y) {
            return Reply::failure(y.error());
        }
        return replyFrom(host.geometry().savePanelPosition({*x, *y}));
    });

    // ---- Shortcuts.
    router.addSync("get_shortcuts", [&host](const Json&) {
        Result<ShortcutSettings> active = host.shortcuts().active();
        // A failure to read the active pair becomes the reply's error instead of an empty object.
        return active ? Reply::value(shortcutsJson(*active)) : Reply::failure(active.error());
    });
    router.addSync("get_shortcut_mechanism", [&host](const Json&) {
        return Reply::value(shortcutMechanismJson(host.shortcutMechanism().status()));
    });
    router.addSync("set_shortcuts", [&host](const Json& json) {
        Arguments args("set_shortcuts", json);
        Result<std::string> toggle = args.text("toggle");
        if (!toggle) {
            return Reply::failure(toggle.error());
        }
        Result<std::string> hide = args.text("hide");
        if (!hide) {
            return Reply::failure(hide.error());
        }
        // Both texts are passed exactly as read; this handler does no accelerator parsing.
        return replyFrom(host.shortcuts().change({*toggle, *hide}));
    });

    // ---- The API key and the service endpoint.
    router.addSync("read_api_key",
                   [&host](const Json&) {
                       // Three outcomes: a read error becomes a failure, no stored key becomes an
                       // empty reply, and a stored key becomes its text. The secretResult option
                       // marks the reply for hasSecretResult callers.
                       Result<std::optional<std::string>> key = host.apiKeys().read();
                       if (!key) {
                           return Reply::failure(key.error());
                       }
                       return *key ? Reply::value(**key) : Reply::nothing();
                   },
                   {.secretResult = true});
    router.addSync("save_api_key", [&host](const Json& json) {
        Arguments args("save_api_key", json);
        Result<std::string> value = args.text("value");
        if (!value) {
            return Reply::failure(value.error());
        }
        return replyFrom(host.apiKeys().save(*value));
    });
    router.addSync("clear_api_key",
                   [&host](const Json&) { return replyFrom(host.apiKeys().clear()); });
    router.addSync("get_api_base", [&host](const Json&) {
        // An unset endpoint is an empty reply, not a failure.
        std::optional<std::string> base = host.apiBase();
        return base ? Reply::value(*base) : Reply::nothing();
    });
    // Registered with add, not addSync, so the handler returns at once. The Responder copy
    // captured by the callback sends the reply once the Host reports a status; copies share one
    // answered flag, so only the first reply is delivered.
    router.add("open_api_keys_page", [&host](const Json&, const Responder& reply) {
        host.openApiKeysPage([reply](const Status& status) { reply(replyFrom(status)); });
    });

    // ---- The system voice.
    router.addSync("speak_text", [&host](const Json& json) {
        Arguments args("speak_text", json);
        Result<std::string> text = args.text("text");
        if (!text) {
            return Reply::failure(text.error());
        }
        // "rate" is optional: without it, the sentence's own speed.
        double rate = 1.0;
        // Presence is checked first so an absent rate keeps 1.0. A present rate must be a number,
        // and no range is enforced here.
        if (json.is_object() && json.contains("rate")) {
            Result<double> asked = args.number("rate");
            if (!asked) {
                return Reply::failure(asked.error());
            }
            rate = *asked;
        }
        // "request" is optional too: the number the end's event gives back.
        std::uint64_t request = 0;
        if (json.is_object() && json.contains("request")) {
            const Json& given = json.at("request");
            // Only JSON integers not below zero are accepted. A float such as 2.5 or a string
            // fails, and an absent field leaves 0.
            if (!given.is_number_integer() || given.get<std::int64_t>() < 0) {
                return Reply::failure(args.invalid("request", "a whole number from 0").text);
            }
            request = given.get<std::uint64_t>();
        }
        return replyFrom(host.speech().speak(*text, rate, request));
    });
    router.addSync("stop_system_speech",
                   [&host](const Json&) { return replyFrom(host.speech().stop()); });

    // ---- Audio files.
    router.addSync("read_audio_cache", [&host](const Json& json) {
        Arguments args("read_audio_cache", json);
        Result<std::string> path = args.text("relativePath");
        if (!path) {
            return Reply::failure(path.error());
        }
        Result<std::vector<std::uint8_t>> bytes = host.audioCache().read(*path);
        if (!bytes) {
            return Reply::failure(bytes.error());
        }
        // The pages get an array of byte values; a caller inside the process
        // may ask ("binary": true) for the bytes as one binary value instead.
        auto binary = json.find("binary");
        // Only a literal true selects binary. A missing field, false, or a non-boolean such as
        // "yes" all fall back to the array form.
        if (binary != json.end() && binary->is_boolean() && binary->get<bool>()) {
            return Reply::value(Json::binary(std::move(*bytes)));
        }
        // Constructing Json from the byte vector yields an array of numbers, so bytes {1, 2, 255}
        // become [1,2,255].
        return Reply::value(Json(*bytes));
    });
    router.addSync("write_audio_cache", [&host](const Json& json) {
        Arguments args("write_audio_cache", json);
        Result<std::string> id = args.text("sentenceId");
        if (!id) {
            return Reply::failure(id.error());
        }
        // The written entry is named by sentenceId, while read and delete take a relativePath
        // instead.
        Result<std::vector<std::uint8_t>> bytes = args.bytes("bytes");
        if (!bytes) {
            return Reply::failure(bytes.error());
        }
        return replyFrom(host.audioCache().write(*id, *bytes));
    });
    router.addSync("delete_audio_cache", [&host](const Json& json) {
        Arguments args("delete_audio_cache", json);
        Result<std::string> path = args.text("relativePath");
        if (!path) {
            return Reply::failure(path.error());
        }
        return replyFrom(host.audioCache().remove(*path));
    });
}

}  // namespace praxilune
