// Outcomes of host operations. A host operation either succeeds (with a value
// or with nothing) or fails with one plain text: one of the host's fixed
// messages or the operating system's or shell's own error text, passed on
// unchanged. There are no error codes.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace praxilune {

// The failure half of a Result or Status: the text a caller reports.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) {
    return Failure{std::move(text)};
}

// A value of type T, or a failure text.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(Failure failure)                                                // NOLINT: implicit
        : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const std::string& error() const { return std::get<1>(state_).text; }
    Failure failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

// Success with nothing, or a failure text.
class [[nodiscard]] Status {
  public:
    Status() = default;                                                          // success
    Status(Failure failure) : error_(std::move(failure.text)), failed_(true) {}  // NOLINT: implicit

    static Status success() { return {}; }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const std::string& error() const { return error_; }
    Failure failure() const { return Failure{error_}; }

  private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace praxilune
