/*
 * Reads and writes one JSON record per key in the "app_state" table. A read selects the payload
 * text and parses it. A write serializes the value with dump and replaces any row under the same
 * key, stamping it with the time given.
 */
#include "app_state.hpp"

#include <string>

#include "service_json.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kSelectRecord = "select payload from app_state where state_key = ?1";
constexpr std::string_view kWriteRecord =
    "insert or replace into app_state (state_key, payload, updated_at) values (?1, ?2, ?3)";

}  // namespace

std::optional<Json> readAppStateRecord(Database& db, std::string_view key) {
    std::optional<std::string> payload;
    db.select(kSelectRecord, {key}, [&](const SqlRow& row) { payload = row.text(0); });
    if (!payload) {
        return std::nullopt;
    }
    // A payload that does not parse comes back as a discarded value and is then treated as absent,
    // just like a missing row.
    Json value = parseServiceJson(*payload);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

void writeAppStateRecord(Database& db, std::string_view key, const Json& value, Millis now) {
    db.execute(kWriteRecord, {key, value.dump(), now});
}

}  // namespace praxilune
