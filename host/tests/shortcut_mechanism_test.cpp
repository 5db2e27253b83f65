#include "praxilune/host/shortcut_mechanism.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace praxilune {
namespace {

using Kind = ShortcutMechanismStatus::Kind;

// What the settings window is told for each mechanism: only the fallbacks
// carry the hint, and a refusal gives the portal's reason.
TEST(ShortcutMechanism, EachStateHasItsTextAndOnlyTheFallbacksAHint) {
    struct Case {
        ShortcutMechanismStatus status;
        const char* mechanism;
        std::string summary;
        bool hint;
    };
    const Case cases[] = {
        {{Kind::KeyGrabs, ""}, "keyGrabs", "快捷键由 Praxilune 直接监听（X11 会话）", false},
        {{Kind::PortalPending, ""}, "portalPending", "正在向桌面申请全局快捷键…", false},
        {{Kind::Portal, ""},
         "portal",
         "快捷键已通过桌面的全局快捷键服务注册（Wayland 会话），也可在桌面设置中修改",
         false},
        {{Kind::PortalMissing, ""},
         "keyGrabsFallback",
         "桌面没有提供全局快捷键服务，快捷键只在 X11 程序的窗口中有效",
         true},
        {{Kind::PortalRefused, "用户取消"},
         "keyGrabsFallback",
         "桌面未同意注册全局快捷键：用户取消，快捷键只在 X11 程序的窗口中有效",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mechanism + std::string(" ") + c.summary);
        Json json = shortcutMechanismJson(c.status);
        EXPECT_EQ(json["mechanism"], c.mechanism);
        EXPECT_EQ(json["summary"], c.summary);
        if (c.hint) {
            const std::string hint = json["hint"];
            EXPECT_NE(hint.find("praxilune --toggle"), std::string::npos) << hint;
            EXPECT_NE(hint.find("praxilune --hide"), std::string::npos) << hint;
        } else {
            EXPECT_EQ(json["hint"], "");
        }
    }
}

// The state starts as key grabs (what the headless mode and X11 sessions
// use), is answered by get_shortcut_mechanism, and each change (not a
// repeat) reaches the settings window as an event.
TEST(ShortcutMechanism, ChangesReachTheSettingsWindowAndTheCommandAnswersTheState) {
    testing::HostHarness h;
    ASSERT_TRUE(h.start().ok());
    EXPECT_EQ(*h.invoke("get_shortcut_mechanism").ok, shortcutMechanismJson({Kind::KeyGrabs, ""}));
    h.shell.clearEvents();
    h.host->shortcutMechanism().set({Kind::PortalPending, ""});
    h.host->shortcutMechanism().set({Kind::PortalPending, ""});
    h.host->shortcutMechanism().set({Kind::PortalRefused, "no"});
    ASSERT_EQ(h.shell.events().size(), 2u);
    EXPECT_EQ(h.shell.events()[0],
              (FakeShell::Event{"shortcut-mechanism", "settings",
                                shortcutMechanismJson({Kind::PortalPending, ""})}));
    EXPECT_EQ(h.shell.events()[1].payload, shortcutMechanismJson({Kind::PortalRefused, "no"}));
    EXPECT_EQ(*h.invoke("get_shortcut_mechanism").ok,
              shortcutMechanismJson({Kind::PortalRefused, "no"}));
}

// A change of the pair that took effect is passed on (a mechanism other
// than the key grabs follows it); a refused one is not.
TEST(ShortcutMechanism, OnlyAChangeThatTookEffectIsPassedOn) {
    testing::HostHarness h;
    ASSERT_TRUE(h.start().ok());
    std::vector<ShortcutSettings> seen;
    h.host->shortcuts().setChangedHandler([&](const ShortcutSettings& s) { seen.push_back(s); });
    EXPECT_FALSE(h.invoke("set_shortcuts", {{"toggle", "Ctrl+B"}, {"hide", "Ctrl+B"}}).isOk());
    EXPECT_TRUE(
        h.invoke("set_shortcuts", {{"toggle", "Ctrl+Alt+B"}, {"hide", "Ctrl+Alt+H"}}).isOk());
    EXPECT_EQ(seen, (std::vector<ShortcutSettings>{{"Ctrl+Alt+B", "Ctrl+Alt+H"}}));
}

}  // namespace
}  // namespace praxilune
