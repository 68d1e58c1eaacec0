// Stand-ins of EAI and sessions for junction dispatch: no EAI trigger URLs
// are configured, so no request waits for EAI data (unless a test says so),
// and there are no sessions, so there is no inactivity timer to undo.
#include <atomic>
#include <cstdlib>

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

unsigned int get_valid_sess_types(h_s_t*) { return 0; }

char* getSessionId(h_s_t*, HTTPRequest*, unsigned int, unsigned long* status) {
    *status = QNFWA1071E;  // a failure: the request has no session
    return nullptr;
}

void free_session_id(char* key) { std::free(key); }

// No sessions yet: nothing to keep the request in.
unsigned long authn_keep_request_for_login(h_s_t*, HTTPRequest*, HTTPResponse*) { return 0; }

void authn_cache_revert_inactivity_time(const char*, unsigned long* status) { *status = 0; }
