// An OpenSSL client context set up from an initialised client environment,
// for transports that run their own TLS connections over OpenSSL (the SOAP
// engine's libcurl transport): the same protocols, suites, trust anchors and
// client identity as the environment's own secure sockets, plus an optional
// list of accepted peer subjects checked while the chain is verified.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <new>
#include <string>
#include <vector>

#include "tlk_internal.h"

namespace {

using SubjectList = std::vector<std::string>;

void freeSubjects(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<SubjectList*>(data);
}

int subjectsIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSubjects);
    return index;
}

// The chain has been checked by OpenSSL when `ok` is 1; the end-entity
// certificate must besides carry one of the accepted subjects.
int verifyPeer(int ok, X509_STORE_CTX* store) {
    if (ok != 1) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return 0;
    const auto* subjects = static_cast<const SubjectList*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), subjectsIndex()));
    if (subjects == nullptr || subjects->empty()) return 1;
    X509* peer = X509_STORE_CTX_get_current_cert(store);
    if (peer == nullptr) return 0;
    const std::string subject = tlk_name_text(X509_get_subject_name(peer));
    for (const std::string& accepted : *subjects)
        if (accepted == subject) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

extern "C" int tlk_environment_configure_client_context(tlk_env_handle handle, void* context,
                                                        const char* const* accepted_subjects) {
    TlkEnvironment* env = tlk_as_environment(handle);
    if (env == nullptr) return TLK_ERR_BAD_HANDLE;
    if (context == nullptr) return TLK_ERR_BAD_ARGUMENT;
    if (!env->initialized || env->server) return TLK_ERR_BAD_STATE;
    auto* ctx = static_cast<SSL_CTX*>(context);

    auto* subjects = new (std::nothrow) SubjectList();
    if (subjects == nullptr) return TLK_ERR_NO_MEMORY;
    for (const char* const* s = accepted_subjects; s != nullptr && *s != nullptr; ++s) subjects->emplace_back(*s);

    const bool tls12 = env->value(TLK_PROTOCOL_TLSV12, TLK_PROTOCOL_ON) == TLK_PROTOCOL_ON;
    if (SSL_CTX_set_min_proto_version(ctx, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, tlk_default_cipher_list()) != 1) {
        delete subjects;
        ERR_clear_error();
        return TLK_ERR_INTERNAL;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    tlk_apply_compliance(env, ctx);

    // The key database's signers and nothing else: whatever the transport
    // loaded before (a system bundle) is replaced.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        delete subjects;
        return TLK_ERR_NO_MEMORY;
    }
    for (X509* signer : env->keys.signers()) X509_STORE_add_cert(store, signer);
    SSL_CTX_set_cert_store(ctx, store);

    const std::string label = env->buffer(TLK_KEYRING_LABEL);
    if (!label.empty()) {
        const TlkPersonal* personal = env->keys.find(label);
        if (personal == nullptr) {
            delete subjects;
            return TLK_ERR_LABEL_NOT_FOUND;
        }
        if (personal->key == nullptr || SSL_CTX_use_certificate(ctx, personal->cert) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, personal->key) != 1) {
            delete subjects;
            ERR_clear_error();
            return TLK_ERR_LABEL_NO_KEY;
        }
    }

    // A context configured twice keeps the later list only.
    delete static_cast<SubjectList*>(SSL_CTX_get_ex_data(ctx, subjectsIndex()));
    SSL_CTX_set_ex_data(ctx, subjectsIndex(), subjects);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyPeer);
    ERR_clear_error();
    return TLK_OK;
}
