// The host command table: every command the pages may call, by exact name,
// with its arguments read by name and JSON type (camelCase, as the pages send
// them; other members ignored) before anything runs.
//
//   command              arguments                       result
//   open_panel           -                               null
//   hide_panel           -                               null (never fails)
//   open_settings        -                               null
//   get_panel_size       -                               "compact" | "comfortable" | "large"
//   set_panel_size       size: preset name               null
//   set_panel_height     height: number >= 0, expanded: boolean   null
//   save_panel_position  x, y: 32-bit integers           null
//   get_shortcuts        -                               {"toggle": text, "hide": text}
//   set_shortcuts        toggle, hide: text              null
//   get_shortcut_mechanism -                             {"mechanism","summary","hint"}
//                                                        (shortcut_mechanism.hpp)
//   read_api_key         -                               text or null (secret)
//   save_api_key         value: text                     null
//   clear_api_key        -                               null
//   get_api_base         -                               text or null
//   open_api_keys_page   -                               null (answers once the opener exits)
//   speak_text           text: text, rate: number 0.5-1 (optional),
//                        request: whole number (optional; given back by the
//                        "system-speech-ended" event when it ends by itself)   null
//   stop_system_speech   -                               null
//   read_audio_cache     relativePath: text              array of byte values
//   write_audio_cache    sentenceId: text, bytes: array of byte values   relative path
//   delete_audio_cache   relativePath: text              null
//
// Failures are the texts documented with each operation (host.hpp,
// panel_geometry.hpp, global_shortcuts.hpp, api_key_store.hpp,
// system_speech.hpp, audio_cache.hpp) and the argument texts of arguments.hpp.
#pragma once

#include <string_view>

#include "praxilune/host/host.hpp"
#include "praxilune/host/message_router.hpp"

namespace praxilune {

inline constexpr std::string_view kHostCommands[] = {
    "open_panel",       "hide_panel",         "open_settings",       "get_panel_size",
    "set_panel_size",   "set_panel_height",   "save_panel_position", "get_shortcuts",
    "set_shortcuts",    "read_api_key",       "save_api_key",        "clear_api_key",
    "get_api_base",     "open_api_keys_page", "speak_text",          "stop_system_speech",
    "read_audio_cache", "write_audio_cache",  "delete_audio_cache",  "get_shortcut_mechanism",
};

// Registers every host command into `router`, running on `host` (which must
// outlive the router's use).
void addHostCommands(MessageRouter& router, Host& host);

}  // namespace praxilune
