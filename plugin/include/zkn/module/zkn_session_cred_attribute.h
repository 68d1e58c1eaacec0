/* One attribute of a session's authorization credential (the principal
 * name, say), read from the credential once and served from the cache until
 * the credential changes and the session resets it. */
#ifndef ZKN_MODULE_SESSION_CRED_ATTRIBUTE_H
#define ZKN_MODULE_SESSION_CRED_ATTRIBUTE_H

#include "zkn/zkn_strings.h"

class ZKNSession;

class ZKNSessionCredAttribute {
public:
    /* The name is the authorization API's attribute name and is not copied;
     * so is the default value's text. */
    explicit ZKNSessionCredAttribute(const char* attributeName);
    ZKNSessionCredAttribute(const char* attributeName, const ZKNStringRef& defaultValue);
    ZKNSessionCredAttribute(const ZKNSessionCredAttribute&) = delete;
    ZKNSessionCredAttribute& operator=(const ZKNSessionCredAttribute&) = delete;
    virtual ~ZKNSessionCredAttribute();

    /* Binds to a session (null unbinds) and registers with it. Moving a bound
     * attribute to another session is a programming error. */
    void setSession(ZKNSession* session);
    ZKNSession* getSession() const { return m_session; }
    /* The credential's value, else the default; valid until the next read
     * or reset. An attribute the session could not register reads the
     * credential on every call. */
    const ZKNStringRef* getAttributeValue();
    bool hasChecked() const { return m_checked; }
    /* Runs the reset hook, then asks the credential again on the next read. */
    void doReset();

protected:
    virtual void reset() {}

private:
    void releaseFetched();

    const char* m_attributeName;
    ZKNSession* m_session = nullptr;
    ZKNStringRef m_defaultValue;
    bool m_checked = false;
    char* m_fetched = nullptr;
    ZKNStringRef m_value;
    bool m_registered = false;
};

#endif
