/*
 * Runs libraryProblem on the local lane and passes its text to `say` on the loop thread. An empty
 * text, a failure or an expired `alive` says nothing.
 */
#include "library_notice.hpp"

#include "background_work.hpp"

namespace praxilune {

void announceLibraryProblem(Loop& loop, std::weak_ptr<bool> alive,
                            std::function<void(std::string text)> say) {
    runInBackground<std::string>(
        loop, Lane::Local, std::move(alive), [] { return libraryProblem(); },
        [say = std::move(say)](std::optional<std::string> problem, const std::string&) {
            if (problem && !problem->empty()) {
                say(std::move(*problem));
            }
        });
}

}  // namespace praxilune
