// Store and network work of the controllers, off the loop thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/base/loop.hpp"

namespace praxilune {

inline constexpr const char* kUnknownFailure = "unknown failure";

// The text of a failure, never empty.
inline std::string failureText(const std::exception& e) {
    return *e.what() != '\0' ? e.what() : kUnknownFailure;
}

// Runs `work` on one of the loop's workers, then `done` on the loop thread
// with its value, or with nothing and the failure text when it threw.
// `done` is dropped when `alive` has expired by then: the controller that
// asked is gone.
template <class T>
void runInBackground(Loop& loop, std::weak_ptr<bool> alive, std::function<T()> work,
                     std::function<void(std::optional<T>, std::string)> done) {
    struct Outcome {
        std::optional<T> value;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    loop.background(
        [work = std::move(work), outcome] {
            try {
                outcome->value.emplace(work());
            } catch (const std::exception& e) {
                outcome->error = failureText(e);
            } catch (...) {
                outcome->error = kUnknownFailure;
            }
        },
        [alive = std::move(alive), outcome, done = std::move(done)] {
            if (alive.lock()) {
                done(std::move(outcome->value), std::move(outcome->error));
            }
        });
}

}  // namespace praxilune
