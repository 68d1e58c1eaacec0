#include "store_access.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "policyctl.h"

namespace policyctl {
namespace {

void requireStore(const std::string& directory) {
    struct stat st {};
    if (::stat((directory + "/users.conf").c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            fail("no policy store in " + directory + " (policyctl --store " + directory +
                 " create --admin NAME --password-file FILE makes one)");
        fail("cannot read the policy store in " + directory + ": " + std::strerror(error));
    }
}

}  // namespace

kvazn::PolicyStore loadStore(const std::string& directory) {
    requireStore(directory);
    kvazn::PolicyStore store;
    kvreg::LoadError error;
    if (!store.load(directory, error)) fail(error.text());
    return store;
}

void saveStore(const kvazn::PolicyStore& store, const std::string& directory) {
    std::string error;
    if (!store.save(directory, error)) fail(error);
}

std::unique_ptr<kvazn::StoreLock> lockStore(const std::string& directory) {
    requireStore(directory);
    auto lock = std::make_unique<kvazn::StoreLock>(directory);
    if (!lock->held()) fail("cannot lock the policy store in " + directory + ": " + std::strerror(errno));
    return lock;
}

}  // namespace policyctl
