#include "store_access.h"

#include <iostream>

namespace policyctl {

kvazn::PolicySource& storeSource(const Place& place) {
    if (place.source == nullptr) {
        kvazn::SourceRequest request;
        request.location = place.store;
        request.options = place.storeOptions;
        std::string error;
        place.source = kvazn::openPolicySource(request, error);
        if (place.source == nullptr) fail(error);
    }
    return *place.source;
}

kvazn::PolicyStore loadStore(const Place& place) {
    kvazn::PolicySource& source = storeSource(place);
    if (!source.exists())
        fail("no policy store in " + source.where() + " (policyctl --store " + place.store +
             " create --admin NAME --password-file FILE makes one)");
    kvazn::PolicyStore store;
    std::vector<kvazn::RefusedObject> refused;
    std::string error;
    if (!source.load(store, refused, error)) fail(error);
    // An edit never writes an object it could not read: it stays as it is.
    for (const auto& r : refused) std::cerr << "policyctl: " << r.where << " refused: " << r.message << "\n";
    return store;
}

void editStoreWith(const Place& place, const std::function<void(kvazn::PolicyStore&)>& change) {
    kvazn::PolicySource& source = storeSource(place);
    std::string error;
    if (!source.exists()) loadStore(place);  // fails, naming the place
    const std::unique_ptr<kvazn::EditHold> hold = source.holdForEdit(error);
    if (hold == nullptr) fail(error);
    const kvazn::PolicyStore before = loadStore(place);
    kvazn::PolicyStore after = before;
    change(after);
    if (!source.save(before, after, error)) fail(error);
}

}  // namespace policyctl
