// What an e-community sign-on keeps in the user's session between requests
// (only with "store-slave-request"): on a member whether a vouch-for was
// tried and whether its token was refused; on the master that a vouch-for
// request made the user sign on, and where its answer must go.
#ifndef ZKN_ECSSO_SESSION_DATA_H
#define ZKN_ECSSO_SESSION_DATA_H

#include <string>

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn_ecsso_text.h"

/* A member's data: type "ecsso". */
class ZKNeCSSOSessionData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;                  // "ecsso"
    static const ZKNStringRef m_triedVouchForName;     // "...ecsso.triedVouchFor"
    static const ZKNStringRef m_gotVouchForErrorName;  // "...ecsso.gotVouchForError"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNeCSSOSessionData(const ZKNStringRef& instance);

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    /* An absent entry keeps the field's value. */
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    bool triedVouchFor() const { return m_tried; }
    bool gotVouchForError() const { return m_error; }
    void triedVouchFor(bool value);
    void gotVouchForError(bool value);

private:
    bool m_tried = false;
    bool m_error = false;
};

/* The master's data: type "ecsso-mas". */
class ZKNeCSSOMASSessionData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;                         // "ecsso-mas"
    static const ZKNStringRef m_requestedAuthenticationName;  // "...ecsso-mas.requestedAuthentication"
    static const ZKNStringRef m_requestedURLName;             // "...ecsso-mas.requestedURL"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        ZKNSessionData* createData() const override;

    private:
        ZKNStringRef m_keptInstance;
    };

    explicit ZKNeCSSOMASSessionData(const ZKNStringRef& instance);

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    /* The flag, and the five parts joined into one URL. */
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    /* An absent entry keeps the field; a URL that does not parse:
     * DVZIC0053E. */
    uint32_t setData(const ZKNSessionDataStrings& table) override;

    bool requestedAuthentication() const { return m_requested; }
    const zkn_ecsso::URLParts& requestedURL() const { return m_url; }
    /* Sets the flag and the return URL's parts. */
    void request(const zkn_ecsso::URLParts& url);

private:
    bool m_requested = false;
    zkn_ecsso::URLParts m_url;
};

#endif
