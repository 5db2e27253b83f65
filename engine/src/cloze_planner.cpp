/*
 * Picks the words of a sentence to blank out for the cloze stage and splits the sentence into text
 * and blank segments. planCloze converts the sentence to UTF-16, finds its ASCII words, shuffles
 * the preferred candidates with a Mulberry32 generator seeded by the FNV-1a hash of the seed
 * string, and keeps up to three of them in sentence order. The same text and seed therefore always
 * give the same plan. A ClozePlan's segments refer to its blanks by index, which segmentView and
 * activeSegmentIndex resolve.
 */
#include "praxilune/engine/cloze_planner.hpp"

#include <algorithm>
#include <cmath>

#include "unicode_text.hpp"

namespace praxilune {

namespace {

// The standard 32-bit FNV-1a offset basis and prime.
constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

bool isAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool isApostrophe(char16_t c) {
    return c == u'\'' || c == u'\u2019';
}

struct Word {
    std::size_t start;
    std::size_t length;
};

// Runs of ASCII letters, optionally joined by single apostrophes to further
// runs of letters ("don't" is one word); digits, accented letters and
// hyphens end a word.
std::vector<Word> findWords(const std::u16string& text) {
    std::vector<Word> words;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (!isAsciiLetter(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && isAsciiLetter(text[i])) {
            ++i;
        }
        // An apostrophe joins only when a letter follows it, so the trailing apostrophe of "dogs'"
        // is left out of the word.
        while (i + 1 < n && isApostrophe(text[i]) && isAsciiLetter(text[i + 1])) {
            ++i;
            while (i < n && isAsciiLetter(text[i])) {
                ++i;
            }
        }
        words.push_back({start, i - start});
    }
    return words;
}

// Offsets are UTF-16 indices; the piece is converted back to UTF-8 for the plan.
std::string slice(const std::u16string& text, std::size_t from, std::size_t to) {
    return toUtf8(text.substr(from, to - from));
}

}  // namespace

// Hashes UTF-16 code units rather than bytes. The UTF-8 overload converts first, so both overloads
// give the same hash for the same text.
std::uint32_t fnv1a32(std::u16string_view text) {
    std::uint32_t hash = kFnvOffsetBasis;
    for (char16_t unit : text) {
        hash ^= static_cast<std::uint32_t>(unit);
        hash *= kFnvPrime;
    }
    return hash;
}

std::uint32_t fnv1a32(std::string_view utf8) {
    return fnv1a32(std::u16string_view(toUtf16(utf8)));
}

double Mulberry32::next() {
    state_ += 0x6D2B79F5u;
    std::uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
    t = (t + ((t ^ (t >> 7)) * (t | 61u))) ^ t;
    // Dividing the 32-bit result by 2^32 gives a value in [0, 1).
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

std::vector<ClozeSegment> ClozePlan::segmentView() const {
    std::vector<ClozeSegment> out;
    out.reserve(segments.size());
    for (const Segment& s : segments) {
        if (s.isBlank) {
            out.push_back({true, {}, blanks[static_cast<std::size_t>(s.blankIndex)]});
        } else {
            out.push_back({false, s.text, {}});
        }
    }
    return out;
}

// Gives the position within segments of the active blank, or 0 when no blank segment carries that
// index.
int ClozePlan::activeSegmentIndex() const {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].isBlank && segments[i].blankIndex == activeIndex) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

bool ClozePlan::allSolved() const {
    return std::all_of(blanks.begin(), blanks.end(), [](const ClozeBlank& b) { return b.solved; });
}

ClozePlan planCloze(std::string_view textUtf8, std::string_view seed) {
    const std::u16string text = toUtf16(textUtf8);
    Mulberry32 random(fnv1a32(seed));
    const std::vector<Word> words = findWords(text);

    // Prefer words of three or more letters, then of two, then any.
    std::vector<std::size_t> candidates;
    for (std::size_t minLength : {3u, 2u, 1u}) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].length >= minLength) {
                candidates.push_back(i);
            }
        }
        if (!candidates.empty()) {
            break;
        }
    }

    const auto c = static_cast<long>(candidates.size());
    // The count is 40% of the candidates rounded up, at least 1 and at most 3, and never more than
    // there are. So 4 candidates give ceil(1.6) = 2 blanks, 12 give 5 capped to 3, and none give
    // 0.
    const long blankCount =
        std::min(c, std::max(1L, std::min(3L, static_cast<long>(std::ceil(c * 0.4)))));

    // A Fisher–Yates shuffle from the back: each h swaps with a position drawn from [0, h], so the
    // first blankCount entries are a seeded random choice.
    for (std::size_t h = candidates.size(); h-- > 1;) {
        const auto p =
            static_cast<std::size_t>(std::floor(random.next() * static_cast<double>(h + 1)));
        std::swap(candidates[h], candidates[p]);
    }
    std::vector<std::size_t> chosen(candidates.begin(), candidates.begin() + blankCount);
    // Sorting restores sentence order, so the cursor below only moves forward.
    std::sort(chosen.begin(), chosen.end());

    ClozePlan plan;
    std::size_t cursor = 0;
    for (std::size_t index : chosen) {
        const Word& w = words[index];
        if (w.start > cursor) {
            plan.segments.push_back({false, slice(text, cursor, w.start), 0});
        }
        // A blank is at least two wide, even for a one-letter word.
        plan.blanks.push_back({slice(text, w.start, w.start + w.length), "", false,
                               static_cast<int>(std::max<std::size_t>(2, w.length))});
        plan.segments.push_back({true, {}, static_cast<int>(plan.blanks.size() - 1)});
        cursor = w.start + w.length;
    }
    if (plan.blanks.empty()) {
        // No ASCII word at all (digits only, Chinese): the whole sentence is
        // the one blank.
        plan.blanks.push_back({std::string(textUtf8), "", false,
                               static_cast<int>(std::max<std::size_t>(2, text.size()))});
        plan.segments.push_back({true, {}, 0});
        return plan;
    }
    if (cursor < text.size()) {
        plan.segments.push_back({false, slice(text, cursor, text.size()), 0});
    }
    return plan;
}

}  // namespace praxilune
