/* A redirect to a configured URL with macros: expanded per request from
 * the caller's set, the request and the user's credential, then
 * percent-encoded once as a whole. */
#include <string.h>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_macro_values.h"
#include "pages/zkn_pages_common.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "pic_msgs.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_uri_encode.h"

using namespace zkn_pages;

// Turns one configured URL with macros into a redirect for each request. Setup decides whether the
// URL is absolute and parses it into a template; after that the const methods only read both. For
// a request, the expanding method puts scheme, host and port in front of a relative URL, walks the
// template chunk by chunk, and encodes the joined text. One sendRedirect overload runs that step
// and hands the result to the other, which picks a language and a charset and has the response
// generate the redirect. Setup must have succeeded before a redirect is built.
unsigned long ZKNProxyi18nMacroURL::initialize(ZKNConfigMgr& config, const ZKNStringRef& vhostName, const char* url,
                                               int macros) {
    unsigned long status = ZKNProxyi18nResponse::initialize(config, vhostName);
    if (status != 0) return status;
    m_absolute = ZKNHTTP::isAbsoluteURL(ZKNStringRefT<char>(url, -1));
    ZKNNCPString text;
    // A relative URL gets a leading slash because it is later appended straight after the host and
    // port: "login" is stored as "/login", while "/login" stays as it is.
    if (!m_absolute && url[0] != '/') text.append('/');
    if (!text.append(url, -1)) {
        m_decisionMaker.shutdown();
        return DVZIC0012E;
    }
    status = m_template.initialize(ZKNNCPStringRef(text.getData(), text.getLen()), macros);
    if (status != 0) m_decisionMaker.shutdown();
    return status;
}

// The destructor runs this too, so after an explicit call both members are shut down a second time
// and must put up with it.
unsigned long ZKNProxyi18nMacroURL::shutdown() {
    m_decisionMaker.shutdown();
    m_template.shutdown();
    return 0;
}

// Everything is collected raw in a local string, and out is touched only by the last append, so an
// error before that leaves the caller's text as it was.
unsigned long ZKNProxyi18nMacroURL::constructRedirectURL(ZKNProxyTransaction* transaction,
                                                         ZKNMacro::Elements* elements, ZKNNCPString* out) const {
    ZKN_PAGES_TRACE(8, "constructing the macro redirect url\n");
    ZKNString result(transaction->cachingAllocator());
    MacroValues values(transaction, elements);
    if (!m_absolute) {
        // A missing server, a failed lookup or null data all give an empty host name instead of an
        // error; the port below is treated the same way.
        const ZKNStringRef host = [&] {
            ZKNStringRef name;
            ZKNProxyServer* server = transaction->request()->getServer();
            if (server == nullptr || server->getName(&name) != 0 || name.getData() == nullptr)
                return ZKNStringRef("", 0);
            return name;
        }();
        ZKNStringRefT<char> port;
        ZKNProxyServer* server = transaction->request()->getServer();
        if (server == nullptr || server->getPortString(&port) != 0 || port.getData() == nullptr)
            port.set("", 0);
        // Starts at 0, so the scheme is "http" unless getSecurity stores something else.
        int secure = 0;
        transaction->request()->getSecurity(&secure);
        // The two last parts go in empty because the template brings everything that follows the
        // host.
        if (!ZKNHTTP::buildUrl(ZKNStringRefT<char>(secure != 0 ? "https" : "http", -1),
                               ZKNStringRefT<char>(host.getData(), host.getLen()), port, ZKNStringRefT<char>("", 0),
                               ZKNStringRefT<char>("", 0), &result))
            return DVZIC0012E;
    }
    // The walking position lives in this local iterator, so workers can expand the same template
    // at the same time.
    ZKNMacroIterator chunks(m_template);
    ZKNMacro::zkn_macro_e kind;
    ZKNBuffer bytes;
    bool appended = true;
    // The loop ends either at the last chunk or at the first failed append; the flag tells the two
    // apart afterwards.
    while (appended && chunks.next(&kind, &bytes)) {
        if (kind == ZKNMacro::zkn_macro_literal) {
            appended = result.append(reinterpret_cast<const char*>(bytes.getData()), bytes.getLen());
            continue;
        }
        ZKNStringRef value("", 0);
        // Must be declared outside the switch: for the error code, value only refers to this
        // string's bytes, and they have to last until the append below it.
        ZKNString number(transaction->cachingAllocator());
        switch (kind) {
        case ZKNMacro::zkn_macro_username: value = values.userName(); break;
        case ZKNMacro::zkn_macro_error_code:
            values.errorCode(&number);
            value = ZKNStringRef(number.getData(), number.getLen());
            break;
        case ZKNMacro::zkn_macro_url:
            // The one macro whose failure gives up the whole redirect; the others simply add what
            // they get.
            if (unsigned long status = values.url(&value)) return status;
            break;
        case ZKNMacro::zkn_macro_hostname: value = values.hostName(); break;
        case ZKNMacro::zkn_macro_referer: value = values.referer("Unknown"); break;
        case ZKNMacro::zkn_macro_back_url: value = values.referer("/"); break;
        case ZKNMacro::zkn_macro_method: value = values.method(); break;
        case ZKNMacro::zkn_macro_protocol: value = ZKNStringRef(values.secure() ? "https" : "http", -1); break;
        case ZKNMacro::zkn_macro_authn_level: value = values.authnLevel(); break;
        case ZKNMacro::zkn_macro_old_session:
            // Without a set, or with the flag off, value stays empty and the macro vanishes from
            // the URL.
            if (elements != nullptr && elements->oldSession) value = ZKNStringRef("1", 1);
            break;
        default: break;
        }
        // An empty value is skipped, which leaves the flag true and the walk going on.
        if (value.getLen() > 0) appended = result.append(value.getData(), value.getLen());
    }
    if (!appended) return DVZIC0012E;
    // The template keeps the configured URL's NUL as its last byte.
    int length = result.getLen();
    if (length > 0 && result.getData()[length - 1] == '\0') --length;
    ZKN_PAGES_TRACE(8, "constructed the macro redirect url: %.*s\n", length, result.getData());
    ZKNNCPString encoded(transaction->cachingAllocator());
    // Literals and macro values are encoded together here, so nothing put into result earlier may
    // be encoded already, or it would be encoded twice.
    if (!zkn_uri_encode(&encoded, result.getData(), length)) return DVZIC0012E;
    if (!out->append(encoded.getData(), encoded.getLen())) return DVZIC0012E;
    ZKN_PAGES_TRACE(8, "encoded the macro redirect url: %s\n", out->getNullTermData());
    return 0;
}

unsigned long ZKNProxyi18nMacroURL::sendRedirect(ZKNProxyTransaction* transaction,
                                                 const ZKNNCPStringRef& url) const {
    ZKNProxyRequest* request = transaction->request();
    const ZKNNCPStringRef agent = ncpHeader(request, "User-Agent");
    ZKNString languages(transaction->cachingAllocator());
    m_decisionMaker.generateLanguageList(utf8Header(request, "Accept-Language"), agent, &languages);
    ZKN_PAGES_TRACE(6, "sending the macro redirect based on the following languages: %s\n",
                    languages.getNullTermData());
    ZKNString charsets(transaction->cachingAllocator());
    m_decisionMaker.generateCharsetList(utf8Header(request, "Accept-Charset"), agent, &charsets, nullptr);
    ZKN_PAGES_TRACE(6, "sending the macro redirect based on the following charsets: %s\n", charsets.getNullTermData());
    // Takes the text before the first comma, or the whole list if there is none: for "de,en" the
    // comma is at offset 2, so the item is "de".
    auto first = [](const ZKNString& list, ZKNString* item) {
        const char* comma = static_cast<const char*>(memchr(list.getData(), ',', static_cast<size_t>(list.getLen())));
        item->set(list.getData(), comma != nullptr ? static_cast<int>(comma - list.getData()) : list.getLen());
    };
    ZKNString language(transaction->cachingAllocator()), charset(transaction->cachingAllocator());
    first(languages, &language);
    first(charsets, &charset);
    // An empty language or charset goes in as a null pointer, not as an empty string.
    const int status = transaction->response()->generateNCPRedirect(
        ZKNStringRefT<char>(url.getData(), url.getLen()), language.isEmpty() ? nullptr : language.getNullTermData(),
        charset.isEmpty() ? nullptr : charset.getNullTermData());
    // Set only on success, so a failed redirect does not mark the transaction as answered.
    if (status == 0) transaction->setAnswerCode(zkn_send_rsp_to_client);
    return static_cast<unsigned long>(status);
}

// If the URL cannot be built, its status is returned before the response is touched.
unsigned long ZKNProxyi18nMacroURL::sendRedirect(ZKNProxyTransaction* transaction,
                                                 ZKNMacro::Elements* elements) const {
    ZKNNCPString url(transaction->cachingAllocator());
    unsigned long status = constructRedirectURL(transaction, elements, &url);
    if (status == 0) status = sendRedirect(transaction, ZKNNCPStringRef(url.getData(), url.getLen()));
    return status;
}
