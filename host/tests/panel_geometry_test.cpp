/*
 * Exercises the host's panel geometry by sending commands to a HostHarness, then checking the fake
 * shell's main window, the files in the config directory and the shell's recorded events and
 * calls. Presets become physical sizes by the monitor scale: comfortable is 760x60, compact 640x48
 * and large 900x72 at scale 1. A resize keeps the horizontal centre and the bottom edge. An
 * expansion remembers a top edge in an anchor that a collapse restores and a size change clears.
 * Stored size and position files are read leniently, falling back to defaults, and a failing step
 * stops the later steps of its command.
 */
#include "praxilune/host/panel_geometry.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;
using testing::readFile;
using testing::writeFile;

// Returns a reference into the fake shell, so changes made through it alter the window the host
// queries next.
FakeShell::Window& mainWindow(HostHarness& h) {
    return h.shell.window("main");
}

// Sets the fake window's geometry directly, without going through the host, so the next command
// starts from exactly this position and physical size.
void place(HostHarness& h, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t height) {
    mainWindow(h).position = {x, y};
    mainWindow(h).size = {w, height};
}

TEST(PanelGeometry, FreshInstallIsComfortableAndCentredAboveTheBottomEdge) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    EXPECT_EQ(h.invoke("get_panel_size"), Reply::value("comfortable"));
    // Comfortable at scale 1 is 760x60. Centring on 1920 gives x = (1920 - 760) / 2 = 580, and the
    // bottom edge sits 56 px above the monitor's bottom.
    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{760, 60}));
    EXPECT_EQ(mainWindow(h).position, (PhysicalPosition{580, 1080 - 60 - 56}));
    EXPECT_FALSE(std::filesystem::exists(h.configDir() / "panel-size.json"))
        << "reading the default writes nothing";
}

TEST(PanelGeometry, SizeChangeKeepsCentreAndBottomEdgeAtScaleTwo) {
    HostHarness h;
    h.shell.setMonitors({Monitor{{0, 0}, {3840, 2160}, 2.0}});
    ASSERT_TRUE(h.start().ok());
    // At scale 2 the comfortable preset doubles to 1520x120.
    ASSERT_EQ(mainWindow(h).size, (PhysicalSize{1520, 120}));
    const PhysicalPosition before = mainWindow(h).position;
    h.shell.clearEvents();

    EXPECT_EQ(h.invoke("set_panel_size", {{"size", "large"}}), Reply::nothing());

    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{1800, 144}));
    // Large at scale 2 is 1800x144. x moves by (1520 - 1800) / 2 = -140 to keep the centre, and y
    // moves by 120 - 144 = -24 to keep the bottom edge.
    EXPECT_EQ(mainWindow(h).position, (PhysicalPosition{before.x - 140, before.y - 24}));
    // The size file holds only the preset name as a JSON string.
    EXPECT_EQ(readFile(h.configDir() / "panel-size.json"), "\"large\"");
    // A successful change sends exactly one event, addressed to the main window and carrying the
    // new name.
    EXPECT_EQ(h.shell.events(),
              (std::vector<FakeShell::Event>{{"panel-size-changed", "main", Json("large")}}));
    EXPECT_EQ(h.invoke("get_panel_size"), Reply::value("large"));
}

TEST(PanelGeometry, HorizontalShiftTruncatesTowardZero) {
    const struct {
        std::uint32_t width;
        std::int32_t x;
        const char* preset;
        std::int32_t expectedX;
    } cases[] = {
        {900, 100, "compact", 230},     // 260 / 2
        {795, 100, "large", 100 - 52},  // -105 / 2 truncates to -52
        {641, 0, "compact", 0},         // 1 / 2 truncates to 0
        {639, 0, "compact", 0},         // -1 / 2 truncates to 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " from width " + std::to_string(c.width));
        HostHarness h;
        h.create();
        place(h, c.x, 500, c.width, 60);
        ASSERT_EQ(h.invoke("set_panel_size", {{"size", c.preset}}), Reply::nothing());
        EXPECT_EQ(mainWindow(h).position.x, c.expectedX);
        // Before the change the bottom edge is 500 + 60 = 560. y is adjusted for the new height so
        // that the sum stays 560.
        EXPECT_EQ(mainWindow(h).position.y + static_cast<std::int32_t>(mainWindow(h).size.height),
                  560)
            << "bottom edge kept";
    }
}

TEST(PanelGeometry, ExpansionStaysOnScreenAndCollapseRestoresTheTop) {
    HostHarness h;
    h.create();
    place(h, 300, 1080 - 30, 760, 60);  // top edge 30 px above the monitor's bottom

    EXPECT_EQ(h.invoke("set_panel_height", {{"height", 300}, {"expanded", true}}),
              Reply::nothing());
    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{760, 300}));
    // Keeping the top edge at 1050 would put the bottom at 1350, past the monitor. The panel is
    // therefore lifted until its bottom is 8 px above the monitor's bottom: 1080 - 8 - 300 = 780 -
    // 8.
    EXPECT_EQ(mainWindow(h).position, (PhysicalPosition{300, 1080 - 8 - 300}));

    // The list grows while open: the first top edge is kept.
    EXPECT_EQ(h.invoke("set_panel_height", {{"height", 400}, {"expanded", true}}),
              Reply::nothing());
    // The anchor still holds 1050 from before the first expansion, and the taller panel is again
    // lifted to end 8 px above the monitor's bottom.
    EXPECT_EQ(mainWindow(h).position.y, 1080 - 8 - 400);

    EXPECT_EQ(h.invoke("set_panel_height", {{"height", 60}, {"expanded", false}}),
              Reply::nothing());
    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{760, 60}));
    // Collapsing moves back to the remembered top edge 1050 and then forgets it.
    EXPECT_EQ(mainWindow(h).position, (PhysicalPosition{300, 1080 - 30}));

    // Collapsing again, with nothing remembered, does not move the panel.
    h.shell.clearCalls();
    EXPECT_EQ(h.invoke("set_panel_height", {{"height", 60}, {"expanded", false}}),
              Reply::nothing());
    EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"setSize main 760x60"});
}

TEST(PanelGeometry, ExpansionThatFitsDoesNotMoveAndHeightIsScaledToTheNearestPixel) {
    HostHarness h;
    h.shell.setMonitors({Monitor{{0, 0}, {1920, 1080}, 1.5}});
    h.create();
    place(h, 10, 100, 1140, 90);
    // Heights arrive in logical pixels and are multiplied by the monitor scale: 30.5 × 1.5 =
    // 45.75.
    EXPECT_EQ(h.invoke("set_panel_height", {{"height", 30.5}, {"expanded", true}}),
              Reply::nothing());
    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{1140, 46}));  // 45.75 rounds to 46
    // A top edge of 100 plus a height of 46 stays well above 1080 - 8, so the expansion leaves the
    // position unchanged.
    EXPECT_EQ(mainWindow(h).position, (PhysicalPosition{10, 100}));
    EXPECT_EQ(toPhysical(20.5, 1.0), 21u) << "halves away from zero";
    EXPECT_EQ(toPhysical(20.4, 1.0), 20u);
}

TEST(PanelGeometry, SizeChangeForgetsTheExpansionAnchor) {
    HostHarness h;
    h.create();
    place(h, 300, 1050, 760, 60);
    ASSERT_EQ(h.invoke("set_panel_height", {{"height", 300}, {"expanded", true}}),
              Reply::nothing());
    // Changing the preset clears the anchor that the expansion above remembered.
    ASSERT_EQ(h.invoke("set_panel_size", {{"size", "comfortable"}}), Reply::nothing());
    const PhysicalPosition afterSize = mainWindow(h).position;
    ASSERT_EQ(h.invoke("set_panel_height", {{"height", 60}, {"expanded", false}}),
              Reply::nothing());
    // With no anchor left, the collapse only resizes, so the panel stays where the size change put
    // it.
    EXPECT_EQ(mainWindow(h).position, afterSize);
}

TEST(PanelGeometry, DefaultPlacementOnThePrimaryMonitor) {
    const struct {
        const char* name;
        Monitor primary;
        PhysicalPosition expected;
    } cases[] = {
        {"centred", {{0, 0}, {1920, 1080}, 1.0}, {580, 964}},
        {"primary right of the origin", {{1920, 0}, {1280, 1024}, 1.0}, {1920 + 260, 1024 - 116}},
        {"narrower than the panel", {{-640, 0}, {640, 480}, 1.0}, {-640, 480 - 116}},
        {"shorter than the panel and margin", {{0, 0}, {1024, 100}, 1.0}, {132, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        h.shell.setMonitors({c.primary});
        ASSERT_TRUE(h.start().ok());
        EXPECT_EQ(mainWindow(h).size, (PhysicalSize{760, 60}));
        // x centres the 760-wide panel but is clamped to the monitor's left edge: a 640-wide
        // monitor gives -640 - 60 = -700, which is clamped to -640. y is the bottom minus 60 minus
        // 56, clamped to the top: 100 - 116 = -16 becomes 0.
        EXPECT_EQ(mainWindow(h).position, c.expected);
    }
}

TEST(PanelGeometry, StoredPositionIsReadLeniently) {
    // The default placement on the harness's 1920x1080 monitor, used whenever the stored file is
    // rejected.
    const PhysicalPosition byDefault{580, 964};
    const struct {
        std::string file;
        PhysicalPosition expected;
    } cases[] = {
        {R"({"y":5,"x":7,"note":1})", {7, 5}},
        {" \n{\"x\":-7,\"y\":5}\r\n", {-7, 5}},
        {"[7,5]", {7, 5}},
        {R"({"x":7})", byDefault},
        {R"({"x":7,"x":8,"y":1})", byDefault},
        {R"({"x":7.0,"y":5})", byDefault},
        {R"({"x":2147483648,"y":0})", byDefault},
        {R"({"x":-2147483648,"y":2147483647})", {-2147483647 - 1, 2147483647}},
        {"[7,5,1]", byDefault},
        {R"({"x":"7","y":5})", byDefault},
        {R"({"x":7,"y":5} x)", byDefault},
        {"", byDefault},
        {"\xFF", byDefault},
    };
    // Accepted forms: an object with integer x and y in any order, possibly with extra members or
    // surrounding whitespace, or a two-element array; the full signed 32-bit range is allowed.
    // Rejected forms: a missing or repeated key, fractional or quoted numbers, values beyond 32
    // bits, longer arrays, trailing text, an empty file, or a byte that is not JSON.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        HostHarness h;
        writeFile(h.configDir() / "panel-position.json", c.file);
        ASSERT_TRUE(h.start().ok());
        EXPECT_EQ(mainWindow(h).position, c.expected);
    }
}

TEST(PanelGeometry, StoredSizeIsReadLeniently) {
    const struct {
        std::string file;
        const char* expected;
    } cases[] = {
        {"\"large\"", "large"},
        {" \"compact\" \n", "compact"},
        {R"({"large":null})", "large"},
        {R"({"large":1})", "comfortable"},
        {R"({"large":null,"compact":null})", "comfortable"},
        {"\"huge\"", "comfortable"},
        {"\"Large\"", "comfortable"},
        {"\"large\"x", "comfortable"},
        {"large", "comfortable"},
        {"2", "comfortable"},
        {"", "comfortable"},
    };
    // A name counts as a JSON string or as the only key of an object whose value is null. Names
    // are case-sensitive, and anything else falls back to comfortable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(panelSizeName(parsePanelSizeFile(c.file)), c.expected);
    }
    HostHarness h;
    writeFile(h.configDir() / "panel-size.json", " \"compact\"\n");
    ASSERT_TRUE(h.start().ok());
    EXPECT_EQ(h.invoke("get_panel_size"), Reply::value("compact"));
    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{640, 48})) << "start-up applies the stored preset";
}

TEST(PanelGeometry, BadArgumentsChangeNothingAndSurplusMembersAreIgnored) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    // The snapshot is taken after start-up placement, so each rejected call below is compared
    // against the placed panel.
    const FakeShell::Window before = mainWindow(h);
    h.shell.clearEvents();
    const struct {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"set_panel_size",
         {{"size", "huge"}},
         "invalid argument \"size\" for command \"set_panel_size\": expected one of \"compact\", "
         "\"comfortable\", \"large\""},
        {"set_panel_size", Json::object(),
         "missing argument \"size\" for command \"set_panel_size\""},
        {"set_panel_height",
         {{"height", "60"}, {"expanded", true}},
         "invalid argument \"height\" for command \"set_panel_height\": expected a number"},
        {"set_panel_height",
         {{"height", -1}, {"expanded", true}},
         "invalid argument \"height\" for command \"set_panel_height\": expected a number not "
         "below 0"},
        {"set_panel_height",
         {{"height", 60}},
         "missing argument \"expanded\" for command \"set_panel_height\""},
        {"save_panel_position",
         {{"x", 1.5}, {"y", 2}},
         "invalid argument \"x\" for command \"save_panel_position\": expected a 32-bit integer"},
        {"save_panel_position",
         {{"x", 1}, {"y", 3000000000LL}},
         "invalid argument \"y\" for command \"save_panel_position\": expected a 32-bit integer"},
    };
    // Each call is rejected while its arguments are checked, before any window change, file write
    // or event.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
        EXPECT_EQ(h.invoke(c.command, c.args), Reply::failure(c.error));
    }
    EXPECT_EQ(mainWindow(h).size, before.size);
    EXPECT_EQ(mainWindow(h).position, before.position);
    EXPECT_TRUE(h.shell.events().empty());
    EXPECT_FALSE(std::filesystem::exists(h.configDir() / "panel-size.json"));
    EXPECT_FALSE(std::filesystem::exists(h.configDir() / "panel-position.json"));

    // A valid size is still applied when an unknown extra member comes with it.
    EXPECT_EQ(h.invoke("set_panel_size", {{"size", "compact"}, {"extra", 1}}), Reply::nothing());
    EXPECT_EQ(mainWindow(h).size, (PhysicalSize{640, 48}));
}

TEST(PanelGeometry, SavesPositionCompactlyIncludingNegativeCoordinates) {
    HostHarness h;
    EXPECT_EQ(h.invoke("save_panel_position", {{"x", -120}, {"y", 40}}), Reply::nothing());
    // The position is written without spaces, with x before y whatever order the arguments came
    // in.
    EXPECT_EQ(readFile(h.configDir() / "panel-position.json"), R"({"x":-120,"y":40})");
    EXPECT_EQ(h.invoke("save_panel_position", {{"y", 1290}, {"x", 812}}), Reply::nothing());
    EXPECT_EQ(readFile(h.configDir() / "panel-position.json"), R"({"x":812,"y":1290})");

    // A fresh harness given the saved file places the panel there at start-up, although y = 1290
    // lies below the 1080-high monitor.
    HostHarness restarted;
    writeFile(restarted.configDir() / "panel-position.json",
              readFile(h.configDir() / "panel-position.json"));
    ASSERT_TRUE(restarted.start().ok());
    EXPECT_EQ(mainWindow(restarted).position, (PhysicalPosition{812, 1290}))
        << "applied as stored, even off every screen";
}

TEST(PanelGeometry, FailuresReportTheirTextAndStopLaterSteps) {
    {
        SCOPED_TRACE("no main window");
        HostHarness h;
        h.create();
        h.shell.removeWindow("main");
        EXPECT_EQ(h.invoke("set_panel_size", {{"size", "large"}}),
                  Reply::failure("main window not found"));
        EXPECT_EQ(h.invoke("set_panel_height", {{"height", 60}, {"expanded", true}}),
                  Reply::failure("main window not found"));
        // restorePanelPosition reports the same missing-window text as the commands do.
        EXPECT_EQ(h.host->geometry().restorePanelPosition().error(), "main window not found");
    }
    {
        SCOPED_TRACE("anchor poisoned");
        HostHarness h;
        h.create();
        // With the anchor lock poisoned, both commands fail before they resize or write anything.
        testing::poison(h.host->geometry().anchor());
        const FakeShell::Window before = mainWindow(h);
        EXPECT_EQ(h.invoke("set_panel_size", {{"size", "large"}}),
                  Reply::failure("anchor lock poisoned"));
        EXPECT_EQ(h.invoke("set_panel_height", {{"height", 300}, {"expanded", true}}),
                  Reply::failure("anchor lock poisoned"));
        EXPECT_EQ(mainWindow(h).size, before.size);
        EXPECT_FALSE(std::filesystem::exists(h.configDir() / "panel-size.json"));
    }
    {
        SCOPED_TRACE("the size file cannot be written");
        HostHarness h;
        h.create();
        // A directory at the file's path makes the write fail with the system's error text.
        std::filesystem::create_directories(h.configDir() / "panel-size.json");
        // set_panel_size resizes and moves before it writes the file, and sends its event only
        // after the write succeeds.
        EXPECT_EQ(h.invoke("set_panel_size", {{"size", "large"}}),
                  Reply::failure("Is a directory"));
        EXPECT_EQ(mainWindow(h).size, (PhysicalSize{900, 72})) << "already resized";
        EXPECT_TRUE(h.shell.events().empty()) << "no event after a failed write";
    }
    {
        SCOPED_TRACE("the shell refuses the resize");
        HostHarness h;
        h.create();
        // A refused resize stops the command before the move and before the file write.
        h.shell.failOn(FakeCall::SetSize, "resize refused");
        h.shell.clearCalls();
        EXPECT_EQ(h.invoke("set_panel_size", {{"size", "large"}}),
                  Reply::failure("resize refused"));
        EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"setSize main 900x72"})
            << "no move after a failed resize";
        EXPECT_FALSE(std::filesystem::exists(h.configDir() / "panel-size.json"));
    }
    {
        SCOPED_TRACE("a window query fails");
        HostHarness h;
        h.create();
        // A failing position query becomes the command's error.
        h.shell.failOn(FakeCall::OuterPosition, "no position");
        EXPECT_EQ(h.invoke("set_panel_height", {{"height", 60}, {"expanded", true}}),
                  Reply::failure("no position"));
    }
    {
        SCOPED_TRACE("no primary monitor at start-up");
        HostHarness h;
        h.shell.setMonitors({});
        ASSERT_TRUE(h.start().ok()) << "start-up ignores a failed placement";
        EXPECT_EQ(mainWindow(h).position, (PhysicalPosition{-60, -12}))
            << "where the shell created it, moved only by the preset's resize";
        // restorePanelPosition needs a primary monitor and reports when there is none.
        EXPECT_EQ(h.host->geometry().restorePanelPosition().error(), "primary monitor not found");
    }
}

}  // namespace
}  // namespace praxilune
