// Looks into the panel's store for the tests, in a file of its own because
// the store's headers and the host's cannot meet in one source file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace praxilune {
class LocalStore;
class ServiceClient;
}  // namespace praxilune

namespace praxilune::testing {

// The sentence texts of a lesson as the store gives it (cache first).
std::vector<std::string> lessonTexts(ServiceClient& service, const std::string& level,
                                     const std::string& sublevel);
std::int64_t countRows(LocalStore& store, const std::string& table);
// The first column of the first row of a query (-1 without one).
std::int64_t queryNumber(LocalStore& store, const std::string& sql);
// The account's total stars on the service, as a pull sees them.
std::optional<std::int64_t> serviceTotalStars(LocalStore& store);

}  // namespace praxilune::testing

namespace praxilune::testing {

// Adds a fault to a development service started with "--control" (the
// fault's JSON form, docs/devservice.md); false when it was refused.
bool addServiceFault(const std::string& baseUrl, const std::string& faultJson);

}  // namespace praxilune::testing

namespace praxilune::testing {

// How many requests for exactly `path` a "--control" service has seen.
int countServiceRequests(const std::string& baseUrl, const std::string& path);

}  // namespace praxilune::testing

namespace praxilune::testing {

// Imports a custom book "练习册" of one lesson with the given sentences.
void importCustomBook(LocalStore& store, const std::vector<std::string>& sentences);

}  // namespace praxilune::testing
