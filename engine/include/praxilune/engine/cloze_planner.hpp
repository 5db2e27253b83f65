// Chooses the blanks of the cloze stage. The choice is pseudo-random but
// reproducible: it is seeded from a text (the sentence id and the number of
// stage starts), so a sentence keeps its blanks while it is shown and a new
// run of the stage blanks other words. Positions and lengths count UTF-16
// code units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/records.hpp"

namespace praxilune {

// FNV-1a (32 bit) over the UTF-16 code units of a text: each whole 16-bit
// unit is XORed in, then multiplied by the prime. For ASCII text this equals
// the usual byte-wise hash.
std::uint32_t fnv1a32(std::u16string_view text);
std::uint32_t fnv1a32(std::string_view utf8);

// The mulberry32 generator: each `next()` gives a number in [0, 1).
class Mulberry32 {
  public:
    explicit Mulberry32(std::uint32_t seed) : state_(seed) {}
    double next();

  private:
    std::uint32_t state_;
};

struct ClozePlan {
    struct Segment {
        bool isBlank = false;
        std::string text;    // text segments
        int blankIndex = 0;  // blank segments: index into `blanks`
        bool operator==(const Segment&) const = default;
    };

    std::vector<Segment> segments;   // cover the sentence in order
    std::vector<ClozeBlank> blanks;  // in sentence order
    int activeIndex = 0;
    std::string key;  // the seed text the plan was made from

    // The segments with each blank segment carrying a copy of its blank.
    std::vector<ClozeSegment> segmentView() const;
    // Index within `segments` of the active blank's segment (0 if none).
    int activeSegmentIndex() const;
    bool allSolved() const;

    bool operator==(const ClozePlan&) const = default;
};

// Plans the blanks of `text` from `seed` (the plan's `key` is left empty).
// One to three words are blanked; a sentence without any ASCII word becomes a
// single blank over the whole text.
ClozePlan planCloze(std::string_view text, std::string_view seed);

}  // namespace praxilune
