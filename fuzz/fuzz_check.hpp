// The fuzz targets' checks: a broken invariant prints what broke and
// aborts, which libFuzzer (and the corpus runs) report as a failure with
// the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace praxilune::fuzz {

// Reads the input from the front: fixed-size values first, the rest as text.
class Input {
  public:
    Input(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    template <class T>
    T take() {
        T value{};
        unsigned char* out = reinterpret_cast<unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) {
            out[i] = data_[pos_++];
        }
        return value;
    }

    // Text up to the next byte equal to `separator` (not included), or to
    // the end.
    std::string_view text(char separator) {
        std::string_view rest = remaining();
        std::size_t end = rest.find(separator);
        if (end == std::string_view::npos) {
            pos_ = size_;
            return rest;
        }
        pos_ += end + 1;
        return rest.substr(0, end);
    }

    std::string_view remaining() const {
        return {reinterpret_cast<const char*>(data_) + pos_, size_ - pos_};
    }

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace praxilune::fuzz
