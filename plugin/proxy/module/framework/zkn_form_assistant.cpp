// The login-form assistant: the page, the recognition of its POST, the
// posted fields and the way back to the interrupted request.
#include "zkn/module/zkn_form_assistant.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "webcore/login_origin_rule.h"
#include "zkn/module/zkn_login_target.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_html.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_uri_encode.h"

const ZKNStringRef ZKNFormAssistant::zknURLField("zkn_url");
const ZKNStringRef ZKNFormAssistant::zknRefererField("zkn_referer");
const ZKNStringRef ZKNFormAssistant::zknCookiesField("zkn_cookies");
const ZKNStringRef ZKNFormAssistant::zknHTTPBodyField("zkn_http_body");
const ZKNStringRef ZKNFormAssistant::urlToBeIgnored("zkn_url_to_be_ignored");

namespace {

enum { kSvcModule = 6 };

// The body a replay decodes: on the stack when it fits.
constexpr int kStackBody = 1024;

const char kPostURLMacro[] = "%POST_URL%";
const char kFormContentType[] = "application/x-www-form-urlencoded";

template <class A, class B>
bool same(const A& a, const B& b) {
    return a.getLen() == b.getLen() && (a.getLen() == 0 || memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0);
}

/* A posted field as the form sent it, "" when absent. */
ZKNNCPStringRef posted(ZKNProxyRequest* request, const ZKNStringRef& name) {
    ZKNNCPStringRef value;
    if (request->getPostData(name, &value) != 0 || value.getData() == nullptr) value.set("", 0);
    return value;
}

bool isPost(ZKNProxyRequest* request) {
    ZKNHTTPMethod method = ZKN_HTTP_UNRECOGNIZED;
    return request->getMethod(&method) == 0 && method == ZKN_HTTP_POST;
}

/* A request header's text; false without the header. */
bool headerText(ZKNProxyRequest* request, const char* name, std::string* out) {
    ZKNStringRef value;
    if (request->getUTF8Header(ZKNStringRef(name), &value) != 0 || value.getData() == nullptr) return false;
    out->assign(value.getData(), static_cast<size_t>(value.getLen() > 0 ? value.getLen() : 0));
    return true;
}

}  // namespace

ZKNFormAssistant::ZKNFormAssistant() = default;

ZKNFormAssistant::~ZKNFormAssistant() {
    shutdown();
    delete[] m_postDataFields;
}

uint32_t ZKNFormAssistant::scanPage(const char* formFile) {
    const char* root = zkn_get_path(ZKN_NLS_HTML_DIR);
    const std::string path = std::string(root != nullptr ? root : "") + "C/utf-8/" + formFile;
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0005E, path.c_str(), strerror(error),
                   error);
        return DVZIC0004E;
    }
    // The whole page: a name split over two reads, or a late "%POST_URL%",
    // is found all the same.
    std::string page;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) page.append(chunk, n);
    fclose(file);
    m_hasURLField = page.find(zknURLField.getData()) != std::string::npos;
    m_hasBodyField = page.find(zknHTTPBodyField.getData()) != std::string::npos;
    m_hasPostURLMacro = page.find(kPostURLMacro) != std::string::npos;
    return 0;
}

uint32_t ZKNFormAssistant::initialize(ZKNModuleIF* owner, const ZKNLCPStringRef& formFile,
                                      const ZKNStringRef& actionURI, const ZKNString* postDataFields,
                                      unsigned numRequired, unsigned numOptional) {
    if (owner == nullptr) zkn_assert_fail(__FILE__, __LINE__, "modulePtr");
    m_actionURI.set(actionURI.getData(), actionURI.getLen());
    m_actionURIRef.set(m_actionURI.getData(), m_actionURI.getLen(), true);

    if (formFile.getLen() > 0) {
        const ZKNLCPString file(formFile.getData(), formFile.getLen());
        if (owner->configMgr() == nullptr) return DVZIC0016E;
        m_formResponse.shutdown();
        const unsigned long status = m_formResponse.initialize(*owner->configMgr(), owner->virtualHostName().getData(),
                                                               file.getData(), true, true);
        if (status != 0) return static_cast<uint32_t>(status);
        if (!m_formResponse.isFile()) {
            // A redirect to another server's page: it carries the body, and
            // nothing else of the contract can be known.
            m_hasURLField = false;
            m_hasBodyField = true;
            m_hasPostURLMacro = false;
        } else {
            const uint32_t scanned = scanPage(file.getData());
            if (scanned != 0) {
                m_formResponse.shutdown();
                return scanned;
            }
        }
    }

    if (postDataFields != nullptr && numRequired + numOptional > 0) {
        if (!m_decoderReady) {
            if (owner->configMgr() == nullptr) return DVZIC0016E;
            const unsigned long status = m_charsetDecoder.initialize(*owner->configMgr(), owner->virtualHostName());
            if (status != 0) return static_cast<uint32_t>(status);
            m_decoderReady = true;
        }
        delete[] m_postDataFields;
        m_postDataFields = new (std::nothrow) ZKNString[numRequired + numOptional];
        if (m_postDataFields == nullptr) return DVZIC0012E;
        for (unsigned i = 0; i < numRequired + numOptional; ++i)
            if (!m_postDataFields[i].set(postDataFields[i].getData(), postDataFields[i].getLen()) &&
                postDataFields[i].getLen() > 0)
                return DVZIC0012E;
        m_requiredCount = numRequired;
        m_optionalCount = numOptional;
    }

    if (m_hasBodyField) {
        const ZKNVirtualHostConfig* host = owner->getModule() != nullptr ? owner->getModule()->virtualHostConfig()
                                                                          : nullptr;
        m_maxCachedBody = host != nullptr && host->maxCachedHTTPBody() > 0
                              ? static_cast<uint32_t>(host->maxCachedHTTPBody())
                              : 0;
    }
    m_ownerModule = owner;
    return 0;
}

uint32_t ZKNFormAssistant::shutdown() {
    m_ownerModule = nullptr;
    return 0;
}

uint32_t ZKNFormAssistant::verifyRequest(ZKNProxyTransaction* transaction) const {
    if (m_ownerModule == nullptr) zkn_assert_fail(__FILE__, __LINE__, "m_ownerModule");
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef uri;
    const unsigned long status = request->getURI(&uri);
    if (status != 0) return static_cast<uint32_t>(status);
    if (!same(uri, m_actionURI)) {
        ZKNStringRef query;
        if (request->getQuery(&query) != 0 || !same(query, m_actionURI)) return DVZIC0002E;
    }
    if (isPost(request)) return 0;
    // The form's URI asked for another way: the web server's own "not found".
    transaction->response()->setCode(404);
    transaction->setAnswerCode(zkn_send_default_rsp_to_client);
    return 0;
}

uint32_t ZKNFormAssistant::generateFormRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                               ZKNMacro::Elements* elements, bool preserveRequest) const {
    if (m_ownerModule == nullptr) zkn_assert_fail(__FILE__, __LINE__, "m_ownerModule");
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    ZKNProxyRequest* request = transaction->request();
    ZKNMacro::Elements fresh(allocator, -1, 0, nullptr, nullptr, nullptr);
    ZKNMacro::Elements* set = elements != nullptr ? elements : &fresh;

    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session != nullptr && !session->isUnauthCred() && session->getCredential() != 0) {
        if (set->userName.isEmpty()) {
            const ZKNStringRef* name = session->userName();
            if (name != nullptr) set->userName.set(name->getData(), name->getLen());
        }
        if (set->credential == 0) set->credential = session->getCredential();
    }
    if (set->postURL.isEmpty()) set->postURL.set(m_actionURIRef.getData(), m_actionURIRef.getLen());

    ZKNString baseURL(allocator);
    // A body the page carried before; it must live until the page is sent.
    ZKNString unescapedBody(allocator);
    if (preserveRequest && m_hasURLField) {
        const ZKNNCPStringRef postedURL = posted(request, zknURLField);
        if (!zkn_uri_decode_macro(&baseURL, postedURL.getData(), postedURL.getLen())) return DVZIC0012E;
        const char* kept = session != nullptr ? session->getPostAuthURL() : nullptr;
        if (!baseURL.isEmpty()) {
            // The page again after a login POST that failed: what the
            // first page carried goes into this one.
            const ZKNNCPStringRef referer = posted(request, zknRefererField);
            const ZKNNCPStringRef cookies = posted(request, zknCookiesField);
            const ZKNNCPStringRef body = posted(request, zknHTTPBodyField);
            ZKNString decodedReferer(allocator);
            if (!zkn_uri_decode_macro(&decodedReferer, referer.getData(), referer.getLen())) return DVZIC0012E;
            const uint32_t unescaped =
                ZKNHTML::unescape(ZKNStringRefT<char>(body.getData(), body.getLen()), &unescapedBody);
            if (unescaped != 0) return unescaped;
            if (kept != nullptr && *kept != 0)
                set->url.set(kept, -1);
            else
                set->url.set(baseURL.getData(), baseURL.getLen());
            set->referrer.set(decodedReferer.getData(), decodedReferer.getLen());
            set->cookies.set(cookies.getData(), cookies.getLen());
            if (!unescapedBody.isEmpty()) {
                set->body = ZKNBuffer(unescapedBody.getData(), unescapedBody.getLen());
                set->bodyEncoded = true;
            } else {
                set->noBody = true;
            }
        } else {
            if (m_hasBodyField) {
                // A login form's own POST (its fields were read: a failed
                // login, or a page that follows one) is never kept: its
                // body is the password typed into the form.
                if (isPost(request) && !transaction->isLoginForm()) {
                    unsigned int contentLength = 0;
                    ZKNBuffer body;
                    if (request->getContentLength(&contentLength) == 0 && request->getPostData(&body) == 0) {
                        unsigned int held = static_cast<unsigned int>(body.getLen() > 0 ? body.getLen() : 0);
                        if (m_maxCachedBody < contentLength) {
                            set->noBody = true;
                            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1115W,
                                       static_cast<int>(contentLength), static_cast<int>(m_maxCachedBody));
                            held = 0;
                        } else if (contentLength > held) {
                            if (request->bodyRequested()) return DVZIC0257E;
                            request->retrieveBody(static_cast<int>(contentLength));
                            transaction->setAnswerCode(zkn_require_more_body_data);
                            return DVZIC0002E;
                        }
                        if (held != contentLength) {
                            // The body stays behind: the login leads back to
                            // the page the POST came from.
                            ZKNStringRef referer;
                            if (request->getUTF8Header(ZKNStringRef("Referer"), &referer) == 0 &&
                                referer.getLen() > 0)
                                set->url.set(referer.getData(), referer.getLen());
                        }
                    }
                } else {
                    set->noBody = true;
                }
            }
            if (kept != nullptr && *kept != 0) set->url.set(kept, -1);
        }
    } else if (preserveRequest) {
        if (session == nullptr) {
            session = m_ownerModule->createSession();
            if (session == nullptr) return DVZIC0012E;
            session->lock(true);
            sessionRef->setSession(session);
        }
        const char* kept = session->getPostAuthURL();
        if (kept == nullptr || *kept == 0) {
            ZKNStringRef full;
            const unsigned long status = request->getFullURL(&full);
            if (status != 0) return static_cast<uint32_t>(status);
            session->setPostAuthURL(full);
            baseURL.set(full.getData(), full.getLen());
        }
    } else if (m_hasURLField) {
        // The hidden field says that nothing waits for this login.
        set->pageURL.set(urlToBeIgnored.getData(), urlToBeIgnored.getLen());
    }
    // A page that keeps no request never carries this one's body (a
    // refused form's fields, its password among them).
    if (!preserveRequest) set->noBody = true;

    if (m_hasPostURLMacro) {
        if (baseURL.isEmpty()) {
            ZKNStringRef full;
            const unsigned long status = request->getFullURL(&full);
            if (status != 0) return static_cast<uint32_t>(status);
            baseURL.set(full.getData(), full.getLen());
        }
        int from = 0;
        while (from < baseURL.getLen() && baseURL.getData()[from] == ' ') ++from;
        int to = from;
        while (to < baseURL.getLen() && baseURL.getData()[to] != '?') ++to;
        ZKNString postURL(allocator);
        if (!postURL.append(baseURL.getData() + from, to - from) || !postURL.append('?') ||
            !postURL.append(m_actionURI.getData(), m_actionURI.getLen()))
            return DVZIC0012E;
        set->postURL.set(postURL.getData(), postURL.getLen());
    }

    if (!m_formResponse.initialized()) return DVZIC0016E;
    const uint32_t sent = static_cast<uint32_t>(m_formResponse.constructResponse(transaction, set, false));
    if (sent == 0) forbidFraming(transaction);
    return sent;
}

void ZKNFormAssistant::forbidFraming(ZKNProxyTransaction* transaction) {
    ZKNProxyResponse* response = transaction->response();
    response->setHeader(ZKNStringRef("X-Frame-Options"), ZKNStringRef("DENY"));
    response->setHeader(ZKNStringRef("Content-Security-Policy"), ZKNStringRef("frame-ancestors 'none'"));
}

uint32_t ZKNFormAssistant::checkOrigin(ZKNProxyTransaction* transaction) const {
    if (m_ownerModule == nullptr) zkn_assert_fail(__FILE__, __LINE__, "m_ownerModule");
    ZKNProxyRequest* request = transaction->request();
    std::string origin, contentType, host;
    kvlogin::LoginPost post;
    if (headerText(request, "Origin", &origin)) post.origin = origin.c_str();
    if (headerText(request, "Content-Type", &contentType)) post.contentType = contentType.c_str();
    if (headerText(request, "Host", &host)) post.hostHeader = host.c_str();
    post.post = isPost(request);
    int secure = 0;
    post.https = request->getSecurity(&secure) == 0 && secure != 0;

    // The virtual host's own name and port, as the web server knows them.
    std::vector<kvlogin::OwnOrigin> own;
    std::string serverName;
    ZKNProxyServer* server = request->getServer();
    ZKNStringRef name;
    int port = 0;
    if (post.origin != nullptr && server != nullptr && server->getName(&name) == 0 && name.getData() != nullptr &&
        server->getPort(&port) == 0 && port > 0) {
        serverName.assign(name.getData(), static_cast<size_t>(name.getLen() > 0 ? name.getLen() : 0));
        own.push_back({post.https, serverName, static_cast<unsigned>(port)});
    }
    const ZKNVirtualHostConfig* vhost =
        m_ownerModule->getModule() != nullptr ? m_ownerModule->getModule()->virtualHostConfig() : nullptr;
    const kvlogin::Verdict verdict =
        kvlogin::judge(post, own, vhost != nullptr ? vhost->allowedLoginHosts() : nullptr);
    if (verdict == kvlogin::Verdict::accepted) return 0;
    if (ZKNTrace* trace = m_ownerModule->trace())
        trace->ftrace(1, __FILE__, __LINE__, "[%s:%s] form refused: %s (origin %s)",
                      m_ownerModule->virtualHostName().getData(), m_ownerModule->name().getData(),
                      kvlogin::reason(verdict), post.origin != nullptr ? post.origin : "none");
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_notice_verbose, DVZIC4079E);
    return DVZIC4079E;
}

uint32_t ZKNFormAssistant::retrievePostData(ZKNProxyTransaction* transaction, ZKNString* values) const {
    if (m_ownerModule == nullptr) zkn_assert_fail(__FILE__, __LINE__, "m_ownerModule");
    if (m_postDataFields == nullptr || m_requiredCount == 0)
        zkn_assert_fail(__FILE__, __LINE__, "m_postDataFields.entries() > 0");
    // Whatever comes of it, this request is a login form's: a page made
    // for it never carries its body.
    transaction->setLoginForm();
    // A form from another site's page is answered untried: nothing of its
    // body is read.
    if (const uint32_t refused = checkOrigin(transaction)) return refused;
    ZKNProxyRequest* request = transaction->request();
    unsigned int contentLength = 0;
    ZKNBuffer body;
    if (request->getContentLength(&contentLength) != 0) return DVZIC0257E;
    if (request->getPostData(&body) != 0) return DVZIC0257E;
    if (static_cast<unsigned int>(body.getLen() > 0 ? body.getLen() : 0) != contentLength) {
        if (request->bodyRequested()) return DVZIC0257E;
        request->retrieveBody(static_cast<int>(contentLength));
        transaction->setAnswerCode(zkn_require_more_body_data);
        return DVZIC0002E;
    }

    ZKNStringRef acceptCharset;
    if (request->getUTF8Header(ZKNStringRef("Accept-Charset"), &acceptCharset) != 0 ||
        acceptCharset.getData() == nullptr)
        acceptCharset.set("", 0);
    ZKNNCPStringRef userAgent;
    if (request->getNCPHeader(ZKNStringRef("User-Agent"), &userAgent) != 0 || userAgent.getData() == nullptr)
        userAgent.set("", 0);
    ZKNCharsetDecoder::Context context;
    bool charsetChosen = false;
    for (unsigned i = 0; i < m_requiredCount + m_optionalCount; ++i) {
        const ZKNString& name = m_postDataFields[i];
        ZKNString& out = values[i];
        out.clear();
        ZKNNCPStringRef value;
        const unsigned long status = request->getPostData(ZKNStringRef(name.getData(), name.getLen()), &value);
        if (status != 0) {
            const bool optional = i >= m_requiredCount;
            if ((optional && status == DVZIC0002E) || request->bodyRequested()) continue;
            const ZKNString& host = m_ownerModule->virtualHostName();
            const ZKNString& module = m_ownerModule->name();
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0403E, host.getData(), module.getData(),
                       name.getData());
            return DVZIC0402E;
        }
        const ZKNStringRefT<char> raw(value.getData(), value.getLen());
        const unsigned long decoded = charsetChosen ? m_charsetDecoder.decode(context, raw, &out)
                                                    : m_charsetDecoder.decode(acceptCharset, userAgent, raw, &out,
                                                                              &context);
        if (decoded == 0) {
            charsetChosen = true;
        } else {
            // Taken as posted.
            out.set(value.getData(), value.getLen());
        }
    }
    return 0;
}

uint32_t ZKNFormAssistant::generatePostResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) const {
    if (m_ownerModule == nullptr) zkn_assert_fail(__FILE__, __LINE__, "m_ownerModule");
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    ZKNProxyRequest* request = transaction->request();
    ZKNProxyResponse* response = transaction->response();
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;

    ZKNString target(allocator);
    if (m_hasURLField) {
        const ZKNNCPStringRef postedURL = posted(request, zknURLField);
        if (!zkn_uri_decode_macro(&target, postedURL.getData(), postedURL.getLen())) return DVZIC0012E;
        // The browser says where to go: only somewhere on this server.
        if (!target.isEmpty() && !same(ZKNStringRef(target.getData(), target.getLen()), urlToBeIgnored) &&
            !zkn_login_target_is_local(request, ZKNStringRefT<char>(target.getData(), target.getLen())))
            target.clear();
    } else if (session != nullptr) {
        const char* kept = session->getPostAuthURL();
        if (kept != nullptr) target.set(kept, -1);
    }
    if (target.isEmpty() || same(ZKNStringRef(target.getData(), target.getLen()), urlToBeIgnored)) return DVZIC0093I;

    const ZKNNCPStringRef postedBody = posted(request, zknHTTPBodyField);
    if (postedBody.getLen() == 0) {
        const int status = m_hasURLField
                               ? response->generateNCPRedirect(ZKNStringRefT<char>(target.getData(), target.getLen()),
                                                               nullptr, nullptr)
                               : response->generateUTF8Redirect(ZKNStringRef(target.getData(), target.getLen()),
                                                                nullptr, nullptr);
        if (status != 0) return static_cast<uint32_t>(status);
        transaction->setAnswerCode(zkn_send_rsp_to_client);
    } else {
        // The login interrupted a POST whose body the page carried: this
        // request becomes that POST again and goes on to its URI.
        ZKNString unescaped(allocator);
        uint32_t status = ZKNHTML::unescape(ZKNStringRefT<char>(postedBody.getData(), postedBody.getLen()), &unescaped);
        if (status != 0) return status;
        const ZKNNCPStringRef referer = posted(request, zknRefererField);
        if (referer.getLen() > 0) {
            ZKNString decoded(allocator);
            if (!zkn_uri_decode_macro(&decoded, referer.getData(), referer.getLen())) return DVZIC0012E;
            status = static_cast<uint32_t>(
                request->setHeader(ZKNStringRef("Referer"), ZKNStringRefT<char>(decoded.getData(), decoded.getLen())));
            if (status != 0) return status;
        }
        const char* question =
            static_cast<const char*>(memchr(target.getData(), '?', static_cast<size_t>(target.getLen())));
        const ZKNStringRef query = question != nullptr
                                       ? ZKNStringRef(question + 1, static_cast<int>(target.getData() + target.getLen() -
                                                                                     question - 1))
                                       : ZKNStringRef("", 0);
        status = static_cast<uint32_t>(request->setQuery(query));
        if (status != 0) return status;
        const ZKNNCPStringRef cookies = posted(request, zknCookiesField);
        if (cookies.getLen() > 0) {
            status = static_cast<uint32_t>(request->setHeader(ZKNStringRef("Cookie"), cookies));
            if (status != 0) return status;
        }
        ZKNString base64(allocator);
        status = ZKNHTTPParser::decodeURI(ZKNStringRefT<char>(unescaped.getData(), unescaped.getLen()), &base64);
        if (status != 0) return status;
        unsigned char onStack[kStackBody];
        unsigned char* bytes = onStack;
        size_t room = sizeof onStack;
        const size_t needed = static_cast<size_t>(base64.getLen()) / 4 * 3 + 3;
        if (needed > room) {
            bytes = static_cast<unsigned char*>(ZKNAllocator::allocate(allocator, needed));
            if (bytes == nullptr) return DVZIC0012E;
            room = needed;
        }
        size_t decodedLength = room;
        zkn_base64_std_decode(base64.getData(), static_cast<size_t>(base64.getLen()), bytes, &decodedLength);
        status = static_cast<uint32_t>(request->setBody(ZKNBuffer(bytes, static_cast<int>(decodedLength))));
        if (status == 0)
            status = static_cast<uint32_t>(request->setHeader(ZKNStringRef("Content-Type"), ZKNStringRef(kFormContentType)));
        if (bytes != onStack) ZKNAllocator::deallocate(allocator, bytes);
        if (status != 0) return status;
    }

    if (!m_hasURLField && session != nullptr) session->setPostAuthURL(ZKNStringRef("", 0));
    if (session != nullptr) {
        const ZKNStringRefT<char> path = zkn_login_target_path(ZKNStringRefT<char>(target.getData(), target.getLen()));
        session->setAuthnURI(ZKNStringRef(path.getData(), path.getLen()));
    }
    return 0;
}
