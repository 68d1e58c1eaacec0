// The forms login module library: a login page, its POST checked with the
// "password" mechanism, the way back to the page first asked for, and
// optionally a Basic Authorization header built from the posted user name
// and password that every later request of the session carries to the
// protected application.
#ifndef ZKN_FORMS_MODULE_H
#define ZKN_FORMS_MODULE_H

#include "zkn/module/zkn_form_assistant.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/module/zkn_yt_auth_module.h"

/* The Basic header a forms login built, kept in the session. It holds the
 * user's password in clear, so it never leaves this process: its
 * replication priority is 0 and a session taken over by another server
 * carries none. */
class ZKNFormsData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;            // "forms"
    static const ZKNStringRef m_authHdrDataName; // "com.bexolin.dv.sarnik.forms.auth-hdr"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNFormsData(const ZKNStringRef& instance);
    ~ZKNFormsData() override;

    ReplicationPriority getReplicationPriority() const override { return kNotReplicated; }
    /* The header value, also when empty. */
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    /* An absent entry keeps the value. */
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    const ZKNString& authHdrData() const { return m_header; }
    /* Copies the value in (the old one stays when memory runs out) and
     * marks the object changed. */
    void authHdrData(const ZKNStringRef& value);

    /* Made from the library's fixed-block allocator, or from the heap
     * before any kind of the library has started. */
    static ZKNFormsData* make(const ZKNStringRef& instance);
    /* The class allocator, taken once by every authentication kind and
     * kept for the rest of the process (sessions outlive a reload). */
    static uint32_t acquireAllocator();

private:
    ZKNString m_header;
};

class ZKNFormsModule : public ZKNModule {
public:
    /* Registers the "forms" session data of the instance. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    bool isReloadable() override { return true; }

    int formsDataKey() const { return m_formsData.key(); }

private:
    ZKNModuleSessionDataType<ZKNFormsData::Creator> m_formsData;
};

/* The login page and its POST. */
class ZKNFormsAuthModule : public ZKNYTAuthModule {
public:
    ZKNFormsAuthModule();
    ~ZKNFormsAuthModule() override;

    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* The instance must also be a pre-authorization module. */
    uint32_t getDependencies() const override { return 4; }
    /* 0x35f02002 for any request but the login POST; the login page again
     * (0x35f02183) for a wrong or empty password. */
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* The login page without an error. */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;
    /* The login page with status 401. */
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int flag) override;
    /* After this instance's login: back to the page first asked for. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

    /* The login page showing status (0: no error); preserveRequest keeps
     * the request the login interrupted (never that of a refused form). */
    uint32_t generateResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, uint32_t status,
                              bool preserveRequest = true);

    const ZKNString& loginURI() const { return m_loginURI; }

private:
    ZKNModuleInitFlag m_initialized;
    ZKNFormsModule* m_module = nullptr;
    const char* m_instance = nullptr;  // the lasting copy session data refer to
    bool m_createBAHeader = true;
    bool m_useUTF8 = true;
    ZKNString m_loginURI;
    ZKNFormAssistant m_assistant;
};

/* Hands the login POST to the authentication kind of the same instance
 * when the request already has a session. */
class ZKNFormsPreAuthznModule : public ZKNPreAuthznModule {
public:
    ~ZKNFormsPreAuthznModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t getDependencies() const override { return 1; }
    /* 0x35f02189 for the login POST, else 0. */
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;

private:
    ZKNModuleInitFlag m_initialized;
    ZKNString m_loginURI;
    ZKNFormAssistant m_assistant;
};

/* Puts the Basic header of the session's forms login on every request. */
class ZKNFormsPostAuthznModule : public ZKNPostAuthznModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t getDependencies() const override { return 1; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

private:
    ZKNFormsModule* m_module = nullptr;
};

/* "/" in front of a URI that lacks it. */
void zkn_forms_absolute_uri(const char* value, ZKNString* out);

#endif
