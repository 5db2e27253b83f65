// The "app_state" table's records (docs/store.md): small JSON documents by
// key, read and written by the local store and by the settings beside it
// that have no LocalStore of their own.
#pragma once

#include <optional>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/records.hpp"  // Json
#include "praxilune/store/database.hpp"

namespace praxilune {

// The record under `key`; nothing when absent or not valid JSON.
std::optional<Json> readAppStateRecord(Database& db, std::string_view key);
void writeAppStateRecord(Database& db, std::string_view key, const Json& value, Millis now);

}  // namespace praxilune
