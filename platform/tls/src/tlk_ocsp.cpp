// Revocation checks over OCSP, for the peer certificate of any secure
// socket (a client's certificate on a server, a back end's on a client):
// after the handshake the certificate's status is asked of the configured
// responder (TLK_OCSP_URL) or of the one the certificate names. A revoked
// certificate fails the handshake; a status that cannot be learnt (no
// responder, no answer, an answer that does not verify) leaves the
// certificate's subject in TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT for the
// caller's undetermined-revocation rule.
//
// The responder is asked over a blocking HTTP exchange (up to its time-out):
// on a request's coroutine the exchange runs on the blocking pool and the
// coroutine parks, so a responder that is slow or silent holds up only the
// handshake that asked it, never the other requests of its serving thread.
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/may_block.h"
#include "tlk_internal.h"

namespace {

constexpr int kTimeoutSeconds = 10;
constexpr size_t kDefaultMaxResponse = 100 * 1024;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using RequestPtr = std::unique_ptr<OCSP_REQUEST, Deleter<OCSP_REQUEST, OCSP_REQUEST_free>>;
using ResponsePtr = std::unique_ptr<OCSP_RESPONSE, Deleter<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using BasicPtr = std::unique_ptr<OCSP_BASICRESP, Deleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void freeText(char* p) { OPENSSL_free(p); }
using TextPtr = std::unique_ptr<char, Deleter<char, freeText>>;

// The issuer of the peer's certificate: next in the verified chain.
X509* issuerOf(SSL* ssl, X509* peer) {
    STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
    for (int i = 0; chain != nullptr && i + 1 < sk_X509_num(chain); ++i) {
        if (X509_cmp(sk_X509_value(chain, i), peer) == 0) return sk_X509_value(chain, i + 1);
    }
    return nullptr;
}

std::string responderOf(const TlkEnvironment* env, X509* peer) {
    const std::string configured = env->buffer(TLK_OCSP_URL);
    if (!configured.empty()) return configured;
    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(peer);
    std::string out = urls != nullptr && sk_OPENSSL_STRING_num(urls) > 0 ? sk_OPENSSL_STRING_value(urls, 0) : "";
    X509_email_free(urls);
    return out;
}

std::string proxyOf(const TlkEnvironment* env) {
    const std::string host = env->buffer(TLK_OCSP_PROXY_SERVER_NAME);
    if (host.empty()) return {};
    const int port = env->value(TLK_OCSP_PROXY_SERVER_PORT, 0);
    return "http://" + host + ":" + std::to_string(port > 0 ? port : 80);
}

// Sends the request; the response or null.
ResponsePtr ask(const TlkEnvironment* env, const std::string& url, OCSP_REQUEST* request) {
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    int useTls = 0;
    if (OSSL_HTTP_parse_url(url.c_str(), &useTls, nullptr, &host, &port, nullptr, &path, nullptr, nullptr) != 1)
        return nullptr;
    TextPtr hostHold(host), portHold(port), pathHold(path);
    BioPtr body(BIO_new(BIO_s_mem()));
    if (body == nullptr || i2d_OCSP_REQUEST_bio(body.get(), request) != 1) return nullptr;
    const std::string proxy = proxyOf(env);
    const int maxSize = env->value(TLK_OCSP_MAX_RESPONSE_SIZE, 0);
    // Everything the exchange touches is its own (the request's body, the
    // texts above); OpenSSL's error queue is per thread, so what the pool's
    // thread left there is cleared there.
    return kv::fiber::BlockingPool::call([&]() -> ResponsePtr {
        kv::fiber::check_may_block("OSSL_HTTP_transfer");
        BioPtr answer(OSSL_HTTP_transfer(nullptr, host, port, path, useTls, proxy.empty() ? nullptr : proxy.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                         "application/ocsp-request", body.get(), "application/ocsp-response", 1,
                                         maxSize > 0 ? static_cast<size_t>(maxSize) : kDefaultMaxResponse,
                                         kTimeoutSeconds, 0));
        ResponsePtr response(answer != nullptr ? d2i_OCSP_RESPONSE_bio(answer.get(), nullptr) : nullptr);
        ERR_clear_error();
        return response;
    });
}

// Signs the request with the labelled personal certificate, when one is set.
bool sign(const TlkEnvironment* env, OCSP_REQUEST* request) {
    const std::string label = env->buffer(TLK_OCSP_REQUEST_SIGKEYLABEL);
    if (label.empty()) return true;
    const TlkPersonal* p = env->keys.find(label);
    if (p == nullptr || p->key == nullptr) return false;
    // 1 asks for MD5 (kept for peers that want it), anything else SHA-1.
    const EVP_MD* md = env->value(TLK_OCSP_REQUEST_SIGALG, 2) == 1 ? EVP_md5() : EVP_sha1();
    return OCSP_request_sign(request, p->cert, p->key, md, nullptr, 0) == 1;
}

}  // namespace

int tlk_check_revocation(TlkSocket* soc) {
    TlkEnvironment* env = soc->env;
    soc->undeterminedSubject.clear();
    const bool enabled = env->value(TLK_OCSP_ENABLE, 0) != 0 || !env->buffer(TLK_OCSP_URL).empty();
    if (!enabled) return TLK_OK;
    X509* peer = SSL_get0_peer_certificate(soc->ssl);
    if (peer == nullptr) return TLK_OK;
    auto undetermined = [&] {
        char* text = X509_NAME_oneline(X509_get_subject_name(peer), nullptr, 0);
        soc->undeterminedSubject = text != nullptr ? text : "";
        OPENSSL_free(text);
        ERR_clear_error();
        return TLK_OK;
    };
    X509* issuer = issuerOf(soc->ssl, peer);
    const std::string url = responderOf(env, peer);
    if (issuer == nullptr || url.empty()) return undetermined();

    RequestPtr request(OCSP_REQUEST_new());
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, peer, issuer);
    if (request == nullptr || id == nullptr || OCSP_request_add0_id(request.get(), id) == nullptr) {
        OCSP_CERTID_free(id);
        return undetermined();
    }
    OCSP_CERTID* lookup = OCSP_cert_to_id(nullptr, peer, issuer);
    std::unique_ptr<OCSP_CERTID, Deleter<OCSP_CERTID, OCSP_CERTID_free>> lookupHold(lookup);
    const bool nonce = env->value(TLK_OCSP_NONCE_GENERATION_ENABLE, 0) != 0;
    if (nonce) OCSP_request_add1_nonce(request.get(), nullptr, -1);
    if (lookup == nullptr || !sign(env, request.get())) return undetermined();

    ResponsePtr response = ask(env, url, request.get());
    if (response == nullptr || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return undetermined();
    BasicPtr basic(OCSP_response_get1_basic(response.get()));
    if (basic == nullptr) return undetermined();
    // The answer must be signed by a trusted signer (or one it delegated to).
    STACK_OF(X509)* chain = SSL_get0_verified_chain(soc->ssl);
    if (OCSP_basic_verify(basic.get(), chain, SSL_CTX_get_cert_store(env->ctx), 0) <= 0) return undetermined();
    if (env->value(TLK_OCSP_NONCE_CHECK_ENABLE, 0) != 0 && nonce && OCSP_check_nonce(request.get(), basic.get()) != 1)
        return undetermined();
    int status = -1;
    int reason = 0;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    if (OCSP_resp_find_status(basic.get(), lookup, &status, &reason, &revoked, &thisUpdate, &nextUpdate) != 1 ||
        OCSP_check_validity(thisUpdate, nextUpdate, 300, -1) != 1)
        return undetermined();
    ERR_clear_error();
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        soc->detailedError = X509_V_ERR_CERT_REVOKED;
        return TLK_ERR_BAD_CERTIFICATE;
    }
    if (status != V_OCSP_CERTSTATUS_GOOD) return undetermined();
    return TLK_OK;
}
