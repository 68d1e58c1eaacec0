// What the toolkit's environments and secure sockets hold.
#ifndef TLK_INTERNAL_H
#define TLK_INTERNAL_H

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tlk/tlk.h"

enum class TlkKind : int { environment = 0x746c6b45, socket = 0x746c6b53 };

struct tlk_object_s {
    explicit tlk_object_s(TlkKind k) : kind(k) {}
    virtual ~tlk_object_s() = default;
    TlkKind kind;
    // Texts handed out by tlk_attribute_get_buffer, one per attribute.
    std::map<int, std::string> readBack;
};

// A personal certificate of the key database.
struct TlkPersonal {
    std::string label;
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    std::vector<unsigned char> der;
};

// The opened key database: personal certificates and trusted signers.
class TlkKeyDatabase {
  public:
    TlkKeyDatabase() = default;
    TlkKeyDatabase(const TlkKeyDatabase&) = delete;
    TlkKeyDatabase& operator=(const TlkKeyDatabase&) = delete;
    ~TlkKeyDatabase();

    int load(const std::string& file, const std::string& password);
    const TlkPersonal* find(const std::string& label) const;
    // The first personal certificate of the file, or null.
    const TlkPersonal* defaultPersonal() const { return personal_.empty() ? nullptr : &personal_.front(); }
    const std::vector<X509*>& signers() const { return signers_; }

  private:
    std::vector<TlkPersonal> personal_;
    std::vector<X509*> signers_;
};

// Reads the password kept in a stash file.
int tlk_read_stash(const std::string& file, std::string* password);

using TlkSessionKey = std::array<unsigned char, 16>;

struct TlkEnvironment : tlk_object_s {
    TlkEnvironment() : tlk_object_s(TlkKind::environment) {}
    ~TlkEnvironment() override;

    std::map<int, std::string> buffers;
    std::map<int, int> values;  // enumerations and numbers
    bool initialized = false;
    // Server environments: the certificate served when no server name
    // picks another, server names to labels, and the callbacks.
    bool server = false;
    const TlkPersonal* serverIdentity = nullptr;
    std::map<std::string, std::string> serverNames;
    bool hasIoCallbacks = false;
    tlk_io_callbacks ioCallbacks{};
    bool hasSidCache = false;
    tlk_sid_callbacks sidCache{};
    tlk_session_type_fn sessionTypeCallback = nullptr;
    SSL_CTX* ctx = nullptr;
    TlkKeyDatabase keys;

    // Sessions kept for resumption, by the value handed out as
    // TLK_SESSION_VALUE. Each slot holds the newest session of the
    // connections that carried its value.
    std::mutex sessionsLock;
    std::map<TlkSessionKey, SSL_SESSION*> sessions;
    std::deque<TlkSessionKey> sessionOrder;
    static constexpr size_t kMaxSessions = 64;

    bool hasValue(int id) const { return values.count(id) != 0; }
    int value(int id, int fallback) const {
        auto it = values.find(id);
        return it == values.end() ? fallback : it->second;
    }
    std::string buffer(int id) const {
        auto it = buffers.find(id);
        return it == buffers.end() ? std::string() : it->second;
    }
    // A new empty slot; its value in *key.
    void newSessionSlot(TlkSessionKey* key);
    bool hasSessionSlot(const TlkSessionKey& key);
    void storeSession(const TlkSessionKey& key, SSL_SESSION* session);  // takes the reference
    SSL_SESSION* takeSession(const TlkSessionKey& key);                 // a new reference or null
};

struct TlkSocket : tlk_object_s {
    TlkSocket() : tlk_object_s(TlkKind::socket) {}
    ~TlkSocket() override;

    TlkEnvironment* env = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    bool hasCallbacks = false;
    tlk_io_callbacks callbacks{};
    std::string userData;
    std::string label;
    bool hasSessionKey = false;
    TlkSessionKey sessionKey{};
    bool connected = false;
    bool broken = false;
    std::vector<std::string> certTexts;
    std::vector<tlk_cert_element> certInfo;
    // Server sockets: the protocols and cipher codes chosen for this
    // connection (cipher rules), by protocol switch attribute.
    std::map<int, int> protocolSwitches;
    std::map<int, std::string> cipherSpecs;
    int detailedError = 0;
    // The subject of a peer certificate whose revocation status could not
    // be learnt; empty otherwise.
    std::string undeterminedSubject;

    // Waiting outside OpenSSL (tlk_socket_io): the direction in which the
    // last attempt found the socket not ready (0: none), since when this
    // transfer has waited (-1: not yet), and the outcome a wait gave in
    // place of the transfer, which the repeated call meets.
    int wouldBlock = 0;
    long long waitingSince = -1;
    int pendingDirection = 0;
    int pendingResult = 0;
    int pendingErrno = 0;
    // TLK_IO_NO_WAIT: a call that finds the socket not ready returns (the
    // direction in wouldBlock) instead of waiting; the handshake, once
    // begun, is taken up again where it stopped.
    bool noWait = false;
    bool handshakeBegun = false;
};

// Runs one OpenSSL call that may move bytes (SSL_read, SSL_write, a
// handshake step, SSL_shutdown, SSL_peek) until it is done: whenever it
// stopped only because the socket was not ready, the socket is waited for
// outside OpenSSL and the same call is made again. The thread's error queue
// is cleared before each attempt; the caller reads it right after this
// returns (the last attempt's own), and nothing is queued across a wait.
// Returns the call's last result; its SSL_get_error code in *sslError.
// The call is counted as a held road lock while it runs, so a coroutine
// that would park inside OpenSSL ends the process in the checking builds.
// tlk_socket_io_until stops instead of waiting once `over(ssl)` holds (what
// the caller waited for came about in an attempt that then went on to read
// more). On a socket that does not wait (TLK_IO_NO_WAIT) it stops where it
// would wait: tlk_socket_would_block then holds for the call's result.
int tlk_socket_io_attempt(TlkSocket* soc, int (*call)(TlkSocket*, void*), void* context, int* sslError);
bool tlk_socket_wait(TlkSocket* soc);
template <typename Call, typename Over>
int tlk_socket_io_until(TlkSocket* soc, Call&& call, Over&& over, int* sslError = nullptr) {
    using Target = std::remove_reference_t<Call>;
    auto trampoline = [](TlkSocket* s, void* c) { return (*static_cast<Target*>(c))(s->ssl); };
    soc->waitingSince = -1;
    for (;;) {
        int error = SSL_ERROR_NONE;
        const int r = tlk_socket_io_attempt(soc, trampoline, &call, &error);
        if (soc->wouldBlock != 0 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
            !over(soc->ssl) && !soc->noWait && tlk_socket_wait(soc))
            continue;
        if (sslError != nullptr) *sslError = error;
        return r;
    }
}
// Whether a call that ended with `sslError` stopped only because the socket
// was not ready and the socket does not wait.
inline bool tlk_socket_would_block(const TlkSocket* soc, int sslError) {
    return soc->noWait && soc->wouldBlock != 0 &&
           (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE);
}
template <typename Call>
int tlk_socket_io(TlkSocket* soc, Call&& call, int* sslError = nullptr) {
    return tlk_socket_io_until(soc, std::forward<Call>(call), [](SSL*) { return false; }, sslError);
}

// The OCSP check of a connected socket's peer certificate (tlk_ocsp.cpp):
// TLK_OK (good, or undetermined with the subject noted) or
// TLK_ERR_BAD_CERTIFICATE for a revoked one.
int tlk_check_revocation(TlkSocket* soc);

// The TLS 1.2 suites offered unless cipher rules choose.
const char* tlk_default_cipher_list();

// Server side (tlk_server.cpp).
int tlk_build_server_context(TlkEnvironment* env);
int tlk_server_socket_prepare(TlkSocket* soc);
int tlk_server_renegotiate(TlkSocket* soc);
// Whether a cipher list buffer holds at least one suite the
// toolkit offers; the OpenSSL cipher list of those in *names.
bool tlk_cipher_codes_to_names(const std::string& codes, std::string* names);

TlkEnvironment* tlk_as_environment(tlk_handle handle);
TlkSocket* tlk_as_socket(tlk_handle handle);

// Socket-level attribute work (tlk_socket.cpp).
int tlk_socket_set_buffer(TlkSocket* soc, int id, const std::string& value);
int tlk_socket_set_value(TlkSocket* soc, int id, int value);
int tlk_socket_get_buffer(TlkSocket* soc, int id, std::string* value);
int tlk_socket_get_value(TlkSocket* soc, int id, int* value);

// A name as TLK_CERT_SUBJECT_DN and TLK_CERT_ISSUER_DN give it (RFC 2253).
std::string tlk_name_text(const X509_NAME* name);
// The elements of TLK_PARTNER_CERT_INFO for a certificate, in order.
void tlk_cert_elements(X509* peer, std::vector<std::pair<int, std::string>>& out);

// The index of the SSL ex-data slot that points back at the TlkSocket.
int tlk_socket_ex_index();

// Applies the environment's compliance switches to a context of its.
void tlk_apply_compliance(const TlkEnvironment* env, SSL_CTX* ctx);

#endif
