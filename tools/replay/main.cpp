// praxilune-replay: drives one practice session from JSON lines.
//
// Each line of standard input is one session action as a JSON object. For
// each line exactly one line is printed: the dispatch's effects and the render
// state after it, or {"error": ...} for a line that is not a valid action (the
// session is then unchanged and the next line is read).
#include <iostream>
#include <string>
#include <vector>

#include "praxilune/engine/practice_session.hpp"

namespace {

constexpr const char* kUsage =
    "usage: praxilune-replay [--config JSON]\n"
    "Reads one session action per line (a JSON object) from standard input and\n"
    "prints {\"effects\":[...],\"state\":{...}} for each, or {\"error\":...}.\n"
    "--config gives the starting configuration: any of stageFilter, rangeMode,\n"
    "online, cachedAudioIds, apiKeyAvailable.\n";

std::string errorLine(const std::string& text) {
    return praxilune::Json{{"error", text}}.dump();
}

std::string replyFor(praxilune::PracticeSession& session, const std::string& line) {
    using praxilune::Json;
    Json parsed;
    try {
        parsed = Json::parse(line);
    } catch (const Json::parse_error& e) {
        return errorLine(std::string("invalid JSON: ") + e.what());
    }
    praxilune::SessionAction action;
    try {
        action = parsed.get<praxilune::SessionAction>();
    } catch (const praxilune::RecordError& e) {
        return errorLine(e.what());
    } catch (const Json::exception& e) {
        return errorLine(e.what());
    }
    const std::vector<praxilune::Effect> effects = session.dispatch(action);
    return "{\"effects\":" + Json(effects).dump(-1, ' ', false, Json::error_handler_t::replace) +
           ",\"state\":" + praxilune::renderStateJson(session.view()) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    praxilune::PracticeConfigPatch config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        std::string value;
        if (arg == "--config" && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            value = arg.substr(9);
        } else {
            std::cerr << "praxilune-replay: unknown argument: " << arg << "\n" << kUsage;
            return 2;
        }
        try {
            config = praxilune::Json::parse(value).get<praxilune::PracticeConfigPatch>();
        } catch (const std::exception& e) {
            std::cerr << "praxilune-replay: bad --config: " << e.what() << "\n";
            return 2;
        }
    }

    praxilune::PracticeSession session(config);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::cout << replyFor(session, line) << '\n' << std::flush;
    }
    return 0;
}
