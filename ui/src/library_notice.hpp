// Says once, at the panel's start, why the built-in library is not offered.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "praxilune/base/loop.hpp"
#include "praxilune/store/built_in_library.hpp"

namespace praxilune {

// Asks on the local lane (which reads the library in use if nothing has
// yet) and calls `say` on the loop thread with the learner's sentence, only
// when the library was expected and cannot be used.
void announceLibraryProblem(Loop& loop, std::weak_ptr<bool> alive,
                            std::function<void(std::string text)> say);

}  // namespace praxilune
