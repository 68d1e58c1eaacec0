// Stand-ins of EAI for junction dispatch: no EAI trigger URLs are
// configured, so no request waits for EAI data (unless a test says so).
#include <atomic>

#include "authn/dispatch_authn.h"
#include "junctions/jct_status.h"

namespace {
std::atomic<bool> pendingForTests{false};
std::atomic<int> authDataForTests{0};
}  // namespace

int getEAIAuthData(h_s_t*, HTTPResponse*, nvlist_s_t*, unsigned long* status) {
    *status = 0;
    return authDataForTests.load();
}

void checkEAITriggerUrl(h_s_t*, HTTPRequest*) {}

bool eai_pending(const h_s_t*) { return pendingForTests.load(); }

void eai_set_pending(h_s_t*, bool pending) { pendingForTests.store(pending); }

void eai_standin_set(bool pending, int authDataFound) {
    pendingForTests.store(pending);
    authDataForTests.store(authDataFound);
}
