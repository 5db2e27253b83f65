/*
 * Exercises MessageRouter dispatch and the Arguments reader. A Responder delivers at most one
 * reply per call, whether the handler answers later, twice or throws. Argument errors name the
 * command and argument but never the value.
 */
#include "praxilune/host/message_router.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "praxilune/host/arguments.hpp"

namespace praxilune {
namespace {

// Routes one message and collects every answer delivered.
std::vector<Reply> route(const MessageRouter& router, std::string_view name, const Json& args) {
    // Collects every delivery, so a second answer would show up.
    std::vector<Reply> answers;
    router.route(name, args, Responder([&](Reply r) { answers.push_back(std::move(r)); }));
    return answers;
}

TEST(MessageRouter, DispatchesByExactNameAndAnswersUnknownNames) {
    MessageRouter router;
    router.addSync("get_panel_size", [](const Json&) { return Reply::value("comfortable"); });
    EXPECT_EQ(route(router, "get_panel_size", Json::object()),
              std::vector<Reply>{Reply::value("comfortable")});
    // Names match exactly: case, trailing space, prefix and empty name are all unknown.
    for (std::string_view name : {"GET_PANEL_SIZE", "get_panel_size ", "get_panel", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(route(router, name, Json::object()),
                  std::vector<Reply>{Reply::failure("unknown command: " + std::string(name))});
    }
}

TEST(MessageRouter, HandsOverAnObjectOrRefusesOtherArguments) {
    MessageRouter router;
    Json seen;
    router.addSync("probe", [&](const Json& args) {
        seen = args;
        return Reply::nothing();
    });
    // Null arguments reach the handler as an empty object; any other non-object is refused before
    // it runs.
    EXPECT_EQ(route(router, "probe", nullptr), std::vector<Reply>{Reply::nothing()});
    EXPECT_EQ(seen, Json::object());
    seen = nullptr;
    for (const Json& bad : {Json::array(), Json("x"), Json(3)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(route(router, "probe", bad),
                  std::vector<Reply>{Reply::failure(
                      "invalid arguments for command \"probe\": expected an object")});
    }
    EXPECT_TRUE(seen.is_null()) << "the handler must not run";
}

TEST(MessageRouter, AnswersEachCallExactlyOnce) {
    MessageRouter router;
    std::optional<Responder> kept;
    // Copies of one Responder share the answered state: the first call delivers, later calls are
    // dropped.
    router.add("later", [&](const Json&, Responder reply) { kept = reply; });
    router.add("twice", [](const Json&, Responder reply) {
        reply(Reply::value(1));
        reply(Reply::value(2));
    });
    router.add("throws", [](const Json&, Responder) { throw std::runtime_error("disk on fire"); });
    router.add("answers then throws", [](const Json&, Responder reply) {
        reply(Reply::value(1));
        throw std::runtime_error("late");
    });

    std::vector<Reply> answers;
    router.route("later", {}, Responder([&](Reply r) { answers.push_back(r); }));
    EXPECT_TRUE(answers.empty());
    (*kept)(Reply::value("done"));
    (*kept)(Reply::value("again"));
    EXPECT_EQ(answers, std::vector<Reply>{Reply::value("done")});

    EXPECT_EQ(route(router, "twice", {}), std::vector<Reply>{Reply::value(1)});
    // A throw before any answer becomes a failure holding what(); after an answer it is swallowed.
    EXPECT_EQ(route(router, "throws", {}), std::vector<Reply>{Reply::failure("disk on fire")});
    EXPECT_EQ(route(router, "answers then throws", {}), std::vector<Reply>{Reply::value(1)});
}

TEST(MessageRouter, RefusesASecondRegistrationAndKnowsSecretResults) {
    MessageRouter router;
    router.addSync("read_api_key", [](const Json&) { return Reply::nothing(); },
                   {.secretResult = true});
    router.addSync("get_api_base", [](const Json&) { return Reply::nothing(); });
    // A second registration of one name throws logic_error.
    EXPECT_THROW(router.addSync("get_api_base", [](const Json&) { return Reply::nothing(); }),
                 std::logic_error);
    EXPECT_TRUE(router.hasSecretResult("read_api_key"));
    EXPECT_FALSE(router.hasSecretResult("get_api_base"));
    EXPECT_FALSE(router.hasSecretResult("missing"));
}

TEST(Arguments, NameTheCommandAndTheArgumentButNeverTheValue) {
    const Json args = {{"text", "secret-value"},
                       {"flag", true},
                       {"n", 2.5},
                       {"i", -120},
                       {"big", 4294967296LL},
                       {"bytes", {0, 255}},
                       {"badBytes", {1, 256}},
                       {"floatBytes", {1.5}},
                       {"extra", "ignored"}};
    // Each getter returns the value or an error naming command, argument and expected kind.
    Arguments a("cmd", args);

    EXPECT_EQ(*a.text("text"), "secret-value");
    EXPECT_TRUE(*a.boolean("flag"));
    EXPECT_DOUBLE_EQ(*a.number("n"), 2.5);
    EXPECT_DOUBLE_EQ(*a.number("i"), -120);
    // int32 accepts -120 but refuses 2.5 and 4294967296, which exceeds the range.
    EXPECT_EQ(*a.int32("i"), -120);
    EXPECT_EQ(*a.bytes("bytes"), (std::vector<std::uint8_t>{0, 255}));

    const struct {
        std::function<std::string()> errorOf;
        std::string expected;
    } failures[] = {
        {[&] { return a.text("missing").error(); },
         "missing argument \"missing\" for command \"cmd\""},
        {[&] { return a.boolean("text").error(); },
         "invalid argument \"text\" for command \"cmd\": expected a boolean"},
        {[&] { return a.text("flag").error(); },
         "invalid argument \"flag\" for command \"cmd\": expected a string"},
        {[&] { return a.number("text").error(); },
         "invalid argument \"text\" for command \"cmd\": expected a number"},
        {[&] { return a.int32("n").error(); },
         "invalid argument \"n\" for command \"cmd\": expected a 32-bit integer"},
        {[&] { return a.int32("big").error(); },
         "invalid argument \"big\" for command \"cmd\": expected a 32-bit integer"},
        {[&] { return a.bytes("badBytes").error(); },
         "invalid argument \"badBytes\" for command \"cmd\": expected an array of byte values"},
        {[&] { return a.bytes("floatBytes").error(); },
         "invalid argument \"floatBytes\" for command \"cmd\": expected an array of byte values"},
        {[&] { return a.bytes("text").error(); },
         "invalid argument \"text\" for command \"cmd\": expected an array of byte values"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.expected);
        std::string error = f.errorOf();
        EXPECT_EQ(error, f.expected);
        // The value never leaks into an error text.
        EXPECT_EQ(error.find("secret-value"), std::string::npos);
    }
}

}  // namespace
}  // namespace praxilune
