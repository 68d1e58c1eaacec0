/*
 * Queues each change as a command on the answer writer that initialize hands over, in the order of
 * the calls. Cookies go a longer way: setCookie only puts them into a set, and finalizeHeader
 * turns the set into commands, so it has to run after the last setCookie. The redirect generators
 * and setNoCacheing are put together from the single setters and stop at the first one that fails.
 * The suppress flag holds back body content alone; the status code and headers are still queued.
 */
#include "zkn_proxy_response.h"

#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_html.h"

ZKNProxyResponse::ZKNProxyResponse(ZKNCachingAllocator* allocator)
    : m_cachingAllocator(allocator), m_cookies(allocator) {}

ZKNProxyResponse::~ZKNProxyResponse() = default;

// The writer is kept as a plain pointer and never freed here, so it has to stay valid as long as
// commands are appended.
int ZKNProxyResponse::initialize(ZKNWebTransAnswerMarshaller* writer, bool suppressBody) {
    m_writer = writer;
    m_suppressBody = suppressBody;
    return 0;
}

// Read again at each setCookie until the P3P step is done, so the host may be set late, but it has
// to outlive this object's use. Null means no P3P header.
int ZKNProxyResponse::setVirtualHostConfig(const ZKNVirtualHostConfig* config) {
    m_config = config;
    return 0;
}

// A null value stands for a command without data, as setKeepAlive and requestWSA use it. Before
// initialize has set a writer, nothing is queued and the caller gets DVZIC0016E.
unsigned long ZKNProxyResponse::append(zkn_proxy_rsp_cmds_e command, const ZKNProxyIFMsgData* value) {
    if (m_writer == nullptr) return DVZIC0016E;
    return m_writer->addCmd(command, value);
}

// ZKNProxyResponseSessionData leaves this one command out when it stores the pass; otherwise the
// replay would ask for a capture again.
int ZKNProxyResponse::captureResponse(const ZKNStringRef& key) {
    m_capturing = true;
    ZKNProxyIFMsgString value;
    value.set(key);
    return static_cast<int>(append(zkn_rsp_capture_rsp, &value));
}

/* Nothing of the response can be read here: the web server makes it. */
unsigned long ZKNProxyResponse::getUTF8Header(const ZKNStringRef&, ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getNextUTF8Header(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getNextNCPHeader(ZKNNCPStringRef*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*, ZKNNCPStringRef*,
                                          ZKNNCPStringRef*, ZKNNCPStringRef*, int*, int*) {
    return DVZIC0001E;
}
unsigned long ZKNProxyResponse::getBody(ZKNBuffer*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getCode(int*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getSubCode(int*) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getContentType(ZKNNCPStringRef*) { return DVZIC0001E; }
// Refused like the getters, although it is a setter: the default body is asked for with
// setBodyToDefault.
unsigned long ZKNProxyResponse::setIsDefaultBody(bool) { return DVZIC0001E; }
unsigned long ZKNProxyResponse::getHeaderSet(ZKNHTTPHeaderSet**) { return DVZIC0001E; }

unsigned long ZKNProxyResponse::addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    ZKNProxyIFMsgNameValue pair;
    pair.set(name, ZKNStringRef(value.getData(), value.getLen()));
    return append(zkn_rsp_add_header, &pair);
}

unsigned long ZKNProxyResponse::setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    ZKNProxyIFMsgNameValue pair;
    pair.set(name, ZKNStringRef(value.getData(), value.getLen()));
    return append(zkn_rsp_set_header, &pair);
}

unsigned long ZKNProxyResponse::setCode(int code) {
    ZKNProxyIFMsgInt value(code);
    return append(zkn_rsp_set_response_code, &value);
}

unsigned long ZKNProxyResponse::setSubCode(int code) {
    ZKNProxyIFMsgInt value(code);
    return append(zkn_rsp_set_response_sub_code, &value);
}

unsigned long ZKNProxyResponse::setBody(const ZKNBuffer& body) {
    // Reports success, so callers build their pages the same way for a HEAD request and need no
    // check of their own.
    if (m_suppressBody) return 0;
    ZKNProxyIFMsgBuffer value;
    value.set(body);
    return append(zkn_rsp_set_body, &value);
}

unsigned long ZKNProxyResponse::setBody(const char* fileName) {
    if (m_suppressBody) return 0;
    ZKNProxyIFMsgString value;
    value.set(fileName);
    return append(zkn_rsp_set_body_from_file, &value);
}

unsigned long ZKNProxyResponse::setContentType(const ZKNStringRefT<char>& type) {
    ZKNProxyIFMsgString value;
    value.set(type.getData(), type.getLen());
    return append(zkn_rsp_set_content_type, &value);
}

unsigned long ZKNProxyResponse::setKeepAlive() { return append(zkn_rsp_set_keep_alive, nullptr); }

unsigned long ZKNProxyResponse::clearExistingBody() { return append(zkn_rsp_clear_existing_body, nullptr); }

unsigned long ZKNProxyResponse::requestWSA() { return append(zkn_rsp_req_wsa, nullptr); }

// Empties the answer only. Collected cookies are not commands yet, so they survive and are still
// sent by finalizeHeader.
unsigned long ZKNProxyResponse::reset() {
    if (m_writer != nullptr) m_writer->reset();
    return 0;
}

// The reset comes first, so that the begin command is the first one in the emptied answer.
unsigned long ZKNProxyResponse::beginNew() {
    reset();
    return append(zkn_rsp_begin_new_rsp, nullptr);
}

// The clear command has to precede the default command in the answer; if it can't be queued, the
// default isn't asked for either.
unsigned long ZKNProxyResponse::setBodyToDefault() {
    const unsigned long status = clearExistingBody();
    if (status != 0) return status;
    return append(zkn_rsp_set_body_to_default, nullptr);
}

unsigned long ZKNProxyResponse::setNoCacheing() {
    // The daemon's own pages (login, logout, account, error) are never kept
    // by any cache: "no-store" beside the "no-cache" older caches know.
    const unsigned long status = setHeader(ZKNStringRef("Cache-control"), ZKNStringRef("no-cache, no-store"));
    if (status != 0) return status;
    return setHeader(ZKNStringRef("Pragma"), ZKNStringRef("no-cache"));
}

// Here version comes before secure, while the overload below takes secure, httpOnly, version.
// These types convert into each other silently, so a mixed-up order would still compile.
unsigned long ZKNProxyResponse::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                          const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                                          const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* maxAge,
                                          int version, int secure) {
    return static_cast<unsigned long>(setCookie(name, value, path, domain, comment, maxAge, secure, false, version));
}

int ZKNProxyResponse::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                                const ZKNStringRefT<char>* comment, const ZKNStringRefT<char>* maxAge, int secure,
                                bool httpOnly, int version, const char* sameSite) {
    auto* cookie = new (m_cachingAllocator)
        ZKNRespCookie(name, value, path, domain, comment, maxAge, secure, httpOnly, version, m_cachingAllocator);
    if (cookie == nullptr) return static_cast<int>(DVZIC0012E);
    uint32_t status = sameSite != nullptr ? cookie->setSameSite(ZKNStringRefT<char>(sameSite)) : 0;
    // The cookie stays in the set until finalizeHeader, while the arguments refer to the caller's
    // text, so takeOwnership has to succeed before the cookie may enter the set.
    if (status == 0) status = cookie->takeOwnership();
    if (status != 0) {
        // Up to this point the cookie belongs to this method; once it is passed to the set, it is
        // no longer deleted here.
        delete cookie;
        return static_cast<int>(status);
    }
    status = m_cookies.setCookie(cookie, true);
    if (status != 0) return static_cast<int>(status);
    // The flag goes up even when the host's P3P text is empty, so the host is asked once. Without
    // a host, or when setHeader fails, it stays down and the next cookie tries again.
    if (!m_p3pSent && m_config != nullptr) {
        const ZKNStringRef& p3p = m_config->p3pHeader();
        if (p3p.getLen() > 0) {
            const unsigned long sent = setHeader(ZKNStringRef("P3P"), p3p);
            if (sent != 0) return static_cast<int>(sent);
        }
        m_p3pSent = true;
    }
    return 0;
}

unsigned long ZKNProxyResponse::finalizeHeader() {
    unsigned long status = 0;
    ZKNStringT<char> rendered(m_cachingAllocator);
    m_cookies.forEach([&](ZKNRespCookie& cookie) {
        // The walk isn't broken off from here, so after a failure the remaining cookies are passed
        // over and the first error is kept.
        if (status != 0) return;
        rendered.clear();
        status = cookie.get(&rendered);
        // Added rather than set, because several cookies share the one header name.
        if (status == 0) status = addHeader(ZKNStringRef("Set-Cookie"), ZKNStringRef(rendered.getData(), rendered.getLen()));
    });
    return status;
}

int ZKNProxyResponse::generateNCPRedirect(const ZKNStringRefT<char>& url, const char* language, const char* charset) {
    // Keeps the url up to the first line break, angle bracket or quote: "/a?x=1\r\nB: c" gives cut
    // 6 and the target "/a?x=1". A line break would end the Location header, and a quote would
    // close the href below. A zero byte stops the loop too, since strchr also finds the terminator
    // of its list.
    int cut = 0;
    while (cut < url.getLen() && strchr("\r\n<>\"", url.getData()[cut]) == nullptr) ++cut;
    ZKNStringT<char> target(m_cachingAllocator);
    // With cut 0 a false from set doesn't count as lack of memory, so an empty url goes on with an
    // empty target.
    if (!target.set(url.getData(), cut) && cut > 0) return static_cast<int>(DVZIC0012E);
    ZKNStringT<char> escaped(m_cachingAllocator);
    if (ZKNHTML::escape(ZKNStringRefT<char>(target.getData(), target.getLen()), &escaped, false) != 0)
        return static_cast<int>(DVZIC0012E);

    unsigned long status = setHeader(ZKNStringRef("Location"), ZKNStringRef(target.getData(), target.getLen()));
    if (status == 0) status = setKeepAlive();
    if (status == 0) status = setCode(302);
    if (status == 0) status = setNoCacheing();
    if (status == 0) status = setContentType(ZKNStringRef("text/html"));
    if (status != 0) return static_cast<int>(status);
    // A HEAD request already has its full set of headers here; only the page is left out.
    if (m_suppressBody) return 0;
    clearExistingBody();

    // Starts as not found, so a missing language or charset leads straight to the fallback
    // sentence.
    unsigned long found = 1;
    char* sentence = nullptr;
    const char* pageCharset = charset;
    if (language != nullptr && charset != nullptr)
        sentence = kv_msg_get_locale_cat_msg(DVZIC1142E, language, charset, 1, &found);
    if (sentence == nullptr || found != 0) {
        free(sentence);
        sentence = kv_msg_get_msg(DVZIC1142E, &found);
        // The fallback sentence is not in the caller's charset, so the page has to declare the one
        // of the local code page instead.
        pageCharset = nqe_get_cs_name(zknsvc_get_local_code_page());
    }
    ZKNStringT<char> page(m_cachingAllocator);
    // The href takes the cut target and the visible link text its escaped form. The chain ends at
    // the first append that fails.
    const bool built = page.append("<html><head><title>302 Moved Temporarily</title>", -1) &&
                       page.append("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=", -1) &&
                       page.append(pageCharset != nullptr ? pageCharset : "", -1) &&
                       page.append("\"></head><body>", -1) && page.append(sentence != nullptr ? sentence : "", -1) &&
                       page.append("<a href=\"", -1) && page.append(target.getData(), target.getLen()) &&
                       page.append("\">", -1) && page.append(escaped.getData(), escaped.getLen()) &&
                       page.append("</a></body></html>", -1);
    // The page is a courtesy: if it couldn't be built, the redirect goes out without it and still
    // counts as a success.
    if (built) setBody(ZKNBuffer(page.getData(), page.getLen()));
    free(sentence);
    return 0;
}

// Converts first and cuts afterwards, so the search for forbidden characters in
// generateNCPRedirect runs over text in the local code page.
int ZKNProxyResponse::generateUTF8Redirect(const ZKNStringRef& url, const char* language, const char* charset) {
    ZKNStringT<char> local(m_cachingAllocator);
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    converter.doAppend(local, url.getData(), url.getLen());
    return generateNCPRedirect(ZKNStringRefT<char>(local.getData(), local.getLen()), language, charset);
}
