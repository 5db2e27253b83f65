// The headless driver's input lines and the session actions they carry to
// the practice session (`praxilune --headless`, and the same actions the
// bar's page sends as `panel_dispatch`).
//
// The input is a script of lines. Each goes through the real driver over the
// in-memory shell; `panel_dispatch` reads its action as the panel controller
// does and dispatches it to a real session. Besides never crashing or
// hanging:
// - every line the driver prints is one JSON object, and every line that
//   invokes a message is answered exactly once, under its name and id;
// - an action that is accepted, written back as JSON, reads back to the
//   same JSON;
// - after each action, the render state's compact text is the render
//   state's JSON document.
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/fake/headless_driver.hpp"

namespace {

using namespace praxilune;

// The reply a line asks for: its message name and id, when it is an object
// with a string "invoke" (the driver's first choice of member).
struct ExpectedReply {
    std::string name;
    std::optional<Json> id;
};

std::optional<ExpectedReply> expectedReply(std::string_view line) {
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    auto invoke = json.find("invoke");
    if (invoke == json.end() || !invoke->is_string()) {
        return std::nullopt;
    }
    ExpectedReply expected{invoke->get<std::string>(), std::nullopt};
    if (auto id = json.find("id"); id != json.end()) {
        expected.id = *id;
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    VirtualClock clock;
    ManualLoop loop(clock);
    FakeShell shell;
    PracticeSession session;
    MessageRouter router;
    router.addSync("panel_dispatch", [&](const Json& args) {
        SessionAction action;
        try {
            action = args.at("action").get<SessionAction>();
        } catch (const std::exception& e) {
            return Reply::failure(e.what());
        }
        const Json written = action;
        FUZZ_CHECK(Json(written.get<SessionAction>()) == written);
        session.dispatch(action);
        FUZZ_CHECK(Json::parse(renderStateJson(session.view())) == Json(session.view()));
        return Reply::nothing();
    });
    std::ostringstream out;
    HeadlessDriver driver(loop, shell, router, out);

    praxilune::fuzz::Input input(data, size);
    while (!input.remaining().empty()) {
        const std::string_view line = input.text('\n');
        out.str({});
        driver.handleLine(line);
        const std::optional<ExpectedReply> expected = expectedReply(line);
        int replies = 0;
        std::istringstream printed(out.str());
        for (std::string text; std::getline(printed, text);) {
            const Json json = Json::parse(text, nullptr, false);
            FUZZ_CHECK(!json.is_discarded() && json.is_object());
            if (json.contains("reply")) {
                ++replies;
                FUZZ_CHECK(expected.has_value());
                FUZZ_CHECK(json["reply"] == expected->name);
                FUZZ_CHECK(json.contains("id") == expected->id.has_value());
                FUZZ_CHECK(!expected->id || json["id"] == *expected->id);
            }
        }
        FUZZ_CHECK(replies == (expected ? 1 : 0));
    }
    return 0;
}
