/* The authentication kind's base: the level the module manager gives the
 * kind when it loads it, the kind's own success and failure audit sinks
 * ("zkn.<host>.authn.<instance>.successful" / ".unsuccessful") and the
 * audit record written for every authentication attempt, which also goes to
 * the kinds listening for authentication outcomes. */
#ifndef ZKN_AUTH_MODULE_H
#define ZKN_AUTH_MODULE_H

#include "zkn/module/zkn_module_if.h"

class ZKNAuthModule : public ZKNModuleIF {
public:
    ZKNAuthModule();
    ~ZKNAuthModule() override;

    /* Authenticates the request; secondary is 1 for the secondary session
     * of a multiplexing proxy agent. */
    virtual uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) = 0;
    /* Builds a login request (page or challenge); reauthenticate is 1 when
     * the session is being reauthenticated, 0 for step-up. */
    virtual uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                         int reauthenticate) = 0;
    /* Adds an HTTP challenge to a response: 0x35f02001 here. */
    virtual uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int flag);
    /* The outcome of an authentication, possibly changed: status here. */
    virtual uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                          uint32_t status);

    /* The base's second phase, then attaches the kind's two sinks (a sink
     * that cannot be attached stays null, unreported). */
    uint32_t finalizeBase() override;
    /* Detaches the sinks, then the base's shutdown. 0. */
    uint32_t shutdownBase() override;

    int getLevel() const { return m_level; }
    void setLevel(int level) { m_level = level; }
    kv_audit_sink* successAuditSink() const override { return m_successSink; }
    kv_audit_sink* failureAuditSink() const override { return m_failureSink; }

    /* Writes the audit record of one attempt (failure sink when status is
     * not 0) and informs the listeners with the credential's principal, or
     * principal when the credential has none. Failures are not reported.
     * A failure's reason is the status's, or the one given (what the
     * authentication service said of a refused attempt). */
    void audit(ZKNAuthnType type, uint32_t status, ZKNSession* session, const char* principal, long credential,
               const ZKNStringRef& clientAddress, const char* reason = nullptr);

private:
    int m_level = 0;
    kv_audit_sink* m_successSink = nullptr;
    kv_audit_sink* m_failureSink = nullptr;
};

#endif
