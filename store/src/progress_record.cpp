/*
 * Creates progress records that carry a fresh random event id, and formats instants for upload.
 * newUuidV4 fills 16 bytes from OpenSSL's RAND_bytes and throws when they cannot be had;
 * isoUtcTime renders epoch milliseconds as an ISO 8601 UTC timestamp.
 */
#include "praxilune/store/progress_record.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace praxilune {

namespace {
constexpr const char* kNoRandomness = "no random bytes available for an event id";
}

ProgressRecord ProgressRecord::create(std::string level, std::string sublevel, Stage stage,
                                      int stars, Millis createdAt) {
    // The star count is passed twice, filling both star members that follow the stage.
    return ProgressRecord{newUuidV4(), std::move(level), std::move(sublevel), stage, stars,
                          stars,       createdAt};
}

std::string newUuidV4() {
    std::array<unsigned char, 16> b{};
    // RAND_bytes reports success only with 1; any other result throws instead of returning an id.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        throw std::runtime_error(kNoRandomness);
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122 variant; the
    // other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // Holds 32 hex digits and four hyphens, plus the terminating null.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string isoUtcTime(Millis ms) {
    // Splits into whole seconds and a 0..999 remainder, rounding down: -1 ms becomes second -1 and
    // 999 ms, that is 1969-12-31T23:59:59.999Z.
    Millis seconds = ms / 1000;
    Millis millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Room for the widest value of every field, so nothing is ever cut: the
    // year is counted in a long long (tm_year + 1900 can pass int's range).
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace praxilune
