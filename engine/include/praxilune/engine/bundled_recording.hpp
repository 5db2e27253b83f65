// Recordings shipped with the app (the built-in library's): a sentence whose
// `audioUrl` begins "library:" names a file beside the program, not a path
// of the learning service, so it can be heard offline like the system voice.
#pragma once

#include <string_view>

namespace praxilune {

inline constexpr std::string_view kBundledRecordingScheme = "library:";

inline bool isBundledRecording(std::string_view audioUrl) {
    return audioUrl.starts_with(kBundledRecordingScheme);
}

}  // namespace praxilune
