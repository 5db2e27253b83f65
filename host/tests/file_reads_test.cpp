// Every file the host reads is a regular file of a bounded size. A named
// pipe, a device or an oversized file in its place is treated like an
// unreadable file (the settings' defaults, or an error text), at once: the
// host never waits for a writer that may never come, and never reads an
// endless device into memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "file_io.hpp"
#include "praxilune/host/global_shortcuts.hpp"
#include "praxilune/host/panel_geometry.hpp"
#include "test_support.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using testing::HostHarness;
using testing::writeFile;

struct Planted {
    const char* name;
    std::function<void(const fs::path&)> plant;
};

// What may stand where a file is expected.
const Planted kWrongKinds[] = {
    {"a named pipe with no writer",
     [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
};

// A file of `size` bytes beginning with `head` (the rest is a hole).
void writeSized(const fs::path& path, const std::string& head, std::uintmax_t size) {
    writeFile(path, head);
    fs::resize_file(path, size);
}

TEST(HostFileReads, SettingsFilesOfTheWrongKindOrSizeGiveTheDefaults) {
    HostHarness plain;
    ASSERT_TRUE(plain.start().ok());
    const std::vector<std::string> defaultCalls = plain.shell.calls();

    std::vector<Planted> cases(std::begin(kWrongKinds), std::end(kWrongKinds));
    // Well-formed settings, padded with white space beyond the bound.
    cases.push_back({"an oversized file", [](const fs::path& p) {
                         const std::string text =
                             p.filename() == kShortcutsFile
                                 ? R"({"toggle":"Ctrl+Alt+T","hide":"Ctrl+Alt+Y"})"
                             : p.filename() == kPanelSizeFile ? R"({"size":"large"})"
                                                              : R"({"x":10,"y":20})";
                         writeFile(p, text + std::string(files::kSettingsFileLimit, ' '));
                     }});
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        fs::create_directories(h.configDir());
        for (std::string_view name : {kShortcutsFile, kPanelSizeFile, kPanelPositionFile}) {
            c.plant(h.configDir() / name);
        }
        ASSERT_TRUE(h.start().ok());
        EXPECT_EQ(h.shell.calls(), defaultCalls) << "default size and place";
        Result<ShortcutSettings> shortcuts = h.host->shortcuts().active();
        ASSERT_TRUE(shortcuts.ok());
        EXPECT_EQ(shortcuts->toggle, "Shift+Alt+B");
        EXPECT_EQ(shortcuts->hide, "Shift+Alt+H");
        EXPECT_EQ(h.invoke("get_panel_size"), Reply::value("comfortable"));
    }
}

TEST(HostFileReads, TheKeyAndRecordingsOfTheWrongKindOrSizeGiveAnErrorText) {
    const struct {
        const char* name;
        std::function<void(HostHarness&)> plant;  // at "api-key" and "audio/s.mp3"
        std::string error;
    } cases[] = {
        {kWrongKinds[0].name,
         [](HostHarness& h) {
             kWrongKinds[0].plant(h.configDir() / "api-key");
             kWrongKinds[0].plant(h.cacheDir() / "audio" / "s.mp3");
         },
         "not a regular file"},
        {kWrongKinds[1].name,
         [](HostHarness& h) {
             kWrongKinds[1].plant(h.configDir() / "api-key");
             kWrongKinds[1].plant(h.cacheDir() / "audio" / "s.mp3");
         },
         "not a regular file"},
        {"files one byte over their bound",
         [](HostHarness& h) {
             writeSized(h.configDir() / "api-key", "px_ak_", files::kApiKeyFileLimit + 1);
             writeSized(h.cacheDir() / "audio" / "s.mp3", "ID3", files::kRecordingFileLimit + 1);
         },
         "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        fs::create_directories(h.configDir());
        fs::create_directories(h.cacheDir() / "audio");
        c.plant(h);
        EXPECT_EQ(h.invoke("read_api_key"), Reply::failure(c.error));
        EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s.mp3"}}),
                  Reply::failure(c.error));
    }

    // At the bound, and through a link to a regular file, both are read.
    HostHarness h;
    writeSized(h.configDir() / "api-key", "px_ak_", files::kApiKeyFileLimit);
    Reply key = h.invoke("read_api_key");
    ASSERT_TRUE(key.isOk()) << key.error;
    EXPECT_EQ(key.ok->get<std::string>().size(), files::kApiKeyFileLimit);
    writeFile(h.root() / "kept.mp3", "ID3");
    fs::create_directories(h.cacheDir() / "audio");
    fs::create_symlink(h.root() / "kept.mp3", h.cacheDir() / "audio" / "s.mp3");
    EXPECT_EQ(h.invoke("read_audio_cache", {{"relativePath", "s.mp3"}}),
              Reply::value(Json(std::vector<int>{'I', 'D', '3'})));
}

}  // namespace
}  // namespace praxilune
