/* The request's values of the macros, as one page or redirect of one
 * request takes them: from the caller's set first, else from the request,
 * its server and the user's credential (read at most once per call). */
#ifndef ZKN_RH_PAGES_MACRO_VALUES_H
#define ZKN_RH_PAGES_MACRO_VALUES_H

#include "azn.h"
#include "pages/zkn_macro_elements.h"
#include "zkn/zkn_strings.h"

class ZKNProxyTransaction;

namespace zkn_pages {

class MacroValues {
public:
    MacroValues(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements);
    MacroValues(const MacroValues&) = delete;
    MacroValues& operator=(const MacroValues&) = delete;
    ~MacroValues();

    ZKNMacro::Elements* elements() const { return m_elements; }
    /* The set's user name, else the credential's principal name. */
    ZKNStringRef userName();
    /* "0x" and at least eight upper-case hex digits; -1 becomes 0 in the set. */
    void errorCode(ZKNString* out);
    /* The set's URL, else its page URL, else the request's full URL. */
    unsigned long url(ZKNStringRef* value);
    /* The set's host name, else the server's name. */
    ZKNStringRef hostName();
    /* The set's referrer, else the Referer header, else fallback. */
    ZKNStringRef referer(const char* fallback, bool* present = nullptr);
    ZKNStringRef method();
    /* The set's protocol unless -1 or no set; else the request's. */
    bool secure();
    /* The set's port unless -1 or no set; else the server's. */
    int port();
    ZKNStringRef portText();
    ZKNStringRef authnLevel();

private:
    ZKNStringRef credentialAttribute(const char* name, azn_string_t* cache, bool* read);

    ZKNProxyTransaction* m_transaction;
    ZKNMacro::Elements* m_elements;
    azn_string_t m_principal = nullptr;
    bool m_principalRead = false;
    azn_string_t m_level = nullptr;
    bool m_levelRead = false;
};

}  // namespace zkn_pages

#endif
