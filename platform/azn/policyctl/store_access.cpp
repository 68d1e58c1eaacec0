#include "store_access.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "policyctl.h"

namespace policyctl {

kvazn::PolicyStore loadStore(const std::string& directory) {
    struct stat st {};
    if (::stat((directory + "/users.conf").c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            fail("no policy store in " + directory + " (policyctl --store " + directory +
                 " create --admin NAME --password-file FILE makes one)");
        fail("cannot read the policy store in " + directory + ": " + std::strerror(error));
    }
    kvazn::PolicyStore store;
    kvreg::LoadError error;
    if (!store.load(directory, error)) fail(error.text());
    return store;
}

void saveStore(const kvazn::PolicyStore& store, const std::string& directory) {
    std::string error;
    if (!store.save(directory, error)) fail(error);
}

}  // namespace policyctl
