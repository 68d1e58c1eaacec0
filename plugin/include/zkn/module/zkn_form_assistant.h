/* The one login-form contract of the module libraries: a kind embeds one
 * assistant per HTML form it runs through the plug-in. The assistant sends
 * the form's page, recognises the POST of the page, reads the posted fields
 * into UTF-8 and, once the kind has logged the user in, sends the browser
 * back to the request the login interrupted, or turns the login POST back
 * into the interrupted POST so that it goes on as if never stopped.
 *
 * It keeps nothing per request. What a login carries from the page to its
 * POST travels in hidden fields of the page, when the page has them, or in
 * the session's post-authentication URL:
 *   "zkn_url"       = "%URL%"        the interrupted URL
 *   "zkn_referer"   = "%REFERER%"    its Referer
 *   "zkn_cookies"   = "%COOKIES%"    its cookies
 *   "zkn_http_body" = "%HTTP_BODY%"  a POST's body (up to the host's
 *                                    "max-cached-http-body")
 * and the form posts to the action URI, or with "%POST_URL%" to the
 * interrupted URL with the action URI as its query.
 *
 * Configured by initialize before requests are served; the per-request
 * operations only read it, from any number of worker threads at once. */
#ifndef ZKN_FORM_ASSISTANT_H
#define ZKN_FORM_ASSISTANT_H

#include <stdint.h>

#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_macro_response.h"
#include "zkn/zkn_charset_decoder.h"
#include "zkn/zkn_strings.h"

class ZKNModuleIF;
class ZKNProxyTransaction;
class ZKNSessionRef;

class ZKNFormAssistant {
public:
    /* The hidden fields of the page contract and the marker a page shown
     * without keeping the request carries in "zkn_url". */
    static const ZKNStringRef zknURLField;
    static const ZKNStringRef zknRefererField;
    static const ZKNStringRef zknCookiesField;
    static const ZKNStringRef zknHTTPBodyField;
    static const ZKNStringRef urlToBeIgnored;

    ZKNFormAssistant();
    ZKNFormAssistant(const ZKNFormAssistant&) = delete;
    ZKNFormAssistant& operator=(const ZKNFormAssistant&) = delete;
    ~ZKNFormAssistant();

    /* owner: the kind (required). formFile: a page file below the page root
     * (no "/") or a URL to redirect to with the page's values (a "/");
     * empty for an assistant that only recognises and reads posts.
     * postDataFields: numRequired required, then numOptional optional field
     * names (null: none). 0, the page's status, or 0x35f02004 after
     * DVZIC0005E when the page's default copy cannot be read. */
    uint32_t initialize(ZKNModuleIF* owner, const ZKNLCPStringRef& formFile, const ZKNStringRef& actionURI,
                        const ZKNString* postDataFields, unsigned numRequired, unsigned numOptional);
    /* Forgets the owner. 0. */
    uint32_t shutdown();

    /* 0 when the request is for this form: its URI, or else its query,
     * equals the action URI. A method other than POST is then answered by
     * the web server with 404 (still 0). 0x35f02002 for any other request. */
    uint32_t verifyRequest(ZKNProxyTransaction* transaction) const;
    /* Sends the page. elements: the caller's values or null; the user name
     * and credential come from a logged-in session, the post URL is the
     * action URI (or the "%POST_URL%" form). preserveRequest keeps the
     * interrupted request in the page or in the session (made when there is
     * none); without it the page carries nothing of this request's body.
     * 0x35f02002 with answer code 5 while the body is fetched. */
    uint32_t generateFormRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 ZKNMacro::Elements* elements, bool preserveRequest) const;
    /* 0 when the POST may come from a page of this server (the rule both
     * proxies apply to their login and account forms, webcore/
     * login_origin_rule.h): no Origin header or one of this virtual
     * host's own (scheme, host and port; the Host header's or the server's
     * name and port) or of a host its "allowed-login-hosts" admits, and a
     * body of "application/x-www-form-urlencoded". DVZIC4079E otherwise
     * (logged at verbose notice level, the reason traced). */
    uint32_t checkOrigin(ZKNProxyTransaction* transaction) const;
    /* values: one string per field name, required ones first. 0;
     * DVZIC4079E from checkOrigin, before anything of the body is read (the
     * kind answers as for a failed attempt, without trying it); 0x35f02002
     * with answer code 5 while the body is fetched; 0x35f02101 for a body
     * that cannot be had; 0x35f02192 after DVZIC0403E for a missing
     * required field. */
    uint32_t retrievePostData(ZKNProxyTransaction* transaction, ZKNString* values) const;
    /* After a login: a 302 back to the interrupted URL, or the interrupted
     * POST rebuilt in the current request; 0x35f0205d when there is no
     * target (or only one that is not this server's), so that the kind
     * shows its success page. */
    uint32_t generatePostResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) const;

    /* Login and account pages are never shown inside another site's frame
     * (where a page could trick the user into typing a password). */
    static void forbidFraming(ZKNProxyTransaction* transaction);

    const ZKNString& actionURI() const { return m_actionURI; }
    bool hasURLField() const { return m_hasURLField; }
    bool hasBodyField() const { return m_hasBodyField; }
    bool hasPostURLMacro() const { return m_hasPostURLMacro; }
    uint32_t maxCachedBody() const { return m_maxCachedBody; }

private:
    /* Reads the page's default copy for the contract's names. */
    uint32_t scanPage(const char* formFile);

    ZKNModuleIF* m_ownerModule = nullptr;
    ZKNProxyMacroResponse m_formResponse;
    ZKNString m_actionURI;
    ZKNStringRef m_actionURIRef;
    bool m_hasPostURLMacro = false;
    ZKNString* m_postDataFields = nullptr;
    unsigned m_requiredCount = 0;
    unsigned m_optionalCount = 0;
    ZKNCharsetDecoder m_charsetDecoder;
    bool m_decoderReady = false;
    bool m_hasURLField = false;
    bool m_hasBodyField = false;
    uint32_t m_maxCachedBody = 0;
};

#endif
