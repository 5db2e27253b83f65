// The panel's store objects in one piece: the database file, the service
// endpoint over the host, the local store and the service client. Built
// behind this header so that the app's wiring (which speaks to the host)
// does not include the store's engine-facing headers.
#pragma once

#include <filesystem>
#include <memory>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/store/host_access.hpp"

namespace praxilune {

class LocalStore;
class ServiceClient;
struct StoreBundle;

struct StoreBundleDeleter {
    void operator()(StoreBundle* bundle) const;
};
using StoreBundlePtr = std::unique_ptr<StoreBundle, StoreBundleDeleter>;

// Nothing is opened until the first operation. The service settings are
// this build's (the same default origin and key prefix as the host's).
StoreBundlePtr makeStoreBundle(HostAccess& host, const std::filesystem::path& databaseFile,
                               const Clock& clock, Loop& loop);
LocalStore& storeOf(StoreBundle& bundle);
ServiceClient& serviceOf(StoreBundle& bundle);

}  // namespace praxilune
