/* The responses the daemon generates in the browser's language: the
 * localised message page, the redirect to a configured URL with macros,
 * and the HTML page kept on disk in one copy per language and character
 * set. Each object belongs to one virtual host (or one module of a host),
 * is set up once at start and afterwards only read, by any number of
 * interface workers at once. */
#ifndef ZKN_RH_PAGES_PROXY_I18N_RESPONSE_H
#define ZKN_RH_PAGES_PROXY_I18N_RESPONSE_H

#include <map>
#include <memory>
#include <string>

#include "pages/zkn_macro_elements.h"
#include "zkn/zkn_locale_decision.h"
#include "zkn/zkn_macro.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNProxyTransaction;

class ZKNProxyi18nResponse {
public:
    /* A message text: a built-in one (isDefault, never freed) or a copy
     * from a catalog that its holder frees with free(). */
    struct ZKNProxyi18nMsgTxt {
        char* text = nullptr;
        bool isDefault = true;
        void release() {
            if (text != nullptr && !isDefault) free(text);
            text = nullptr;
            isDefault = true;
        }
    };

    ZKNProxyi18nResponse() = default;
    ZKNProxyi18nResponse(const ZKNProxyi18nResponse&) = delete;
    ZKNProxyi18nResponse& operator=(const ZKNProxyi18nResponse&) = delete;
    virtual ~ZKNProxyi18nResponse() = default;

    /* The server language (the last directory of the daemon's locale
     * directory below the page root) and the host's locale decision.
     * 0x35f0200c without a locale directory, 0x35f02002 when its path has
     * no "/", else the decision maker's status. */
    unsigned long initialize(ZKNConfigMgr& config, const ZKNStringRef& vhostName);
    /* The text of messageId for a language directory name and a code set,
     * falling back to the built-in text; 0x35f02002 when neither has one. */
    unsigned long getLocaleCatMsg(unsigned messageId, const char* locale, const char* codeSet,
                                  ZKNProxyi18nMsgTxt* message) const;

    const ZKNString& serverLanguage() const { return m_serverLanguage; }
    const ZKNLocaleDecisionMaker& decisionMaker() const { return m_decisionMaker; }

protected:
    ZKNString m_serverLanguage;
    ZKNLocaleDecisionMaker m_decisionMaker;
};

/* A status code's message text as the whole page, in the best language. */
class ZKNProxyi18nMsg : public ZKNProxyi18nResponse {
public:
    /* 0x35f02010 before initialize, 0x35f02002 for code 0 or when no
     * language has a text (0x35f0230e logged); else 0 with answer code 3. */
    int sendMsg(ZKNProxyTransaction* transaction, int messageCode);
};

/* A redirect to a configured URL whose macros take the request's values,
 * percent-encoded once. */
class ZKNProxyi18nMacroURL : public ZKNProxyi18nResponse {
public:
    ~ZKNProxyi18nMacroURL() override { shutdown(); }
    unsigned long initialize(ZKNConfigMgr& config, const ZKNStringRef& vhostName, const char* url, int macros);
    unsigned long shutdown();
    /* Appends the expanded and encoded URL to out; elements may be null. */
    unsigned long constructRedirectURL(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements,
                                       ZKNNCPString* out) const;
    unsigned long sendRedirect(ZKNProxyTransaction* transaction, const ZKNNCPStringRef& url) const;
    unsigned long sendRedirect(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements) const;
    bool absolute() const { return m_absolute; }

private:
    ZKNMacroURL m_template;
    bool m_absolute = false;
};

/* A page below the HTML page root, one copy per language directory and
 * character-set directory, all loaded at start. */
class ZKNProxyi18nMacroFile : public ZKNProxyi18nResponse {
public:
    ~ZKNProxyi18nMacroFile() override { shutdown(); }
    unsigned long initialize(ZKNConfigMgr& config, const ZKNStringRef& vhostName, const char* fileName, int macros,
                             bool quiet);
    unsigned long shutdown();
    bool initialized() const { return m_pages != nullptr; }

    /* Chooses the copy by the request's languages and charsets. */
    unsigned long findMacroFile(ZKNProxyTransaction* transaction, int messageId, ZKNString* language,
                                ZKNString* charset, const ZKNMacroFile** file, ZKNProxyi18nMsgTxt* message) const;
    /* Writes one copy as the response: status 200 (or the code given),
     * text/html, no caching. */
    unsigned long sendFile(ZKNProxyTransaction* transaction, const ZKNMacroFile* file, const char* charset,
                           ZKNMacro::Elements* elements, const char* errorText, int code = 200) const;
    /* Finds and writes the copy, "%ERROR_TEXT%" the error code's text; no
     * copy fits: status 406 for the web server to answer, and 0. */
    unsigned long sendFile(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements) const;
    /* The page of a request the road could not handle: it goes out with
     * the set's page status (500 when none is given), never as a success,
     * and "%ERROR_TEXT%" is the error code's text without its message
     * identifier: the host's ID, the URI and the message identifiers stay
     * in the log line the road writes. */
    unsigned long sendFileWithServerError(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements) const;

    const ZKNString& fileName() const { return m_fileName; }

private:
    // Charset directory (lower-cased) -> the parsed copy.
    using LanguageTable = std::map<std::string, std::unique_ptr<ZKNMacroFile>>;
    // Language directory (exact) -> its copies.
    using PageTable = std::map<std::string, LanguageTable>;

    unsigned long answer406(ZKNProxyTransaction* transaction) const;

    std::unique_ptr<PageTable> m_pages;
    const LanguageTable* m_defaultLanguage = nullptr;
    std::string m_defaultLanguageName;
    ZKNString m_fileName;
};

#endif
