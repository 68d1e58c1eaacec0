// The switch-user module library: a member of "su-admins" asks for the
// switch-user form, names a user, a switch-user mechanism and a
// destination; the user's credential comes from that mechanism (the
// administrator's identity passed along), a new session for the user is
// stacked over the administrator's under the same key, and the browser
// goes to the destination. Logging the switched session out goes back to
// the page the form was asked from, and the administrator's session is
// current again. Every attempt is audited.
#ifndef ZKN_SU_MODULE_H
#define ZKN_SU_MODULE_H

#include <stdint.h>

#include <string>

#include "zkn/module/zkn_form_assistant.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_authn_status_map.h"

class ZKNSession;
struct kv_audit_sink;

class ZKNSUModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

/* The page to send the browser back to: in the administrator's session,
 * the return page; in a switched session, the same together with the mark
 * that it is one. */
class ZKNSUSessionData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;              // "su"
    static const ZKNStringRef m_redirectURLName;   // "com.bexolin.dv.sarnik.su.url"
    static const ZKNStringRef m_isSUSessionName;   // "com.bexolin.dv.sarnik.su.is-su"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        const char* m_keptInstance;
    };

    explicit ZKNSUSessionData(const ZKNStringRef& instance);
    ~ZKNSUSessionData() override;

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    const std::string& redirectURL() const { return m_redirectURL; }
    void redirectURL(const std::string& url) {
        m_redirectURL = url;
        changed();
    }
    bool isSwitched() const { return m_switched; }
    void setSwitched(bool on) {
        m_switched = on;
        changed();
    }
    /* Never marshalled: a session rebuilt elsewhere registers again. */
    bool registered() const { return m_registered; }
    void setRegistered(bool on) { m_registered = on; }

    /* From the class allocator (while a kind uses it). */
    static ZKNSUSessionData* make(const ZKNStringRef& instance);
    static uint32_t acquireAllocator();
    static void releaseAllocator();

private:
    std::string m_redirectURL;
    bool m_switched = false;
    bool m_registered = false;
};

class ZKNSUPreAuthznModule : public ZKNPreAuthznModule {
public:
    ~ZKNSUPreAuthznModule() override;

    /* The form's page and URIs, the offered mechanisms (DVZIC1033W and
     * 0x35f020dc without any), the session-data type. */
    uint32_t initialize() override;
    /* The groups "su-admins", "su-excluded" and "SecurityGroup" (DVZIC1034W
     * and 0x35f0240b when one is missing). */
    uint32_t finalize() override;
    uint32_t shutdown() override;
    /* A switched session that its user logs out sends the browser back. */
    uint32_t handleEvent(int event, ZKNSession* session, ZKNProxyTransaction* transaction) override;
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;

    const std::string& mechanismList() const { return m_mechanismList; }

private:
    bool authorizeSession(ZKNSession* session) const;
    uint32_t sendSUForm(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int status);
    uint32_t handleSUPost(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
    void audit(ZKNAuthnType type, uint32_t status, ZKNSession* adminSession, const std::string& user,
               long credential, const std::string& clientAddress);
    /* A target from the request itself, made absolute when it is this
     * server's, "/" (made absolute) otherwise. */
    uint32_t returnTarget(ZKNProxyTransaction* transaction, const std::string& target, std::string* out) const;

    ZKNModuleInitFlag m_initialized;
    bool m_allocatorTaken = false;
    std::string m_formPage;
    std::string m_suURI;
    std::string m_postURI;
    ZKNFormAssistant m_assistant;
    std::string m_mechanismList;
    std::string m_adminAttribute;
    std::string m_adminsGroup, m_excludedGroup, m_securityGroup;
    ZKNSUSessionData::Creator* m_creator = nullptr;
    /* The instance name the data refer to: it outlives the kind. */
    const char* m_instanceName = "";
    int m_key = -1;
    ZKNAuthnStatusMap m_statusMap;
    kv_audit_sink* m_successSink = nullptr;
    kv_audit_sink* m_failureSink = nullptr;
};

#endif
