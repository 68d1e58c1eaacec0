/* The record of one authorization decision for one web request: what is
 * asked (protected object, action, credential, input attributes), what the
 * authorization service answered (decision value, permission information,
 * reason) and what the permission-information handlers and the modules
 * found while working it out. Module libraries receive it in their pre- and
 * post-authorization calls. */
#ifndef ZKN_RH_PROXY_DECISION_H
#define ZKN_RH_PROXY_DECISION_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"

/* Outcome statuses of a decision. */
#define ZKN_AZN_ACCESS_DENIED 0x35f02034u
#define ZKN_AZN_AUTHN_LEVEL_UNAUTHORIZED 0x35f0211eu
#define ZKN_AZN_QOP_UNAUTHORIZED 0x35f0211fu
#define ZKN_AZN_RULE_UNAUTHORIZED 0x35f02120u
#define ZKN_AZN_REAUTHN_UNAUTHORIZED 0x35f02121u
#define ZKN_AZN_WARNING_MODE 0x35f0213bu
#define ZKN_AZN_DECIDE_AGAIN 0x35f023d0u

/* The runtime's numeric quality-of-protection levels, as it writes them
 * under azn_perminfo_qop_ulong: none, integrity, privacy. */
#define ZKN_QOP_VALUE_NONE 0u
#define ZKN_QOP_VALUE_INTEGRITY 1u
#define ZKN_QOP_VALUE_PRIVACY 2u

class ZKNProxyDecision : public ZKNAllocated {
public:
    explicit ZKNProxyDecision(ZKNAllocator* allocator);
    /* A record made directly from names; *status 0x35f0200c when memory runs
     * out (the credential then stays 0). The names are taken unchecked. */
    ZKNProxyDecision(const ZKNStringRef& branch, const ZKNStringRef& objectName, const ZKNStringRef& action,
                     unsigned long credential, unsigned long inputAttributes, ZKNAllocator* allocator,
                     int* status);
    ZKNProxyDecision(const ZKNProxyDecision&) = delete;
    ZKNProxyDecision& operator=(const ZKNProxyDecision&) = delete;
    virtual ~ZKNProxyDecision();

    void init();

    /* A non-empty branch or object name must begin with "/" (else
     * 0x35f02035 and nothing changes); 0x35f0200c when memory runs out. */
    uint32_t setBranch(const ZKNStringRef& branch);
    uint32_t setObjectName(const ZKNStringRef& objectName);
    uint32_t setAction(const ZKNStringRef& action);
    const ZKNString& getBranch() const { return m_branch; }
    const ZKNString& getObjectName() const { return m_objectName; }
    const ZKNString& getAction() const { return m_action; }
    /* The protected object's name: branch and object name joined by one
     * "/", without a trailing "/", "/" when both are empty. Built on first
     * use and kept. When memory runs out while it is built the name is
     * unusable: it is empty and getFullObjectNameStatus() says 0x35f0200c,
     * so a shortened name can never be asked about. */
    const ZKNString& getFullObjectName();
    uint32_t getFullObjectNameStatus();

    void setCredential(unsigned long credential) { m_credential = credential; }
    unsigned long getCredential() const { return m_credential; }

    uint32_t createInputAttributeList();
    unsigned long getInputAttributes() const { return m_inputAttributes; }
    unsigned long getOutputAttributes() const { return m_outputAttributes; }
    /* Keeps a copy of the list (the caller keeps its own); the handle
     * already held is left alone. */
    void setInputAttributes(unsigned long list);
    void setOutputAttributes(unsigned long list);
    /* Where the authorization call writes its permission information; any
     * list held before is deleted first. */
    unsigned long* outputAttributesSlot();

    int getDecision() const { return m_decision; }
    int* decisionSlot() { return &m_decision; }
    bool permitted() const { return m_decision == 0; }
    uint32_t getDecisionReason() const { return m_reason; }
    void setDecisionReason(uint32_t reason) { m_reason = reason; }
    bool decided() const { return m_decided; }
    void setDecided(bool decided) { m_decided = decided; }
    bool warning() const { return m_warning; }
    void setWarning(bool warning) { m_warning = warning; }
    bool bypassed() const { return m_bypassed; }
    void setDecision(int decision, uint32_t reason, bool decided);
    void needsReauth() { m_needsReauth = true; }
    bool getNeedsReauth() const { return m_needsReauth; }
    bool getReauthByPolicy() const { return m_reauthByPolicy; }
    void setReauthByPolicy(bool on) { m_reauthByPolicy = on; }
    bool getMultiFactor() const { return m_multiFactor; }
    void setMultiFactor(bool on) { m_multiFactor = on; }
    uint32_t getRequiredQoP() const { return m_requiredQoP; }
    uint32_t* requiredQoPSlot() { return &m_requiredQoP; }
    uint32_t getRequiredAuthnLevel() const { return m_requiredLevel; }
    uint32_t* requiredAuthnLevelSlot() { return &m_requiredLevel; }
    void bypassDecision(bool permit);
    void resetDecision();

private:
    uint32_t setPath(ZKNString& target, const ZKNStringRef& value);

    bool m_bypassed;
    ZKNString m_branch;
    ZKNString m_objectName;
    ZKNString m_fullObjectName;
    bool m_fullNameValid;
    bool m_fullNameFailed;
    ZKNString m_action;
    unsigned long m_credential;
    unsigned long m_inputAttributes;
    int m_decision;
    unsigned long m_outputAttributes;
    uint32_t m_reason;
    bool m_decided;
    bool m_warning;
    bool m_reauthByPolicy;
    bool m_needsReauth;
    bool m_multiFactor;
    uint32_t m_requiredQoP;
    uint32_t m_requiredLevel;
};

#endif
