/*
 * Parses response and cache bodies defensively. A cheap scan of bracket depth runs first, and only
 * text within kMaxJsonDepth reaches the parser, which runs without exceptions so that a failure
 * yields a discarded value.
 */
#include "service_json.hpp"

#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/store/utf8.hpp"

namespace praxilune {

bool nestedWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skipping the escaped character keeps \" from ending the string, so a bracket
                // after it is still not counted.
                ++i;  // the escaped character, whatever it is
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

Json parseServiceJson(std::string_view body) {
    // The check runs on the raw bytes: lossy decoding only replaces non-ASCII bytes, so brackets,
    // quotes and depth are the same after it.
    if (!nestedWithin(body, kMaxJsonDepth)) {
        return Json(Json::value_t::discarded);
    }
    if (isValidUtf8(body)) {
        return Json::parse(body, nullptr, false);
    }
    return Json::parse(decodeUtf8Lossy(body), nullptr, false);
}

}  // namespace praxilune
