// The concurrent-session policy of a session, read from its credential.
#include "zkn_session_policy_data.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "azn.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"

const ZKNStringRef ZKNSessionPolicyData::m_type("session-policy-data");
const char* const ZKNSessionPolicyData::m_credAttribute = "tagvalue_max_concurrent_web_sessions";
const ZKNStringRef ZKNSessionPolicyData::SessionPolicy::m_absent("absent");

namespace {

enum { kSvcModule = 6 };

constexpr const char* kMissingAttribute = "NOT_FOUND";

bool equals(const ZKNStringRef& text, const char* word) {
    const size_t length = strlen(word);
    return static_cast<size_t>(text.getLen()) == length && memcmp(text.getData(), word, length) == 0;
}

}  // namespace

ZKNSessionPolicyData::SessionPolicy::SessionPolicy() : ZKNSessionCredAttribute(m_credAttribute, m_absent) {}

int64_t ZKNSessionPolicyData::SessionPolicy::sessionPolicy() {
    if (hasChecked() && m_policy != m_sessionPolicyAbsent) return m_policy;
    doReset();
    m_policy = m_sessionPolicyInvalid;
    const ZKNStringRef* value = getAttributeValue();
    const ZKNStringRef text = value != nullptr ? *value : m_absent;
    // The credential builder writes "NOT_FOUND" for a mapped account
    // attribute the user does not have: that user has no policy, not a bad
    // one, and may log in.
    if (equals(text, azn_policy_unset) || equals(text, azn_policy_unlimited) || equals(text, kMissingAttribute)) {
        m_policy = 0;
    } else if (equals(text, azn_policy_displace)) {
        m_policy = -1;
    } else if (equals(text, "absent")) {
        m_policy = m_sessionPolicyAbsent;
    } else {
        const std::string number(text.getData() != nullptr ? text.getData() : "",
                                 static_cast<size_t>(text.getLen() > 0 ? text.getLen() : 0));
        char* end = nullptr;
        errno = 0;
        const long long parsed = number.empty() ? 0 : strtoll(number.c_str(), &end, 10);
        if (!number.empty() && errno == 0 && end != nullptr && *end == '\0' && parsed > 0 &&
            parsed <= 0x7fffffffLL) {
            m_policy = parsed;
        } else {
            ZKNSession* session = getSession();
            const ZKNStringRef* user = session != nullptr ? session->userName() : nullptr;
            const std::string userText =
                user != nullptr ? std::string(user->getData(), static_cast<size_t>(user->getLen())) : std::string();
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1065E, number.c_str(),
                            azn_policy_max_concurrent_web_sessions, userText.c_str());
        }
    }
    return m_policy;
}

ZKNSessionPolicyData::ZKNSessionPolicyData(ZKNSession* session, const ZKNStringRef& instance)
    : ZKNSessionData(m_type, instance) {
    m_policy.setSession(session);
}

ZKNSessionPolicyData::~ZKNSessionPolicyData() = default;
