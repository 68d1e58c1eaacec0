/* The base of the authentication kinds that prove the user through the
 * authentication framework under a mechanism name ("password",
 * "token-card", "http-request", "unauthenticated", ...). finalize selects
 * the mechanism; doAuthenticate runs one attempt with the request's client
 * attributes, gives the reference's session the new credential and audits
 * the attempt. */
#ifndef ZKN_YT_AUTH_MODULE_H
#define ZKN_YT_AUTH_MODULE_H

#include "zkn/module/zkn_auth_module.h"
#include "zkn/zkn_authn_status_map.h"

struct ytauthn_authn_info;

class ZKNYTAuthModule : public ZKNAuthModule {
public:
    /* mechanism is kept, not copied: a string that outlives the kind. */
    ZKNYTAuthModule(const char* mechanism, bool audit);
    ~ZKNYTAuthModule() override;

    /* Initialises the status map with the host's "pass-thru-authn-error"
     * and selects the mechanism (not "unauthenticated"); the mapped status. */
    uint32_t finalize() override;

    /* One attempt; info, major and minor may be null. The mapped status:
     * 0 or 0x35f02187 (expired password) leave the new credential in the
     * reference's session. */
    uint32_t doAuthenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNAuthnType type,
                            const char* principal, void* mechanismData, ytauthn_authn_info* info,
                            unsigned long* major, unsigned long* minor, bool auditFailure);

    /* The audit record of an attempt refused before it was tried (a form
     * posted from another site's page): a failure with that status,
     * naming no principal. */
    void auditRefusal(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNAuthnType type,
                      uint32_t status);

    const char* mechanism() const { return m_mechanism; }
    bool unauthenticated() const { return m_unauthenticated; }
    const ZKNAuthnStatusMap& statusMap() const { return m_statusMap; }
    void* extraData() const { return m_extraData; }
    void setExtraData(void* data) { m_extraData = data; }
    bool audits() const { return m_audit; }

private:
    const char* m_mechanism;
    bool m_unauthenticated;
    ZKNAuthnStatusMap m_statusMap;
    void* m_extraData = nullptr;
    bool m_audit;
};

#endif
