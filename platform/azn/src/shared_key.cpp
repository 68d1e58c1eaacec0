// The shared credential key handed to callers that derive their own keys.
#include <cstring>

#include "attr_list.h"
#include "azn.h"
#include "runtime_state.h"

const char* const azn_policy_unset = "unset";
const char* const azn_policy_unlimited = "unlimited";
const char* const azn_policy_displace = "displace";
const char* const azn_policy_max_concurrent_web_sessions = "max-concurrent-web-sessions";

azn_status_t azn_util_shared_key(unsigned char* out, size_t size, size_t* length) {
    using namespace kvazn;
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    const Bytes& key = pacKey();
    if (key.empty()) return status(AZN_S_INVALID_PAC_SVC, AZN_MINOR_PAC_NO_KEY);
    if (length != nullptr) *length = key.size();
    if (out != nullptr) std::memcpy(out, key.data(), key.size() < size ? key.size() : size);
    return 0;
}
