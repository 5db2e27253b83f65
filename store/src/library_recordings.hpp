// The built-in library's recordings, read from beside the program.
#pragma once

#include <optional>
#include <string_view>

#include "praxilune/store/local_store.hpp"

namespace praxilune {

// The recording an `audioUrl` "library:BOOK/SENTENCE" names, when the
// library in use is usable and that book holds that sentence; the URL only picks
// among the library's own sentences and never becomes a path itself.
// Nothing when it cannot be read.
std::optional<AudioData> bundledRecording(std::string_view audioUrl);

// Bound of one library recording: a sentence is a few seconds.
inline constexpr std::size_t kMaxLibraryRecordingBytes = 4 * 1024 * 1024;

}  // namespace praxilune
