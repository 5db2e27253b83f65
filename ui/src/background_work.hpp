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

// Which of the loop's lanes runs a piece of work: Local for the database,
// files and the host's commands; Network for anything that may wait on the
// service. A stalled service then holds up only network work.
enum class Lane { Local, Network };

// Runs `work` on one of the lane's workers, then `done` on the loop thread
// with its value, or with nothing and the failure text when it threw.
// `done` is dropped when `alive` has expired by then: the controller that
// asked is gone.
template <class T>
void runInBackground(Loop& loop, Lane lane, std::weak_ptr<bool> alive, std::function<T()> work,
                     std::function<void(std::optional<T>, std::string)> done) {
    struct Outcome {
        std::optional<T> value;
        std::string error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto run = [work = std::move(work), outcome] {
        try {
            outcome->value.emplace(work());
        } catch (const std::exception& e) {
            outcome->error = failureText(e);
        } catch (...) {
            outcome->error = kUnknownFailure;
        }
    };
    auto finish = [alive = std::move(alive), outcome, done = std::move(done)] {
        if (alive.lock()) {
            done(std::move(outcome->value), std::move(outcome->error));
        }
    };
    if (lane == Lane::Network) {
        loop.backgroundNetwork(std::move(run), std::move(finish));
    } else {
        loop.background(std::move(run), std::move(finish));
    }
}

// Cache first: `local` on the local lane; only when it gives nothing (or
// throws) `network` on the network lane. `done` gets the value of the one
// that gave it, or the failure of the last one run. A cached answer thus
// arrives however stalled the service is.
template <class T>
void runCacheFirst(Loop& loop, std::weak_ptr<bool> alive, std::function<std::optional<T>()> local,
                   std::function<T()> network,
                   std::function<void(std::optional<T>, std::string)> done) {
    runInBackground<std::optional<T>>(
        loop, Lane::Local, alive, std::move(local),
        [&loop, alive, network = std::move(network), done = std::move(done)](
            std::optional<std::optional<T>> cached, std::string) mutable {
            if (cached && *cached) {
                done(std::move(*cached), {});
                return;
            }
            runInBackground<T>(loop, Lane::Network, alive, std::move(network), std::move(done));
        });
}

}  // namespace praxilune
