// The registry adapter's handle as the runtime hands it out: the credential
// vault of the runtime's store.
#include <cstdlib>
#include <mutex>

#include "azn.h"
#include "kv/bexa_rescreds.h"
#include "runtime_state.h"

namespace kvazn {
namespace {
std::mutex handleMutex;
bool openedHere = false;
}  // namespace

void releaseBexaHandle() {
    std::lock_guard lock(handleMutex);
    if (!openedHere) return;
    bexa_registry_close();
    openedHere = false;
}

}  // namespace kvazn

using namespace kvazn;

extern "C" azn_status_t azn_get_bexa_handle(bexa_handle_t** handle) {
    if (handle == nullptr) return status(AZN_S_INVALID_MECHANISM_INFO);
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    std::lock_guard lock(handleMutex);
    // The proxy may have opened the same vault for single sign-on already.
    if (bexa_registry_handle == nullptr) {
        char* reason = nullptr;
        const unsigned long rc = bexa_registry_open(storeDirectory().c_str(), &reason);
        std::free(reason);
        if (rc != 0) return status(AZN_S_FAILURE, AZN_MINOR_STORE_LOAD);
        openedHere = true;
    }
    *handle = bexa_registry_handle;
    return 0;
}
