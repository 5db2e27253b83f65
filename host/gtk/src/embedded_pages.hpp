// The page bundle (ui/web) built into the program by embed_pages.cmake.
#pragma once

#include <cstddef>
#include <string_view>

namespace praxilune {

struct EmbeddedPage {
    std::string_view path;  // relative to the bundle root, "/" separated
    const unsigned char* data;
    std::size_t size;
};

// The file at `path`, or null when the bundle has none.
const EmbeddedPage* findEmbeddedPage(std::string_view path);

}  // namespace praxilune
