#include "store_access.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace policyctl {

void failWith(const kvazn::PolicySource& source, const std::string& error) {
    if (source.unreachable()) failUnreachable(error);
    fail(error);
}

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

namespace {

// Removes the configuration files handed to the administration calls.
struct TemporaryFiles {
    std::vector<std::string> paths;
    ~TemporaryFiles() {
        for (const auto& p : paths) ::unlink(p.c_str());
    }
};
TemporaryFiles& temporaryFiles() {
    static TemporaryFiles files;
    return files;
}

}  // namespace

std::string storeLocationForOthers(const Place& place) {
    kvazn::PolicySource& source = storeSource(place);
    if (std::string(source.kind()) == "files") return source.where();
    char path[] = "/tmp/policyctl-store-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) fail("cannot create a temporary file");
    temporaryFiles().paths.push_back(path);
    const std::string text = kvreg::formatStanzas(source.selection());
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) fail("cannot write the temporary file " + std::string(path));
    return path;
}

kvazn::PolicyStore loadStore(const Place& place) {
    kvazn::PolicySource& source = storeSource(place);
    if (!source.exists())
        fail("no policy store in " + source.where() + " (policyctl --store " + place.store +
             " create --admin NAME --password-file FILE makes one)");
    kvazn::PolicyStore store;
    std::vector<kvazn::RefusedObject> refused;
    std::string error;
    if (!source.load(store, refused, error)) failWith(source, error);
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
    if (!source.save(before, after, error)) failWith(source, error);
}

}  // namespace policyctl
