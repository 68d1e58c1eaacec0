#include "HttpTransport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Loopback.h"
#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/may_block.h"

namespace bexsec_axiscpp {

struct HttpTransportCallbacks {
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<HttpTransport*>(self);
        const size_t n = size * count;
        if (t->current_->answerLimit != 0 && t->answer_->body.size() + n > t->current_->answerLimit) {
            t->tooLarge_ = true;
            return 0;  // ends the transfer
        }
        t->answer_->body.append(data, n);
        return n;
    }

    // Every new TLS connection: the environment's trust anchors, client
    // identity and accepted subjects replace what libcurl set up.
    static CURLcode onSslContext(CURL*, void* sslContext, void* self) {
        auto* t = static_cast<HttpTransport*>(self);
        t->tlsStatus_ = tlk_environment_configure_client_context(t->current_->environment, sslContext,
                                                                 t->current_->acceptedSubjects);
        return t->tlsStatus_ == TLK_OK ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    }
};

namespace {

std::once_flag g_curlOnce;

// A loopback-only request: no socket for an address off this host ...
curl_socket_t openLoopbackSocket(void*, curlsocktype, curl_sockaddr* address) {
    if (!isLoopbackAddress(&address->addr)) return CURL_SOCKET_BAD;
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// ... and no request on a kept connection that leads off it.
int checkLoopbackPeer(void*, char* peer, char*, int, int) {
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, peer, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, peer, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    return isLoopbackAddress(reinterpret_cast<const sockaddr*>(&address)) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool isTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

}  // namespace

HttpTransport::HttpTransport() {
    std::call_once(g_curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    if (curl_ == nullptr) throw AxisGenException(AXISC_NO_MEMORY, "the HTTP transport could not be made");
}

HttpTransport::~HttpTransport() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

void HttpTransport::post(const HttpRequest& request, HttpAnswer* answer) {
    CURL* c = static_cast<CURL*>(curl_);
    const bool secure = startsWithNoCase(request.url, "https:");
    if (!secure && !startsWithNoCase(request.url, "http:"))
        throw AxisGenException(AXISC_USAGE, "the endpoint is not an http: or https: URL");
    if (secure && request.environment == nullptr)
        throw AxisGenException(AXISC_TLS, "an https: endpoint needs the secure transport and its TLS environment");

    // Options are set afresh for every request; the connection and TLS
    // session caches survive the reset.
    curl_easy_reset(c);
    answer->status = 0;
    answer->body.clear();
    current_ = &request;
    answer_ = answer;
    tooLarge_ = false;
    tlsStatus_ = TLK_OK;
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy disables the proxy variables of the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (request.loopbackOnly) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openLoopbackSocket);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, checkLoopbackPeer);
    }
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeoutSeconds > 0 ? request.timeoutSeconds : 0L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, request.keepAlive ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, HttpTransportCallbacks::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    // No "Expect: 100-continue" round trip before the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (!request.user.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
    }
    if (secure) {
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // The server is identified by a chain to one of the key database's
        // signers and by who it is: the accepted subjects when they are
        // configured (the toolkit's own check), otherwise the URL's host,
        // which the certificate must name, so that any other server holding
        // a certificate of the same signer cannot stand in for it.
        const bool subjectsGiven = request.acceptedSubjects != nullptr && request.acceptedSubjects[0] != nullptr;
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, subjectsGiven ? 0L : 2L);
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, HttpTransportCallbacks::onSslContext);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
        if (request.environment != usedEnvironment_ || request.acceptedSubjects != usedSubjects_) {
            // A kept connection was made under other settings; so may a
            // kept TLS session be, which would be resumed without the new
            // checks: from now on sessions are not reused.
            if (usedEnvironment_ != nullptr) {
                curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
                reuseSessions_ = false;
            }
            usedEnvironment_ = request.environment;
            usedSubjects_ = request.acceptedSubjects;
        }
        curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, reuseSessions_ ? 1L : 0L);
    }

    // libcurl waits inside the call: a request's coroutine hands it to the
    // blocking pool and parks meanwhile.
    const CURLcode code = kv::fiber::BlockingPool::call([c] {
        kv::fiber::check_may_block("curl_easy_perform");
        return curl_easy_perform(c);
    });
    curl_slist_free_all(headers);
    current_ = nullptr;
    answer_ = nullptr;
    if (code != CURLE_OK) {
        std::string what = curl_easy_strerror(code);
        if (errors[0] != '\0') what += std::string(": ") + errors;
        if (tooLarge_) throw AxisGenException(AXISC_TOO_LARGE, "the answer is larger than the limit of " +
                                                                   std::to_string(request.answerLimit) + " bytes");
        if (code == CURLE_OPERATION_TIMEDOUT) throw AxisGenException(AXISC_TIMEOUT, what);
        if (tlsStatus_ != TLK_OK) what += std::string(" (") + tlk_strerror(tlsStatus_) + ")";
        if (isTlsFailure(code)) throw AxisGenException(AXISC_TLS, what);
        throw AxisGenException(AXISC_TRANSPORT, what);
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer->status);
}

}  // namespace bexsec_axiscpp
