// Server environments and sockets: the OpenSSL server context made from an
// environment's attributes, certificates by server name, the session-id
// cache kept by the caller (OpenSSL's external cache, stateless tickets off,
// so that an id the cache no longer holds cannot resume), per-connection
// cipher choices and server-requested renegotiation.
#include <openssl/err.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tlk_internal.h"

namespace {

constexpr unsigned char kSessionContext[] = "tlk-server";

// Suites the cipher list buffers may name (two hexadecimal digits,
// the low byte of the IANA code 0x00XX). All are static-RSA suites. Codes of
// suites without encryption, with export keys, RC4, single or triple DES and
// unknown codes are dropped: the toolkit never offers them.
struct CipherCode {
    unsigned code;
    const char* name;
};
constexpr CipherCode kCipherCodes[] = {
    {0x2F, "AES128-SHA"},        {0x35, "AES256-SHA"},        {0x3C, "AES128-SHA256"},
    {0x3D, "AES256-SHA256"},     {0x9C, "AES128-GCM-SHA256"}, {0x9D, "AES256-GCM-SHA384"},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexOf(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

TlkSocket* socketOf(SSL* ssl) { return static_cast<TlkSocket*>(SSL_get_ex_data(ssl, tlk_socket_ex_index())); }

int useIdentity(SSL* ssl, const TlkPersonal* p) {
    if (SSL_use_certificate(ssl, p->cert) != 1 || SSL_use_PrivateKey(ssl, p->key) != 1) {
        ERR_clear_error();
        return 0;
    }
    return 1;
}

int serverNameCallback(SSL* ssl, int*, void* arg) {
    auto* env = static_cast<TlkEnvironment*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (name == nullptr) return SSL_TLSEXT_ERR_NOACK;
    for (const auto& entry : env->serverNames) {
        if (strcasecmp(entry.first.c_str(), name) != 0) continue;
        const TlkPersonal* p = env->keys.find(entry.second);
        if (p == nullptr || p->key == nullptr) break;
        return useIdentity(ssl, p) ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

int newSession(SSL* ssl, SSL_SESSION* session) {
    TlkSocket* soc = socketOf(ssl);
    if (soc == nullptr || !soc->env->hasSidCache) return 0;
    unsigned idLength = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &idLength);
    const int n = i2d_SSL_SESSION(session, nullptr);
    if (n <= 0 || id == nullptr || idLength == 0) return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    unsigned char* p = bytes.data();
    i2d_SSL_SESSION(session, &p);
    tlk_sid_data record{static_cast<unsigned>(n), bytes.data()};
    soc->env->sidCache.add(&record, reinterpret_cast<const char*>(id), static_cast<int>(idLength));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return 0;  // the cache keeps its own copy; OpenSSL keeps its reference
}

SSL_SESSION* getSession(SSL* ssl, const unsigned char* id, int length, int* copy) {
    *copy = 0;
    TlkSocket* soc = socketOf(ssl);
    if (soc == nullptr || !soc->env->hasSidCache) return nullptr;
    tlk_sid_data* record = soc->env->sidCache.get(reinterpret_cast<const char*>(id), length);
    if (record == nullptr) return nullptr;
    const unsigned char* p = record->data;
    SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(record->length));
    soc->env->sidCache.free(record);
    ERR_clear_error();
    return session;
}

void removeSession(SSL_CTX* ctx, SSL_SESSION* session) {
    auto* env = static_cast<TlkEnvironment*>(SSL_CTX_get_app_data(ctx));
    if (env == nullptr || !env->hasSidCache) return;
    unsigned idLength = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &idLength);
    if (id != nullptr && idLength > 0)
        env->sidCache.remove(reinterpret_cast<const char*>(id), static_cast<int>(idLength));
}

int verifyMode(int sessionType) {
    switch (sessionType) {
        case TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH:
            return SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE;
        case TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH_CRITICAL:
            return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
        default:
            return SSL_VERIFY_NONE;
    }
}

}  // namespace

bool tlk_cipher_codes_to_names(const std::string& codes, std::string* names) {
    names->clear();
    for (size_t i = 0; i + 1 < codes.size(); i += 2) {
        const int hi = hexDigit(codes[i]);
        const int lo = hexDigit(codes[i + 1]);
        if (hi < 0 || lo < 0) continue;
        const unsigned code = static_cast<unsigned>(hi * 16 + lo);
        for (const CipherCode& c : kCipherCodes) {
            if (c.code != code) continue;
            if (names->find(c.name) != std::string::npos) break;
            if (!names->empty()) *names += ':';
            *names += c.name;
        }
    }
    return !names->empty();
}

int tlk_build_server_context(TlkEnvironment* env) {
    const int type = env->value(TLK_SESSION_TYPE, TLK_SESSION_TYPE_SERVER);
    const int auth = env->value(TLK_CLIENT_AUTH_TYPE, TLK_CLIENT_AUTH_NONE);
    const bool tls12 = env->value(TLK_PROTOCOL_TLSV12, TLK_PROTOCOL_ON) == TLK_PROTOCOL_ON;
    // Certificates accepted but not asked for in the first handshake come
    // only through a renegotiation, which TLS 1.3 does not have.
    const bool promptLater = auth == TLK_CLIENT_AUTH_ACCEPTED && type == TLK_SESSION_TYPE_SERVER;
    if (promptLater && !tls12) return TLK_ERR_NO_PROTOCOL;

    const TlkPersonal* identity = nullptr;
    const std::string label = env->buffer(TLK_KEYRING_LABEL);
    if (!label.empty()) identity = env->keys.find(label);
    // A label the database lacks serves the default; the caller learns of
    // it from tlk_get_cert_by_label.
    if (identity == nullptr) identity = env->keys.defaultPersonal();
    if (identity == nullptr || identity->key == nullptr) return TLK_ERR_LABEL_NO_KEY;

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) return TLK_ERR_NO_MEMORY;
    auto fail = [&](int code) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return code;
    };
    if (SSL_CTX_set_min_proto_version(ctx, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, promptLater ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, tlk_default_cipher_list()) != 1)
        return fail(TLK_ERR_INTERNAL);
    if (SSL_CTX_use_certificate(ctx, identity->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, identity->key) != 1)
        return fail(TLK_ERR_LABEL_NO_KEY);
    uint64_t options = SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET |
                       SSL_OP_CIPHER_SERVER_PREFERENCE;
    if (env->value(TLK_ALLOW_ABBREVIATED_RENEGOTIATION, 0) == 0)
        options |= SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION;
    // Client-initiated renegotiation stays refused (OpenSSL's default)
    // unless TLK_NO_RENEGOTIATION was set to 0.
    if (env->value(TLK_NO_RENEGOTIATION, 1) == 0) options |= SSL_OP_ALLOW_CLIENT_RENEGOTIATION;
    SSL_CTX_set_options(ctx, options);
    // One receive takes what the socket holds into the connection's read
    // buffer (a record's header with its body, and the records after it)
    // instead of a header read and then a body read per record. Bytes read
    // ahead are not the socket's any more: TLK_IO_PENDING tells of them.
    SSL_CTX_set_read_ahead(ctx, 1);

    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    STACK_OF(X509_NAME)* caNames = sk_X509_NAME_new_null();
    for (X509* signer : env->keys.signers()) {
        X509_STORE_add_cert(store, signer);
        if (caNames != nullptr) sk_X509_NAME_push(caNames, X509_NAME_dup(X509_get_subject_name(signer)));
    }
    // The signers also complete the chain the server presents.
    if (env->value(TLK_OMIT_ROOT_CERT, 0) == 0) {
        for (X509* signer : env->keys.signers()) SSL_CTX_add1_chain_cert(ctx, signer);
    }
    ERR_clear_error();
    if (caNames != nullptr) SSL_CTX_set_client_CA_list(ctx, caNames);
    SSL_CTX_set_verify(ctx, verifyMode(type), nullptr);
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_app_data(ctx, env);
    if (env->hasSidCache) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(ctx, newSession);
        SSL_CTX_sess_set_get_cb(ctx, getSession);
        SSL_CTX_sess_set_remove_cb(ctx, removeSession);
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    }
    const int lifetime = env->value(TLK_V3_SESSION_TIMEOUT, 0);
    if (lifetime > 0) SSL_CTX_set_timeout(ctx, lifetime);
    if (!env->serverNames.empty()) {
        SSL_CTX_set_tlsext_servername_callback(ctx, serverNameCallback);
        SSL_CTX_set_tlsext_servername_arg(ctx, env);
    }
    env->serverIdentity = identity;
    env->ctx = ctx;
    return TLK_OK;
}

int tlk_server_socket_prepare(TlkSocket* soc) {
    // Protocols and ciphers chosen per connection come from cipher rules,
    // which cannot name TLS 1.3 suites: such a connection speaks TLS 1.2.
    const bool rules = !soc->protocolSwitches.empty() || !soc->cipherSpecs.empty();
    bool tls12 = soc->env->value(TLK_PROTOCOL_TLSV12, TLK_PROTOCOL_ON) == TLK_PROTOCOL_ON;
    auto sw = soc->protocolSwitches.find(TLK_PROTOCOL_TLSV12);
    if (sw != soc->protocolSwitches.end() && sw->second == TLK_PROTOCOL_OFF) tls12 = false;
    auto spec = soc->cipherSpecs.find(TLK_TLSV12_CIPHER_SPECS);
    if (tls12 && spec != soc->cipherSpecs.end()) {
        std::string names;
        if (!tlk_cipher_codes_to_names(spec->second, &names)) {
            tls12 = false;  // nothing usable left: the version is off
        } else if (SSL_set_cipher_list(soc->ssl, names.c_str()) != 1) {
            ERR_clear_error();
            return TLK_ERR_INTERNAL;
        }
    }
    if (rules) {
        if (!tls12) return TLK_ERR_NO_PROTOCOL;
        SSL_set_max_proto_version(soc->ssl, TLS1_2_VERSION);
    }
    // A write that found no room may be offered again from where its
    // caller keeps the bytes it did not take (the same bytes, elsewhere).
    SSL_set_mode(soc->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(soc->ssl);
    return TLK_OK;
}

int tlk_server_renegotiate(TlkSocket* soc) {
    if (!soc->connected || soc->broken) return TLK_ERR_CLOSED;
    if (SSL_version(soc->ssl) >= TLS1_3_VERSION) return TLK_ERR_UNSUPPORTED_PROTOCOL;
    unsigned type = static_cast<unsigned>(soc->env->value(TLK_SESSION_TYPE, TLK_SESSION_TYPE_SERVER));
    if (soc->env->sessionTypeCallback != nullptr) {
        std::string id;
        if (const SSL_SESSION* session = SSL_get_session(soc->ssl)) {
            unsigned length = 0;
            const unsigned char* bytes = SSL_SESSION_get_id(session, &length);
            if (bytes != nullptr) id = hexOf(bytes, length);
        }
        soc->env->sessionTypeCallback(&type, id.empty() ? nullptr : id.c_str());
    }
    SSL_set_verify(soc->ssl, verifyMode(static_cast<int>(type)) & ~SSL_VERIFY_CLIENT_ONCE, nullptr);
    ERR_clear_error();
    if (SSL_renegotiate(soc->ssl) != 1 ||
        tlk_socket_io(soc, [](SSL* ssl) { return SSL_do_handshake(ssl); }) != 1) {
        soc->broken = true;
        ERR_clear_error();
        return TLK_ERR_HANDSHAKE;
    }
    // The client's new handshake is processed by reading. Without automatic
    // retries the peek returns once the handshake is done instead of
    // waiting for application data, which the client (waiting for its
    // answer) will not send; nothing is taken from the stream. A handshake
    // that ends in a repeated peek goes on to read: the wait stops there.
    const long mode = SSL_get_mode(soc->ssl);
    SSL_clear_mode(soc->ssl, SSL_MODE_AUTO_RETRY);
    char next = 0;
    const int peeked = tlk_socket_io_until(
        soc, [&next](SSL* ssl) { return SSL_peek(ssl, &next, 1); },
        [](SSL* ssl) { return SSL_renegotiate_pending(ssl) == 0; });
    SSL_set_mode(soc->ssl, mode & SSL_MODE_AUTO_RETRY);
    ERR_clear_error();
    // Application data the client sent before it saw the request comes
    // first; its new handshake then follows on later reads.
    if (peeked > 0 && SSL_renegotiate_pending(soc->ssl) != 0) return TLK_OK;
    if (SSL_renegotiate_pending(soc->ssl) != 0) {
        soc->detailedError = static_cast<int>(SSL_get_verify_result(soc->ssl));
        soc->broken = true;
        return soc->detailedError != X509_V_OK ? TLK_ERR_BAD_CERTIFICATE : TLK_ERR_HANDSHAKE;
    }
    const int revocation = tlk_check_revocation(soc);
    if (revocation != TLK_OK) soc->broken = true;
    return revocation;
}
