#include "zkn_proxy_request.h"

#include <arpa/inet.h>
#include <stdio.h>

#include <string_view>

#include "kvfmt/identity_headers.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"

namespace {

const ZKNHTTPHdrNameRef kUserAgent("User-Agent");
const char kNone[] = "None";

}  // namespace

ZKNProxyRequest::ZKNProxyRequest(ZKNCachingAllocator* allocator)
    : ZKNRequest(allocator),
      m_ssl(allocator),
      m_proxyServer(allocator),
      m_query(allocator),
      m_http(allocator),
      m_cookies(allocator),
      m_cachingAllocator(allocator),
      m_newMethod(allocator),
      m_clientIP(allocator),
      m_family(allocator),
      m_binary(allocator) {
    m_server = &m_proxyServer;
    m_sslSession = &m_ssl;
}

ZKNProxyRequest::~ZKNProxyRequest() {
    // Both are members: the base must not delete them.
    m_server = nullptr;
    m_sslSession = nullptr;
}

int ZKNProxyRequest::initialize(ZKNWebReqQuestionUnmarshaller& question, ZKNWebTransAnswerMarshaller* writer) {
    m_question = &question;
    m_writer = writer;
    int status = m_proxyServer.initialize(question);
    if (status == 0) status = m_ssl.initialize(question, writer);
    if (status == 0) {
        m_raw.set(question.getHTTPParser());
        m_http.reset(m_raw);
    }
    // Callers through the base see a TLS session only over a secure connection.
    m_sslSession = question.isSecure() ? &m_ssl : nullptr;
    m_bodyRequested = question.hasBodyBeenRequested();
    return status;
}

int ZKNProxyRequest::copyRawRequest(ZKNSharedMem* target, int* size, int* offset) {
    if (m_question == nullptr) return static_cast<int>(DVZIC0016E);
    int32_t s = 0, o = 0;
    const unsigned long status = m_question->copyRaw(target, &o, &s);
    if (size != nullptr) *size = s;
    if (offset != nullptr) *offset = o;
    return static_cast<int>(status);
}

/* ---- headers ---- */

unsigned long ZKNProxyRequest::getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) {
    return m_http.getHeader(name, value);
}

unsigned long ZKNProxyRequest::getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) {
    return m_http.getHeader(name, value);
}

unsigned long ZKNProxyRequest::getUTF8Header(const ZKNHTTPHdrNameRef& name, ZKNStringRef* value) {
    return m_http.getHeader(name, value);
}

unsigned long ZKNProxyRequest::getNCPHeader(const ZKNHTTPHdrNameRef& name, ZKNNCPStringRef* value) {
    return m_http.getHeader(name, value);
}

unsigned long ZKNProxyRequest::getNextUTF8Header(ZKNStringRef* value) { return m_http.getNextHeader(value); }

unsigned long ZKNProxyRequest::getNextNCPHeader(ZKNNCPStringRef* value) { return m_http.getNextHeader(value); }

unsigned long ZKNProxyRequest::getHTTPHeader(ZKNBuffer* block) { return m_http.getHeaderBlock(block); }

unsigned long ZKNProxyRequest::getHTTPBuffer(ZKNBuffer* http) {
    http->set(m_raw);
    return 0;
}

/* ---- commands ---- */

unsigned long ZKNProxyRequest::appendText(zkn_proxy_rsp_cmds_e command, const ZKNStringRefT<char>& text) {
    if (m_writer == nullptr) return DVZIC0016E;
    ZKNProxyIFMsgString value;
    value.set(text.getData(), text.getLen());
    return m_writer->addCmd(command, &value);
}

unsigned long ZKNProxyRequest::appendPair(zkn_proxy_rsp_cmds_e command, const ZKNStringRefT<char>& name,
                                          const ZKNStringRefT<char>& value) {
    if (m_writer == nullptr) return DVZIC0016E;
    ZKNProxyIFMsgNameValue pair;
    pair.set(ZKNStringRef(name.getData(), name.getLen()), ZKNStringRef(value.getData(), value.getLen()));
    return m_writer->addCmd(command, &pair);
}

unsigned long ZKNProxyRequest::addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    return appendPair(zkn_req_add_header, name, value);
}

unsigned long ZKNProxyRequest::setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    return appendPair(zkn_req_set_header, name, value);
}

unsigned long ZKNProxyRequest::removeHeader(const ZKNStringRef& name) { return appendText(zkn_req_remove_header, name); }

unsigned long ZKNProxyRequest::removeIdentityHeaders(const char* other) {
    const std::string_view also = other != nullptr ? std::string_view(other) : std::string_view();
    unsigned long status = 0;
    const uint32_t parsed = m_http.forEachHeader([&](const ZKNHTTPHdrNameRef& name, const ZKNNCPStringRef&) {
        const std::string_view text(name.getData(), static_cast<size_t>(name.getLen() > 0 ? name.getLen() : 0));
        if (status == 0 && kv_identity_headers::isIdentityHeader(text, also))
            status = removeHeader(ZKNStringRef(name.getData(), name.getLen()));
    });
    // Without header lines there is nothing to remove.
    return parsed == DVZIC0002E ? status : (status != 0 ? status : parsed);
}

unsigned long ZKNProxyRequest::setURI(const ZKNStringRef& uri) { return appendText(zkn_req_set_uri, uri); }

unsigned long ZKNProxyRequest::setVersion(const ZKNStringRef& version) {
    return appendText(zkn_req_set_version, version);
}

unsigned long ZKNProxyRequest::setQuery(const ZKNStringRef& query) { return appendText(zkn_req_set_query, query); }

unsigned long ZKNProxyRequest::setBody(const ZKNBuffer& body) {
    if (m_writer == nullptr) return DVZIC0016E;
    ZKNProxyIFMsgBuffer value;
    value.set(body);
    return m_writer->addCmd(zkn_req_set_body, &value);
}

unsigned long ZKNProxyRequest::retrieveBody(int maxBytes) {
    if (m_question != nullptr && m_question->hasBodyBeenRequested()) return DVZIC1014E;
    if (m_writer == nullptr) return DVZIC0016E;
    ZKNProxyIFMsgInt value(maxBytes);
    return m_writer->addCmd(zkn_req_get_body, &value);
}

unsigned long ZKNProxyRequest::setWebLogUser(const ZKNStringRef& format, const ZKNStringRef& user,
                                             const ZKNStringRef& extra) {
    if (m_writer == nullptr) return DVZIC0016E;
    ZKNProxyIFMsgStringList list;
    if (list.add(format) != 0 || list.add(user) != 0 || list.add(extra) != 0) return DVZIC0012E;
    return m_writer->addCmd(zkn_req_set_web_log_user, &list);
}

/* ---- method and version ---- */

void ZKNProxyRequest::rememberMethod() {
    if (m_methodName.getData() != nullptr && m_methodName.getLen() > 0) return;
    if (m_http.parseRequestLine() != 0) return;
    m_methodName.set(m_http.methodName().getData(), m_http.methodName().getLen());
    m_method = m_http.methodCode();
}

unsigned long ZKNProxyRequest::getMethod(ZKNHTTPMethod* method) {
    rememberMethod();
    *method = m_method;
    return 0;
}

unsigned long ZKNProxyRequest::getMethod(ZKNStringRef* name) {
    rememberMethod();
    name->set(m_methodName.getData(), m_methodName.getLen());
    return 0;
}

unsigned long ZKNProxyRequest::setMethod(const ZKNStringRef& name) {
    const unsigned long status = appendText(zkn_req_set_method, name);
    const bool same = name.getData() == m_newMethod.getData() && name.getLen() == m_newMethod.getLen();
    if (!same && !m_newMethod.set(name.getData(), name.getLen()) && name.getLen() > 0)
        return status != 0 ? status : DVZIC0012E;
    m_methodName.set(m_newMethod.getData(), m_newMethod.getLen(), true);
    ZKNHTTP::getMethod(m_methodName, &m_method);
    return status;
}

unsigned long ZKNProxyRequest::setMethod(ZKNHTTPMethod method) {
    ZKNStringRef name;
    ZKNHTTP::getMethodName(method, &name);
    return setMethod(name);
}

unsigned long ZKNProxyRequest::getVersion(ZKNStringRef* version) {
    if (m_http.parseRequestLine() != 0) return DVZIC0002E;
    version->set(m_http.version().getData(), m_http.version().getLen());
    return 0;
}

/* ---- body and form data ---- */

unsigned long ZKNProxyRequest::getPostData(ZKNBuffer* body) { return m_http.getBody(body); }

unsigned long ZKNProxyRequest::getContentLength(unsigned int* length) {
    const unsigned long status = m_http.getBody(nullptr);
    if (status == 0) *length = m_http.contentLength();
    return status;
}

unsigned long ZKNProxyRequest::getPostData(const ZKNStringRef& name, ZKNNCPStringRef* value) {
    return m_http.getFormValue(name, value);
}

unsigned long ZKNProxyRequest::getNextPostData(ZKNNCPStringRef* value) { return m_http.getNextFormValue(value); }

/* ---- question fields ---- */

unsigned long ZKNProxyRequest::getQuery(ZKNStringRef* query) {
    return m_question != nullptr ? m_question->getQuery(*query) : DVZIC0002E;
}

unsigned long ZKNProxyRequest::getURI(ZKNStringRef* uri) {
    return m_question != nullptr ? m_question->getURI(*uri) : DVZIC0002E;
}

unsigned long ZKNProxyRequest::getConnectionID(ZKNStringRef* id) {
    return m_question != nullptr ? m_question->getConnectionID(*id) : DVZIC0002E;
}

unsigned long ZKNProxyRequest::getWSAUser(ZKNStringRef* user) {
    return m_question != nullptr ? m_question->getWSAUser(*user) : DVZIC0002E;
}

unsigned long ZKNProxyRequest::getWSARequested(bool& requested) {
    requested = m_question != nullptr && m_question->wsaRequested();
    return 0;
}

bool ZKNProxyRequest::isSubRequest() { return m_question != nullptr && m_question->isSubRequest(); }

bool ZKNProxyRequest::getRequestWSAByRedirect() { return m_question != nullptr && m_question->requestWSAByRedirect(); }

unsigned long ZKNProxyRequest::getSecurity(int* secure) {
    *secure = m_question != nullptr && m_question->isSecure() ? 1 : 0;
    return 0;
}

ZKNProxySSLSession* ZKNProxyRequest::getSSLSession() {
    return m_question != nullptr && m_question->isSecure() ? &m_ssl : nullptr;
}

ZKNProxyServer* ZKNProxyRequest::getServer() { return &m_proxyServer; }

/* ---- query arguments ---- */

int ZKNProxyRequest::checkQueryArgs() {
    if (m_state & ARGS_READY) return 0;
    if (m_state & ARGS_BAD) return static_cast<int>(DVZIC0002E);
    ZKNStringRef query;
    if (getQuery(&query) != 0) return static_cast<int>(DVZIC0002E);
    ZKNBufferCursor cursor(query.getData(), query.getLen());
    const uint32_t status = ZKNHTTPParser::parseArgSet(cursor, &m_query);
    if (status == 0) {
        m_state |= ARGS_READY;
        return 0;
    }
    m_query.clear();
    if (status != DVZIC0012E) m_state |= ARGS_BAD;
    return static_cast<int>(DVZIC0002E);
}

unsigned long ZKNProxyRequest::getQuery(QueryTable** table) {
    const int status = checkQueryArgs();
    if (status != 0) return static_cast<unsigned long>(status);
    *table = &m_query;
    return 0;
}

unsigned long ZKNProxyRequest::getQueryArg(const ZKNStringRef& name, ZKNStringRef* value) {
    const int status = checkQueryArgs();
    if (status != 0) return static_cast<unsigned long>(status);
    m_queryName.set(name.getData(), name.getLen());
    ZKNStringRef found;
    if (m_query.findFirst(m_queryName, found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

unsigned long ZKNProxyRequest::getNextQueryArg(ZKNStringRef* value) {
    if (!(m_state & ARGS_READY)) return DVZIC0002E;
    ZKNStringRef found;
    if (m_query.findNext(found) != 0) return DVZIC0002E;
    value->set(found.getData(), found.getLen());
    return 0;
}

/* ---- cookies ---- */

int ZKNProxyRequest::checkCookieSet() {
    if (m_state & COOKIES_READY) return 0;
    if (m_state & COOKIES_BAD) return static_cast<int>(DVZIC0256E);
    ZKNNCPStringRef header;
    unsigned long status = getNCPHeader(ZKNStringRef("Cookie"), &header);
    if (status == DVZIC0002E) {
        m_state |= COOKIES_READY;
        return 0;
    }
    if (status == 0) status = m_cookies.setFromHeaderValue(header);
    if (status == 0) {
        m_state |= COOKIES_READY;
        return 0;
    }
    if (status != DVZIC0012E) m_state |= COOKIES_BAD;
    return static_cast<int>(status);
}

unsigned long ZKNProxyRequest::cookieStep(ZKNNCPStringRef* value, ZKNNCPStringRef* path, ZKNNCPStringRef* domain,
                                          int* version) {
    if (m_nextCookie == nullptr) return DVZIC0002E;
    const auto give = [](uint32_t found, const ZKNStringRefT<char>& text, ZKNNCPStringRef* out) -> uint32_t {
        if (found == 0) {
            out->set(text.getData(), text.getLen());
            return 0;
        }
        if (found == DVZIC0002E) {
            out->set("", 0);
            return 0;
        }
        return found;
    };
    ZKNStringRefT<char> text;
    uint32_t status = 0;
    if (value != nullptr) status = give(m_nextCookie->getValue(&text), text, value);
    if (status == 0 && path != nullptr) status = give(m_nextCookie->getPath(&text), text, path);
    if (status == 0 && domain != nullptr) status = give(m_nextCookie->getDomain(&text), text, domain);
    if (status != 0) return status;
    if (version != nullptr && m_cookies.getVersion(version) != 0) *version = -1;
    // Move on to the cookie that follows in the set, whatever its name.
    ZKNReqCookie* following = nullptr;
    bool seen = false;
    m_cookies.forEach([&](ZKNReqCookie& cookie) {
        if (seen && following == nullptr) following = &cookie;
        if (&cookie == m_nextCookie) seen = true;
    });
    m_nextCookie = following;
    return 0;
}

unsigned long ZKNProxyRequest::getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                                         ZKNNCPStringRef* domain, int* version) {
    const int status = checkCookieSet();
    if (status != 0) return static_cast<unsigned long>(status);
    m_nextCookie = m_cookies.beginName(name).getCookie();
    return cookieStep(value, path, domain, version);
}

unsigned long ZKNProxyRequest::getNextCookie(ZKNNCPStringRef* value, ZKNNCPStringRef* path, ZKNNCPStringRef* domain,
                                             int* version) {
    if (!(m_state & COOKIES_READY)) return DVZIC0002E;
    return cookieStep(value, path, domain, version);
}

unsigned long ZKNProxyRequest::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                         const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain, int) {
    const int status = checkCookieSet();
    if (status != 0) return static_cast<unsigned long>(status);
    m_nextCookie = nullptr;
    const uint32_t set = m_cookies.setCookie(name, value, path, domain);
    if (set == 0) m_state |= COOKIES_CHANGED;
    return set;
}

unsigned long ZKNProxyRequest::finalizeHeader() {
    if (!(m_state & COOKIES_CHANGED)) return 0;
    int length = 0;
    uint32_t status = m_cookies.getLen(&length);
    if (status != 0) return status;
    char* text = static_cast<char*>(ZKNAllocator::allocate(m_cachingAllocator, static_cast<uint64_t>(length) + 1));
    if (text == nullptr) return DVZIC0012E;
    status = m_cookies.getHeaderValue(text);
    if (status == 0) status = static_cast<uint32_t>(setHeader(ZKNStringRef("Cookie"), ZKNStringRef(text, length)));
    ZKNAllocator::deallocate(m_cachingAllocator, text);
    if (status == 0) m_state &= ~COOKIES_CHANGED;
    return status;
}

/* ---- client address ---- */

unsigned long ZKNProxyRequest::getClientIP(ZKNStringRef& address) {
    if (!(m_state & IP_KEPT)) {
        ZKNStringRef sent;
        if (m_question == nullptr || m_question->getClientIPAddress(sent) != 0) return DVZIC0002E;
        if (!m_clientIP.set(sent)) return DVZIC0012E;
        m_state |= IP_KEPT;
    }
    address.set(m_clientIP.getData(), m_clientIP.getLen());
    return 0;
}

unsigned long ZKNProxyRequest::getClientIPFamily(ZKNStringRef& family) {
    if (!(m_state & FAMILY_KNOWN)) {
        ZKNStringRef address;
        const unsigned long status = getClientIP(address);
        if (status != 0) return status;
        bool v6 = false;
        for (int i = 0; i < address.getLen(); ++i) v6 = v6 || address.getData()[i] == ':';
        if (!m_family.set(v6 ? "AF_INET6" : "AF_INET", -1)) return DVZIC0012E;
        m_familyCode = v6 ? AF_INET6 : AF_INET;
        m_state |= FAMILY_KNOWN;
    }
    family.set(m_family.getData(), m_family.getLen());
    return 0;
}

unsigned long ZKNProxyRequest::getClientIPFamily(int& family) {
    ZKNStringRef name;
    const unsigned long status = getClientIPFamily(name);
    if (status == 0) family = m_familyCode;
    return status;
}

unsigned long ZKNProxyRequest::getClientIPBin(ZKNStringRef& binary) {
    if (!(m_state & BINARY_KNOWN)) {
        int family = 0;
        const unsigned long status = getClientIPFamily(family);
        if (status != 0) return status;
        if (family != AF_INET) return DVZIC0002E;
        struct in_addr parsed;
        if (inet_pton(AF_INET, m_clientIP.getNullTermData(), &parsed) != 1) return DVZIC0002E;
        char text[16];
        snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(ntohl(parsed.s_addr)));
        if (!m_binary.set(text, -1)) return DVZIC0012E;
        m_state |= BINARY_KNOWN;
    }
    binary.set(m_binary.getData(), m_binary.getLen());
    return 0;
}

/* ---- derived texts ---- */

long ZKNProxyRequest::getQoP(long sessionQoP) {
    if (sessionQoP != -1) return sessionQoP;
    return getSSLSession() != nullptr ? 2L : 0L;
}

const ZKNStringRef& ZKNProxyRequest::qopString() {
    if (m_qop.getLen() == 0) m_qop.set(kNone, 4, true);
    return m_qop;
}

const ZKNNCPStringRef& ZKNProxyRequest::userAgent() {
    if (m_userAgent.getData() == nullptr || m_userAgent.getLen() == 0) {
        ZKNNCPStringRef found;
        if (getNCPHeader(kUserAgent, &found) == 0)
            m_userAgent.set(found.getData(), found.getLen());
        else
            m_userAgent.set(kNone, 4, true);
    }
    return m_userAgent;
}
