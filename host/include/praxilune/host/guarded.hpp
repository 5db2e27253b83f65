// A managed host state: one value behind its own mutex.
//
// If an exception leaves a scope while it holds the lock, the state counts as
// poisoned from then on (the value may be half-changed), and every later
// `lock()` fails with "<label> poisoned", for example "anchor lock poisoned".
// Host operations report that text instead of working on a broken value.
// Each lock is held only for one operation; no operation holds two states.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "praxilune/host/result.hpp"

namespace praxilune {

template <class T>
class Guarded {
  public:
    // `label` names the lock in its failure text: "anchor lock" gives
    // "anchor lock poisoned".
    Guarded(std::string label, T initial) : label_(std::move(label)), value_(std::move(initial)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Exclusive access to the value while it lives. Movable, not copyable.
    class Access {
      public:
        Access(Access&& other) noexcept = default;
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (owner_ != nullptr && lock_.owns_lock() &&
                std::uncaught_exceptions() > exceptionsAtEntry_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Access(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptionsAtEntry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptionsAtEntry_;
    };

    // Waits for the lock. Fails with "<label> poisoned" when an earlier holder
    // failed while holding it.
    Result<Access> lock() {
        Access access(*this);
        if (poisoned_) {
            return fail(label_ + " poisoned");
        }
        return Result<Access>(std::move(access));
    }

    const std::string& label() const { return label_; }

  private:
    std::string label_;
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_;
};

}  // namespace praxilune
