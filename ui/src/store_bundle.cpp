/*
 * Builds the panel's database, service endpoint, local store and service client as one bundle,
 * reached only through an opaque owning pointer. Members are built in declaration order, each from
 * the ones above it: the endpoint gets settings from buildServiceSettings, the store uses the
 * database and endpoint, the client uses the store and endpoint. Callers get the store and client
 * through storeOf and serviceOf.
 */
#include "praxilune/ui/store_bundle.hpp"

#include "praxilune/host/service_settings.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/store/service_endpoint.hpp"

namespace praxilune {

namespace {

ServiceSettings buildServiceSettings() {
    ServiceSettings settings;
    settings.defaultOrigin = std::string(kDefaultServiceOrigin);
    settings.keyPrefix = std::string(kApiKeyPrefix);
    return settings;
}

}  // namespace

struct StoreBundle {
    StoreBundle(HostAccess& host, const std::filesystem::path& file, const Clock& clock, Loop& loop)
        : database(file),
          endpoint(host, buildServiceSettings()),
          store(database, endpoint, clock, loop),
          service(store, endpoint) {}

    Database database;
    ServiceEndpoint endpoint;
    LocalStore store;
    ServiceClient service;
};

// Defined where StoreBundle is a complete type, so delete runs its destructor, which destroys
// members in reverse order: service first, database last.
void StoreBundleDeleter::operator()(StoreBundle* bundle) const {
    delete bundle;
}

StoreBundlePtr makeStoreBundle(HostAccess& host, const std::filesystem::path& databaseFile,
                               const Clock& clock, Loop& loop) {
    return StoreBundlePtr(new StoreBundle(host, databaseFile, clock, loop));
}

LocalStore& storeOf(StoreBundle& bundle) {
    return bundle.store;
}
ServiceClient& serviceOf(StoreBundle& bundle) {
    return bundle.service;
}

}  // namespace praxilune
