// A session's concurrent-session policy: the credential attribute
// "tagvalue_max_concurrent_web_sessions" read as a number, kept until the
// session's credential changes. 0 no limit, -1 displace the user's other
// sessions, n > 0 at most n sessions, -9998 no value yet, -9999 an
// unusable value. Never marshalled.
#ifndef ZKN_SESSION_POLICY_DATA_H
#define ZKN_SESSION_POLICY_DATA_H

#include <stdint.h>

#include "zkn/module/zkn_session_cred_attribute.h"
#include "zkn/module/zkn_session_data.h"

class ZKNSessionPolicyData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;          // "session-policy-data"
    static const char* const m_credAttribute;  // "tagvalue_max_concurrent_web_sessions"
    static constexpr int64_t m_sessionPolicyAbsent = -9998;
    static constexpr int64_t m_sessionPolicyInvalid = -9999;

    class SessionPolicy : public ZKNSessionCredAttribute {
    public:
        static const ZKNStringRef m_absent;  // "absent"
        SessionPolicy();
        /* The value; an unusable text is logged (DVZIC1065E) each time it
         * is read. */
        int64_t sessionPolicy();

    private:
        int64_t m_policy = m_sessionPolicyAbsent;
    };

    /* Binds the policy view to the session. The instance name is referred
     * to, not copied. */
    ZKNSessionPolicyData(ZKNSession* session, const ZKNStringRef& instance);
    ~ZKNSessionPolicyData() override;

    int64_t sessionPolicy() { return m_policy.sessionPolicy(); }

private:
    SessionPolicy m_policy;
};

#endif
