// Environments: the settings given by attribute, the key database and the
// OpenSSL context made from them at initialisation, and the sessions kept
// for resumption.
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <new>
#include <cstring>

#include "tlk_internal.h"

namespace {

// Suites for TLS 1.2; TLS 1.3 keeps OpenSSL's own list, which has no weak
// member.
constexpr const char* kCipherList = "HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!3DES:!MD5:!PSK:!SRP:!CAMELLIA";

// OpenSSL calls this when a connection has a new session to offer. Returning 1 tells it that the
// callback has kept the session reference, which storeSession then owns; returning 0 leaves the
// reference with OpenSSL, which releases it. The two results must therefore match what was done
// with the session. A server that sends several tickets causes several calls, and the last session
// stays in the slot.
int sessionCallback(SSL* ssl, SSL_SESSION* session) {
    auto* soc = static_cast<TlkSocket*>(SSL_get_ex_data(ssl, tlk_socket_ex_index()));
    if (soc == nullptr || soc->env == nullptr || !soc->hasSessionKey) return 0;
    soc->env->storeSession(soc->sessionKey, session);
    return 1;
}

}  // namespace

// Gives tlk_environment_configure_client_context the same list that buildContext uses, so both
// kinds of client context offer the same TLS 1.2 suites.
const char* tlk_default_cipher_list() { return kCipherList; }

namespace {

// The text attributes an environment stores as given. The server name list is not among them
// because setEnvironmentBuffer parses it into its own map before asking here. An id added here can
// be set, but it can be read back only if tlk_attribute_get_buffer lists it too.
bool isBufferAttribute(int id) {
    switch (id) {
        case TLK_USER_DATA:
        case TLK_KEYRING_FILE:
        case TLK_KEYRING_PW:
        case TLK_KEYRING_LABEL:
        case TLK_KEYRING_STASH_FILE:
        case TLK_V2_CIPHER_SPECS:
        case TLK_V3_CIPHER_SPECS:
        case TLK_LDAP_USER:
        case TLK_LDAP_USER_PW:
        case TLK_OCSP_URL:
        case TLK_OCSP_REQUEST_SIGKEYLABEL:
        case TLK_OCSP_PROXY_SERVER_NAME:
            return true;
        default:
            return false;
    }
}

// The refusal for an attribute this toolkit cannot honour, or 0.
int unsupported(int id, int value) {
    // The LDAP and PKCS#11 ids are refused whatever the value. The FIPS and crypto library ids are
    // refused only for a value that asks for the feature, so a program may still switch it off
    // explicitly.
    switch (id) {
        case TLK_LDAP_SERVER:
        case TLK_LDAP_SERVER_PORT:
            return TLK_ERR_UNSUPPORTED_LDAP_CRL;
        case TLK_PKCS11_DRIVER_PATH:
        case TLK_PKCS11_TOKEN_LABEL:
        case TLK_PKCS11_TOKEN_PWD:
        case TLK_PKCS11_ACCELERATOR_MODE:
            return TLK_ERR_UNSUPPORTED_PKCS11;
        // No FIPS-validated provider is available.
        case TLK_SSL_FIPS_MODE_PROCESSING:
            return value == TLK_FIPS_MODE_ON ? TLK_ERR_FIPS_UNAVAILABLE : 0;
        case TLK_FIPS_MODE_PROCESSING:
            return value != 0 ? TLK_ERR_FIPS_UNAVAILABLE : 0;
        case TLK_BASE_CRYPTO_LIBRARY:
            return value != TLK_BASE_CRYPTO_LIBRARY_UNSET ? TLK_ERR_UNSUPPORTED_CRYPTO_LIBRARY : 0;
        default:
            return 0;
    }
}

// Whether `value` is acceptable for an environment's enumeration or number.
bool valueAccepted(int id, int value) {
    // Both setting and range checks depend on this table: an id without a case here is never
    // stored by setEnvironmentValue.
    switch (id) {
        case TLK_SESSION_TYPE:
            return value == TLK_SESSION_TYPE_CLIENT || value == TLK_SESSION_TYPE_SERVER ||
                   value == TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH ||
                   value == TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH_CRITICAL;
        case TLK_CLIENT_AUTH_TYPE:
            return value == TLK_CLIENT_AUTH_ACCEPTED || value == TLK_CLIENT_AUTH_NONE;
        case TLK_NO_RENEGOTIATION:
        case TLK_ALLOW_ABBREVIATED_RENEGOTIATION:
        case TLK_OMIT_ROOT_CERT:
        case TLK_ENFORCE_TDEA_RESTRICTION:
        case TLK_SSL_FIPS_MODE_PROCESSING:
            return value == 0 || value == 1 || value == TLK_FIPS_MODE_ON || value == TLK_FIPS_MODE_OFF;
        case TLK_FIPS_MODE_PROCESSING:
            // unsupported() runs first and refuses any value but 0 for this id, so 0 is the one
            // that gets stored.
            return value == 0 || value == 1 || value == TLK_FIPS_MODE_ON;
        case TLK_TLS_CBCPROTECTION_METHOD:
            // The check relies on the constants from NONE to ONEBYTEFRAGMENT being one unbroken
            // range.
            return value >= TLK_TLS_CBCPROTECTION_METHOD_NONE && value <= TLK_TLS_CBCPROTECTION_METHOD_ONEBYTEFRAGMENT;
        case TLK_PROTOCOL_SSLV2:
            return value == TLK_PROTOCOL_SSLV2_ON || value == TLK_PROTOCOL_SSLV2_OFF;
        case TLK_PROTOCOL_SSLV3:
            return value == TLK_PROTOCOL_SSLV3_ON || value == TLK_PROTOCOL_SSLV3_OFF;
        case TLK_PROTOCOL_TLSV1:
            return value == TLK_PROTOCOL_TLSV1_ON || value == TLK_PROTOCOL_TLSV1_OFF;
        case TLK_PROTOCOL_TLSV11:
        case TLK_PROTOCOL_TLSV12:
        case TLK_NIST_SP800_131A_STRICT:
        case TLK_NIST_COMPLIANCE_DEFAULT:
            return value == TLK_PROTOCOL_ON || value == TLK_PROTOCOL_OFF;
        case TLK_PROTOCOL_SSLV2_HELLO:
            return value == 0;
        // Only switching an accelerator off is meaningful; there is none.
        case TLK_ACCELERATOR_RAINBOW_CS:
            return value == TLK_ACCELERATOR_RAINBOW_CS_OFF;
        case TLK_ACCELERATOR_NCIPHER_NF:
            return value == TLK_ACCELERATOR_NCIPHER_NF_OFF;
        case TLK_V2_SESSION_TIMEOUT:
        case TLK_V3_SESSION_TIMEOUT:
        case TLK_V2_SIDCACHE_SIZE:
        case TLK_V3_SIDCACHE_SIZE:
        // Kept but without effect: no revocation source is supported.
        case TLK_CRL_CACHE_SIZE:
        case TLK_CRL_CACHE_ENTRY_LIFETIME:
            return value >= 0;
        case TLK_BASE_CRYPTO_LIBRARY:
            // Nothing is left to check, since unsupported() has already refused every value but
            // TLK_BASE_CRYPTO_LIBRARY_UNSET.
            return true;
        case TLK_OCSP_ENABLE:
        case TLK_OCSP_NONCE_CHECK_ENABLE:
        case TLK_OCSP_NONCE_GENERATION_ENABLE:
        // Requests always go out by POST, which every responder takes.
        case TLK_OCSP_RETRIEVE_VIA_GET:
            return value == 0 || value == 1;
        case TLK_OCSP_REQUEST_SIGALG:
            return value == 1 || value == 2;
        case TLK_OCSP_PROXY_SERVER_PORT:
            return value >= 0 && value <= 65535;
        case TLK_OCSP_MAX_RESPONSE_SIZE:
            return value >= 0;
        default:
            // False covers both a bad value and an unknown id; setEnvironmentValue tells the two
            // apart.
            return false;
    }
}

// Settings are frozen once the environment is initialised, because the OpenSSL context has been
// built from them by then. The order of the checks decides the code returned: state first, then an
// unsupported feature, then the value or the id.
int setEnvironmentBuffer(TlkEnvironment* env, int id, const std::string& value) {
    if (env->initialized) return TLK_ERR_BAD_STATE;
    // Text attributes have no number to pass; the LDAP and PKCS#11 cases ignore it, so any value
    // does for them.
    if (int refused = unsupported(id, 1)) return refused;
    if (id == TLK_SSL_EXTN_SERVERNAME_LIST) {
        // "name", NUL, "label" (a trailing NUL is allowed).
        const size_t nul = value.find('\0');
        // For "a.example", NUL, "web", NUL the separator is at 9, the name is the first 9
        // characters and the label is "web" once the trailing NUL is dropped. A missing separator
        // or an empty name is refused.
        if (nul == std::string::npos || nul == 0) return TLK_ERR_BAD_VALUE;
        std::string label = value.substr(nul + 1);
        while (!label.empty() && label.back() == '\0') label.pop_back();
        // A NUL still inside the label after the trimming would mean more than one pair, and each
        // call takes a single pair.
        if (label.empty() || label.find('\0') != std::string::npos) return TLK_ERR_BAD_VALUE;
        // Further calls add more names; giving a name again replaces its label.
        env->serverNames[value.substr(0, nul)] = label;
        return TLK_OK;
    }
    if (!isBufferAttribute(id)) return TLK_ERR_UNKNOWN_ATTRIBUTE;
    env->buffers[id] = value;
    return TLK_OK;
}

// Checks the value before storing it, so code that reads env->values later meets only values that
// passed valueAccepted().
int setEnvironmentValue(TlkEnvironment* env, int id, int value) {
    if (env->initialized) return TLK_ERR_BAD_STATE;
    if (int refused = unsupported(id, value)) return refused;
    if (!valueAccepted(id, value)) {
        // Chooses between "bad value" and "unknown attribute" for a refused setting. Each id that
        // valueAccepted() can refuse has to be listed here as well, or a bad value for it would be
        // reported as an unknown attribute. TLK_BASE_CRYPTO_LIBRARY needs no entry, as
        // valueAccepted() takes every value for it.
        switch (id) {
            case TLK_SESSION_TYPE: case TLK_PROTOCOL_SSLV2: case TLK_PROTOCOL_SSLV3:
            case TLK_PROTOCOL_TLSV1: case TLK_PROTOCOL_TLSV11: case TLK_PROTOCOL_TLSV12:
            case TLK_PROTOCOL_SSLV2_HELLO: case TLK_ACCELERATOR_RAINBOW_CS:
            case TLK_ACCELERATOR_NCIPHER_NF: case TLK_V2_SESSION_TIMEOUT:
            case TLK_V3_SESSION_TIMEOUT: case TLK_V2_SIDCACHE_SIZE: case TLK_V3_SIDCACHE_SIZE:
            case TLK_CRL_CACHE_SIZE: case TLK_CRL_CACHE_ENTRY_LIFETIME:
            case TLK_CLIENT_AUTH_TYPE: case TLK_NO_RENEGOTIATION:
            case TLK_ALLOW_ABBREVIATED_RENEGOTIATION: case TLK_OMIT_ROOT_CERT:
            case TLK_ENFORCE_TDEA_RESTRICTION: case TLK_SSL_FIPS_MODE_PROCESSING:
            case TLK_FIPS_MODE_PROCESSING: case TLK_OCSP_ENABLE: case TLK_OCSP_NONCE_CHECK_ENABLE:
            case TLK_OCSP_NONCE_GENERATION_ENABLE: case TLK_OCSP_RETRIEVE_VIA_GET:
            case TLK_OCSP_REQUEST_SIGALG: case TLK_OCSP_PROXY_SERVER_PORT: case TLK_OCSP_MAX_RESPONSE_SIZE:
            case TLK_TLS_CBCPROTECTION_METHOD: case TLK_NIST_SP800_131A_STRICT:
            case TLK_NIST_COMPLIANCE_DEFAULT:
                return TLK_ERR_BAD_VALUE;
            default:
                return TLK_ERR_UNKNOWN_ATTRIBUTE;
        }
    }
    env->values[id] = value;
    return TLK_OK;
}

// Makes the context for a client environment; tlk_environment_init uses tlk_build_server_context
// for the other session types. The key database must be loaded before this runs, as its signers
// become the trust anchors.
int buildContext(TlkEnvironment* env) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return TLK_ERR_NO_MEMORY;
    // TLS 1.2 counts as on unless it was switched off. Switching it off raises the minimum to TLS
    // 1.3; the maximum is TLS 1.3 in both cases, and the settings for older protocols play no part
    // here.
    const bool tls12 = env->value(TLK_PROTOCOL_TLSV12, TLK_PROTOCOL_ON) == TLK_PROTOCOL_ON;
    if (SSL_CTX_set_min_proto_version(ctx, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return TLK_ERR_INTERNAL;
    }
    // With SSL_OP_IGNORE_UNEXPECTED_EOF, a peer that closes the connection without a close_notify
    // alert is reported as a normal end of data instead of an error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
    tlk_apply_compliance(env, ctx);
    // Without a callback OpenSSL's own result stands, and a chain that fails verification ends the
    // handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    // No system certificates are loaded into the store, so a peer must chain to a signer from the
    // key database. The store takes its own reference to each certificate, and the key database
    // keeps its own.
    for (X509* signer : env->keys.signers()) X509_STORE_add_cert(store, signer);
    // Empties the thread's error queue, because SSL_get_error looks at it and an old entry could
    // make a later call appear to have failed.
    ERR_clear_error();
    // NO_INTERNAL_STORE keeps sessions out of OpenSSL's own cache. They reach the environment's
    // slots through sessionCallback alone, where newSessionSlot limits their number.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, sessionCallback);
    const int lifetime = env->value(TLK_V3_SESSION_TIMEOUT, 0);
    // A lifetime of 0, or none set, leaves OpenSSL's default in place.
    if (lifetime > 0) SSL_CTX_set_timeout(ctx, lifetime);
    // From here the environment owns the context and its destructor frees it; on the earlier error
    // paths it is freed locally.
    env->ctx = ctx;
    return TLK_OK;
}

}  // namespace

// NIST SP 800-131A strict mode: never below OpenSSL security level 2.
void tlk_apply_compliance(const TlkEnvironment* env, SSL_CTX* ctx) {
    // Only ever raises the level: a context at 1 goes to 2, while one already at 3 stays there.
    // The client context for other transports goes through the same function, so strict mode means
    // the same in both.
    if (env->value(TLK_NIST_SP800_131A_STRICT, TLK_PROTOCOL_OFF) == TLK_PROTOCOL_ON &&
        SSL_CTX_get_security_level(ctx) < 2)
        SSL_CTX_set_security_level(ctx, 2);
}

TlkEnvironment::~TlkEnvironment() {
    SSL_CTX_free(ctx);
    // Slots that never received a session hold null, which SSL_SESSION_free accepts.
    for (auto& slot : sessions) SSL_SESSION_free(slot.second);
}

// Reserves an empty slot and hands its key back through `key`. The session itself arrives later by
// storeSession, once OpenSSL has one. Slots are dropped in order of creation, not of last use.
void TlkEnvironment::newSessionSlot(TlkSessionKey* key) {
    if (RAND_bytes(key->data(), static_cast<int>(key->size())) != 1) {
        // The value only names a slot of this environment; uniqueness is
        // all it needs.
        static std::atomic<unsigned long> counter{0};
        // The increment is atomic, so two threads here at once get different numbers. The
        // remaining bytes are zeroed first, and the key must be at least as long as the counter
        // copied into it.
        const unsigned long n = ++counter;
        key->fill(0);
        std::memcpy(key->data(), &n, sizeof n);
    }
    std::lock_guard<std::mutex> hold(sessionsLock);
    // The key joins the order list only if the map took it, so a key is never queued twice and the
    // list and the map stay in step.
    if (sessions.emplace(*key, nullptr).second) sessionOrder.push_back(*key);
    // A new slot beyond the limit pushes out the one at the front, the oldest; the new key is at
    // the back. Freeing drops only the environment's reference, so a connection that got the
    // session from takeSession can go on using it.
    while (sessionOrder.size() > kMaxSessions) {
        auto it = sessions.find(sessionOrder.front());
        if (it != sessions.end()) {
            SSL_SESSION_free(it->second);
            sessions.erase(it);
        }
        sessionOrder.pop_front();
    }
}

// True also for a slot that is still empty. The lock is released on return, so the slot may be
// gone by the time the caller acts; storeSession and takeSession therefore look it up again.
bool TlkEnvironment::hasSessionSlot(const TlkSessionKey& key) {
    std::lock_guard<std::mutex> hold(sessionsLock);
    return sessions.count(key) != 0;
}

// Takes over the caller's reference on every path, so the caller must not free the session
// afterwards.
void TlkEnvironment::storeSession(const TlkSessionKey& key, SSL_SESSION* session) {
    std::lock_guard<std::mutex> hold(sessionsLock);
    auto it = sessions.find(key);
    // The slot may have been pushed out while the connection was running. The reference is then
    // released here, since sessionCallback has already promised OpenSSL to keep it.
    if (it == sessions.end()) {
        SSL_SESSION_free(session);
        return;
    }
    // The newest session replaces the earlier one; the first time, the old value is null and the
    // call does nothing.
    SSL_SESSION_free(it->second);
    it->second = session;
}

// Despite its name this leaves the session in its slot, so several connections can resume from it.
// The result is null for a missing or empty slot; otherwise the caller holds a reference of its
// own and must release it with SSL_SESSION_free.
SSL_SESSION* TlkEnvironment::takeSession(const TlkSessionKey& key) {
    std::lock_guard<std::mutex> hold(sessionsLock);
    auto it = sessions.find(key);
    if (it == sessions.end() || it->second == nullptr) return nullptr;
    // The extra reference must be taken while the lock is held. After that, another thread could
    // replace or drop the slot and free the last reference.
    SSL_SESSION_up_ref(it->second);
    return it->second;
}

// Checks the kind tag before the downcast, since a handle may be either an environment or a
// socket. Null and the wrong kind both give null, which the API functions turn into
// TLK_ERR_BAD_HANDLE or use to try the other kind.
TlkEnvironment* tlk_as_environment(tlk_handle handle) {
    if (handle == nullptr || handle->kind != TlkKind::environment) return nullptr;
    return static_cast<TlkEnvironment*>(handle);
}

TlkSocket* tlk_as_socket(tlk_handle handle) {
    if (handle == nullptr || handle->kind != TlkKind::socket) return nullptr;
    return static_cast<TlkSocket*>(handle);
}

extern "C" {

// The handle is set to null before the allocation, so the caller has a defined value even on
// failure. The new environment takes settings until tlk_environment_init succeeds, and
// tlk_environment_close releases it.
int tlk_environment_open(tlk_env_handle* env) {
    if (env == nullptr) return TLK_ERR_BAD_ARGUMENT;
    *env = nullptr;
    auto* made = new (std::nothrow) TlkEnvironment();
    if (made == nullptr) return TLK_ERR_NO_MEMORY;
    *env = made;
    return TLK_OK;
}

// Works in a fixed order: session type, password, key database, label check, then the context,
// which needs the loaded keys. It can succeed only once.
int tlk_environment_init(tlk_env_handle handle) {
    TlkEnvironment* env = tlk_as_environment(handle);
    if (env == nullptr) return TLK_ERR_BAD_HANDLE;
    if (env->initialized) return TLK_ERR_BAD_STATE;
    // Each session type other than client counts as a server, and no type set means client.
    env->server = env->value(TLK_SESSION_TYPE, TLK_SESSION_TYPE_CLIENT) != TLK_SESSION_TYPE_CLIENT;
    const std::string file = env->buffer(TLK_KEYRING_FILE);
    if (!file.empty()) {
        std::string password;
        // Tests whether a password was set at all, so one given by attribute takes precedence over
        // the stash file.
        if (env->buffers.count(TLK_KEYRING_PW) != 0) {
            password = env->buffer(TLK_KEYRING_PW);
        } else if (!env->buffer(TLK_KEYRING_STASH_FILE).empty()) {
            int rc = tlk_read_stash(env->buffer(TLK_KEYRING_STASH_FILE), &password);
            if (rc != TLK_OK) return rc;
        } else {
            return TLK_ERR_NO_PASSWORD;
        }
        int rc = env->keys.load(file, password);
        // The local copy is wiped before the result is looked at, so it is cleared after a failed
        // load too.
        OPENSSL_cleanse(password.data(), password.size());
        if (rc != TLK_OK) return rc;
        // A server serves its default certificate for a missing label.
        const std::string label = env->buffer(TLK_KEYRING_LABEL);
        // Finding a wrong label here reports it at initialisation rather than at the first
        // connection.
        if (!env->server && !label.empty() && env->keys.find(label) == nullptr) return TLK_ERR_LABEL_NOT_FOUND;
    } else if (env->server) {
        // A client may go on without a key database, but then its store holds no signers.
        return TLK_ERR_KEYRING_OPEN;  // a server needs a certificate
    }
    // The password is not needed once the database is open.
    auto pw = env->buffers.find(TLK_KEYRING_PW);
    if (pw != env->buffers.end()) {
        // Erasing the entry frees the memory without clearing it, so the bytes are overwritten
        // first.
        OPENSSL_cleanse(pw->second.data(), pw->second.size());
        env->buffers.erase(pw);
    }
    int rc = env->server ? tlk_build_server_context(env) : buildContext(env);
    if (rc != TLK_OK) return rc;
    // Set last, so a failed attempt leaves the environment open to changed settings and another
    // call.
    env->initialized = true;
    return TLK_OK;
}

// Wipes the stored text, deletes the environment and sets the caller's handle to null.
// sessionCallback reaches the environment through soc->env, so no connection may still be using
// it. A socket handle is refused with TLK_ERR_BAD_HANDLE.
int tlk_environment_close(tlk_env_handle* handle) {
    if (handle == nullptr) return TLK_ERR_BAD_ARGUMENT;
    TlkEnvironment* env = tlk_as_environment(*handle);
    if (env == nullptr) return TLK_ERR_BAD_HANDLE;
    for (auto& b : env->buffers) OPENSSL_cleanse(b.second.data(), b.second.size());
    delete env;
    *handle = nullptr;
    return TLK_OK;
}

int tlk_attribute_set_buffer(tlk_handle handle, int id, const char* value, int length) {
    if (value == nullptr || length < 0) return TLK_ERR_BAD_ARGUMENT;
    // A length of 0 means that the value is NUL-terminated. A value with a NUL inside needs its
    // real length: "a.example", NUL, "web" has to be passed with 13, or the text would end after
    // the name.
    std::string text = length == 0 ? std::string(value) : std::string(value, static_cast<size_t>(length));
    if (TlkEnvironment* env = tlk_as_environment(handle)) return setEnvironmentBuffer(env, id, text);
    if (TlkSocket* soc = tlk_as_socket(handle)) return tlk_socket_set_buffer(soc, id, text);
    return TLK_ERR_BAD_HANDLE;
}

int tlk_attribute_set_enum(tlk_handle handle, int id, int value) {
    if (TlkEnvironment* env = tlk_as_environment(handle)) return setEnvironmentValue(env, id, value);
    if (TlkSocket* soc = tlk_as_socket(handle)) return tlk_socket_set_value(soc, id, value);
    return TLK_ERR_BAD_HANDLE;
}

// Numbers and enumerations share one id space and one store, so either setter works for both.
int tlk_attribute_set_numeric_value(tlk_handle handle, int id, int value) {
    return tlk_attribute_set_enum(handle, id, value);
}

// Installs callbacks on an environment before initialisation or on a socket before it connects.
// The tables are copied, so the caller's structure need not outlive the call, but the functions in
// it must.
int tlk_attribute_set_callback(tlk_handle handle, int id, const void* table) {
    if (TlkEnvironment* env = tlk_as_environment(handle)) {
        if (env->initialized) return TLK_ERR_BAD_STATE;
        switch (id) {
            case TLK_IO_CALLBACK: {
                const auto* given = static_cast<const tlk_io_callbacks*>(table);
                // A null table switches the callbacks off. A table that lacks either function is
                // refused before anything changes, so the previous callbacks stay in force.
                if (given != nullptr && (given->read == nullptr || given->write == nullptr))
                    return TLK_ERR_BAD_ARGUMENT;
                env->hasIoCallbacks = given != nullptr;
                if (given != nullptr) env->ioCallbacks = *given;
                return TLK_OK;
            }
            case TLK_SID_CACHE_CALLBACK: {
                const auto* given = static_cast<const tlk_sid_callbacks*>(table);
                // The session cache is used through all four functions, so a partly filled table
                // is refused.
                if (given != nullptr && (given->get == nullptr || given->add == nullptr ||
                                         given->remove == nullptr || given->free == nullptr))
                    return TLK_ERR_BAD_ARGUMENT;
                env->hasSidCache = given != nullptr;
                if (given != nullptr) env->sidCache = *given;
                return TLK_OK;
            }
            case TLK_RESET_SESSION_TYPE_CALLBACK:
                // Here `table` is the function itself and not a pointer to a structure, hence the
                // casts; null removes the callback.
                env->sessionTypeCallback = reinterpret_cast<tlk_session_type_fn>(const_cast<void*>(table));
                return TLK_OK;
            default:
                return TLK_ERR_UNKNOWN_ATTRIBUTE;
        }
    }
    TlkSocket* soc = tlk_as_socket(handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (id != TLK_IO_CALLBACK) return TLK_ERR_UNKNOWN_ATTRIBUTE;
    // The transport functions cannot be changed under a running connection, and a socket without
    // an SSL object cannot take them.
    if (soc->connected || soc->ssl == nullptr) return TLK_ERR_BAD_STATE;
    if (table == nullptr) {
        soc->hasCallbacks = false;
        return TLK_OK;
    }
    const auto* given = static_cast<const tlk_io_callbacks*>(table);
    if (given->read == nullptr || given->write == nullptr) return TLK_ERR_BAD_ARGUMENT;
    soc->callbacks = *given;
    soc->hasCallbacks = true;
    return TLK_OK;
}

// Hands out a pointer to text that the handle owns; the caller must not free it. Both outputs are
// cleared first, so they are null and 0 on every later failure.
int tlk_attribute_get_buffer(tlk_handle handle, int id, const char** value, int* length) {
    if (value == nullptr || length == nullptr) return TLK_ERR_BAD_ARGUMENT;
    *value = nullptr;
    *length = 0;
    std::string out;
    int rc;
    if (TlkEnvironment* env = tlk_as_environment(handle)) {
        switch (id) {
            case TLK_KEYRING_FILE:
            case TLK_KEYRING_LABEL:
            case TLK_KEYRING_STASH_FILE:
                out = env->buffer(id);
                rc = TLK_OK;
                break;
            case TLK_V3_CIPHER_SPECS:
                // Reports the list the client context is built with, not a text set earlier under
                // this id.
                out = kCipherList;
                rc = TLK_OK;
                break;
            case TLK_V2_CIPHER_SPECS:
                rc = TLK_OK;  // SSLv2 is never offered: no suites
                break;
            default:
                // Passwords are never handed back.
                rc = TLK_ERR_UNKNOWN_ATTRIBUTE;
        }
    } else if (TlkSocket* soc = tlk_as_socket(handle)) {
        rc = tlk_socket_get_buffer(soc, id, &out);
    } else {
        return TLK_ERR_BAD_HANDLE;
    }
    if (rc != TLK_OK) return rc;
    // The text is kept in the handle under its id, as `out` ends with this call. Reading the same
    // attribute again replaces it, so a caller that needs the old text must copy it first.
    std::string& kept = handle->readBack[id];
    kept = std::move(out);
    *value = kept.c_str();
    *length = static_cast<int>(kept.size());
    return TLK_OK;
}

int tlk_attribute_get_enum(tlk_handle handle, int id, int* value) {
    if (value == nullptr) return TLK_ERR_BAD_ARGUMENT;
    if (TlkEnvironment* env = tlk_as_environment(handle)) {
        if (id == TLK_AES_SUPPORT) {
            *value = TLK_AES_SUPPORTED;
            return TLK_OK;
        }
        // An environment attribute without a value is reported as not set, rather than with the
        // default used at initialisation. TLS 1.2, for example, is on by default, yet gives
        // TLK_ERR_NOT_SET until it is set.
        if (!env->hasValue(id)) return TLK_ERR_NOT_SET;
        *value = env->value(id, 0);
        return TLK_OK;
    }
    if (TlkSocket* soc = tlk_as_socket(handle)) return tlk_socket_get_value(soc, id, value);
    return TLK_ERR_BAD_HANDLE;
}

int tlk_attribute_get_numeric_value(tlk_handle handle, int id, int* value) {
    return tlk_attribute_get_enum(handle, id, value);
}

int tlk_get_cert_by_label(tlk_env_handle handle, const char* label, const unsigned char** der,
                          int* length) {
    TlkEnvironment* env = tlk_as_environment(handle);
    if (env == nullptr) return TLK_ERR_BAD_HANDLE;
    if (label == nullptr) return TLK_ERR_BAD_ARGUMENT;
    // The key database is loaded during initialisation, so there is nothing to look up before it.
    if (!env->initialized) return TLK_ERR_BAD_STATE;
    const TlkPersonal* found = env->keys.find(label);
    if (found == nullptr) return TLK_ERR_LABEL_NOT_FOUND;
    // The pointer leads into the environment's own copy of the certificate: the caller must not
    // free it or use it after the environment is closed. Either output may be null if it is not
    // wanted.
    if (der != nullptr) *der = found->der.data();
    if (length != nullptr) *length = static_cast<int>(found->der.size());
    return TLK_OK;
}

// Returns constant strings, so the result needs no freeing and stays valid for the whole run. A
// code without a case gets the general text, never null, so a new error code should have its line
// here.
const char* tlk_strerror(int code) {
    switch (code) {
        case TLK_OK: return "Success";
        case TLK_ERR_NO_PASSWORD: return "No key database password and no stash file";
        case TLK_ERR_BAD_HANDLE: return "Invalid handle";
        case TLK_ERR_BAD_ARGUMENT: return "Invalid argument";
        case TLK_ERR_UNKNOWN_ATTRIBUTE: return "Unknown attribute for this handle";
        case TLK_ERR_BAD_VALUE: return "Invalid attribute value";
        case TLK_ERR_BAD_STATE: return "Operation not allowed in the handle's current state";
        case TLK_ERR_NO_MEMORY: return "Out of memory";
        case TLK_ERR_NOT_SET: return "Attribute has no value";
        case TLK_ERR_KEYRING_OPEN: return "Key database file could not be opened";
        case TLK_ERR_KEYRING_PASSWORD: return "Key database password is wrong or the database is damaged";
        case TLK_ERR_KEYRING_FORMAT: return "Key database is not a PKCS#12 file";
        case TLK_ERR_STASH_OPEN: return "Stash file could not be read";
        case TLK_ERR_STASH_UNSAFE: return "Stash file is accessible to group or others";
        case TLK_ERR_LABEL_NOT_FOUND: return "Key label not found in the key database";
        case TLK_ERR_LABEL_NO_KEY: return "Key label has no private key";
        case TLK_ERR_NO_PROTOCOL: return "No protocol enabled";
        case TLK_ERR_UNSUPPORTED_PKCS11: return "PKCS#11 devices are not supported by this toolkit";
        case TLK_ERR_UNSUPPORTED_LDAP_CRL: return "CRL checking over LDAP is not supported by this toolkit";
        case TLK_ERR_UNSUPPORTED_CRYPTO_LIBRARY: return "Only the built-in crypto library is supported";
        case TLK_ERR_UNSUPPORTED_PROTOCOL: return "Protocol not supported";
        case TLK_ERR_HANDSHAKE: return "TLS handshake failed";
        case TLK_ERR_IO: return "I/O error on the secure socket";
        case TLK_ERR_CLOSED: return "Secure socket is closed or unusable";
        case TLK_ERR_BAD_CERTIFICATE: return "Peer certificate rejected";
        case TLK_ERR_NO_PEER_CERTIFICATE: return "Peer presented no certificate";
        case TLK_ERR_INTERNAL: return "Internal toolkit error";
        case TLK_ERR_EOF: return "End of data";
        case TLK_ERR_FIPS_UNAVAILABLE: return "FIPS mode processing is not available";
        case TLK_ERR_WOULD_BLOCK: return "The socket is not ready: call again once it is";
        case TLK_ERR_NOT_SUPPORTED: return "Attribute not supported by this toolkit";
        default: return "Unknown toolkit error";
    }
}

}  // extern "C"
