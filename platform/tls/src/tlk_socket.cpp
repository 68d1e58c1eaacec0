// Secure sockets: one OpenSSL connection whose bytes all pass through a BIO
// of our own, which calls the registered I/O callbacks (or plain recv/send
// when none are registered).
//
// No OpenSSL call is ever left half-way for a wait. When the socket is not
// ready the BIO says "retry" and OpenSSL returns; tlk_socket_io waits for
// the socket outside it (a request's coroutine parks on its serving loop;
// a plain thread polls, or blocks in recv/send as it always did) and makes
// the same call again. So the thread's OpenSSL error queue only ever holds
// the errors of the call just made, and no request's OpenSSL state is on
// the thread while another request runs.
#include <errno.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <vector>

#include "kv/fiber/fiber.h"
#include "kv/fiber/road_lock.h"
#include "tlk_internal.h"

namespace {

// On a coroutine the plain transfers never wait (the toolkit waits outside
// OpenSSL); a plain thread blocks in them as it always did, so a socket's
// own receive or send time-out still ends the call.
bool plainWaitsOutside() { return kv::fiber::on_fiber(); }

int plainRead(int fd, void* buffer, int length, char*) {
    const int flags = plainWaitsOutside() ? MSG_DONTWAIT : 0;
    ssize_t n;
    do n = recv(fd, buffer, static_cast<size_t>(length), flags);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int plainWrite(int fd, void* buffer, int length, char*) {
    const int flags = MSG_NOSIGNAL | (plainWaitsOutside() ? MSG_DONTWAIT : 0);
    ssize_t n;
    // A peer that went away gives EPIPE, never a signal.
    do n = send(fd, buffer, static_cast<size_t>(length), flags);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

// Whether a transfer that found the socket not ready is waited for outside
// OpenSSL, or left for the caller to make again (else EAGAIN is the
// callback's own failure, as it always was).
bool waitsOutside(const TlkSocket* soc) {
    if (soc->noWait) return true;
    return soc->hasCallbacks ? soc->callbacks.wait != nullptr : plainWaitsOutside();
}

char* userDataOf(TlkSocket* soc) { return soc->userData.empty() ? nullptr : soc->userData.data(); }

// One transfer of the BIO: the outcome a wait gave in its place, or the
// callback's; a transfer that would block marks the socket and asks
// OpenSSL to retry.
template <typename Transfer>
int transfer(BIO* bio, TlkSocket* soc, int direction, Transfer move) {
    if (soc->pendingDirection == direction) {
        soc->pendingDirection = 0;
        errno = soc->pendingErrno;
        return soc->pendingResult;
    }
    const int n = move();
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitsOutside(soc)) {
        soc->wouldBlock = direction;
        if (direction == TLK_IO_WAIT_READ)
            BIO_set_retry_read(bio);
        else
            BIO_set_retry_write(bio);
        return -1;
    }
    soc->waitingSince = -1;  // the transfer is over: the next one waits afresh
    return n;
}

int bioRead(BIO* bio, char* buffer, int length) {
    auto* soc = static_cast<TlkSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (soc == nullptr || length <= 0) return 0;
    tlk_io_read_fn read = soc->hasCallbacks ? soc->callbacks.read : plainRead;
    return transfer(bio, soc, TLK_IO_WAIT_READ, [&] { return read(soc->fd, buffer, length, userDataOf(soc)); });
}

int bioWrite(BIO* bio, const char* data, int length) {
    auto* soc = static_cast<TlkSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (soc == nullptr) return -1;
    if (length <= 0) return 0;
    tlk_io_write_fn write = soc->hasCallbacks ? soc->callbacks.write : plainWrite;
    return transfer(bio, soc, TLK_IO_WAIT_WRITE,
                    [&] { return write(soc->fd, const_cast<char*>(data), length, userDataOf(soc)); });
}

long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* callbackMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tlk callbacks");
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}


}  // namespace

std::string tlk_name_text(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) return {};
    X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string text(data, n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(out);
    return text;
}

int tlk_socket_ex_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int tlk_socket_io_attempt(TlkSocket* soc, int (*call)(TlkSocket*, void*), void* context, int* sslError) {
    soc->wouldBlock = 0;
    ERR_clear_error();
    int r;
    {
        // A coroutine that parked in here would leave its OpenSSL state on
        // the thread for the next request: counted as a held road lock, a
        // park inside ends the process in the checking builds.
        kv::fiber::road_lock_taken();
        r = call(soc, context);
        kv::fiber::road_lock_given();
    }
    *sslError = r > 0 ? SSL_ERROR_NONE : SSL_get_error(soc->ssl, r);
    // An outcome no transfer met (the call went another way) is dropped.
    soc->pendingDirection = 0;
    return r;
}

bool tlk_socket_wait(TlkSocket* soc) {
    // Nothing of the interrupted attempt stays queued across the wait.
    ERR_clear_error();
    const int direction = soc->wouldBlock;
    const long long now = kv::fiber::now_ms();
    if (soc->waitingSince < 0) soc->waitingSince = now;
    const long long waited = std::min<long long>(now - soc->waitingSince, INT_MAX);
    int ready;
    if (soc->hasCallbacks) {
        ready = soc->callbacks.wait(soc->fd, direction, static_cast<int>(waited), userDataOf(soc));
    } else {
        const uint32_t events = direction == TLK_IO_WAIT_READ ? EPOLLIN : EPOLLOUT;
        ready = kv::fiber::wait_fd(soc->fd, events, -1) == kv::fiber::Woke::Ready ? 1 : -1;
        if (ready < 0 && errno == 0) errno = EIO;
    }
    if (ready != 1) {
        soc->pendingDirection = direction;
        soc->pendingResult = ready;
        soc->pendingErrno = errno;
    }
    return true;
}

TlkSocket::~TlkSocket() {
    SSL_free(ssl);
}

int tlk_socket_set_buffer(TlkSocket* soc, int id, const std::string& value) {
    if (soc->connected || soc->broken) return TLK_ERR_BAD_STATE;
    switch (id) {
        case TLK_V2_CIPHER_SPECS:
        case TLK_V3_CIPHER_SPECS:
        case TLK_TLSV1_CIPHER_SPECS:
        case TLK_TLSV11_CIPHER_SPECS:
        case TLK_TLSV12_CIPHER_SPECS:
            if (!soc->env->server) return TLK_ERR_UNKNOWN_ATTRIBUTE;
            soc->cipherSpecs[id] = value;
            return TLK_OK;
        case TLK_USER_DATA:
            soc->userData = value;
            return TLK_OK;
        case TLK_KEYRING_LABEL: {
            const TlkPersonal* personal = soc->env->keys.find(value);
            if (personal == nullptr) return TLK_ERR_LABEL_NOT_FOUND;
            if (personal->key == nullptr) return TLK_ERR_LABEL_NO_KEY;
            if (SSL_use_certificate(soc->ssl, personal->cert) != 1 ||
                SSL_use_PrivateKey(soc->ssl, personal->key) != 1) {
                ERR_clear_error();
                return TLK_ERR_LABEL_NO_KEY;
            }
            soc->label = value;
            return TLK_OK;
        }
        case TLK_SESSION_VALUE: {
            TlkSessionKey key;
            if (value.size() != key.size()) return TLK_ERR_BAD_VALUE;
            std::copy(value.begin(), value.end(), key.begin());
            soc->sessionKey = key;
            soc->hasSessionKey = true;
            if (SSL_SESSION* session = soc->env->takeSession(key)) {
                SSL_set_session(soc->ssl, session);
                SSL_SESSION_free(session);
            }
            return TLK_OK;
        }
        default:
            return TLK_ERR_UNKNOWN_ATTRIBUTE;
    }
}

int tlk_socket_set_value(TlkSocket* soc, int id, int value) {
    if (id == TLK_IO_NO_WAIT) {
        if (value != 0 && value != 1) return TLK_ERR_BAD_VALUE;
        soc->noWait = value == 1;
        return TLK_OK;
    }
    if (soc->connected || soc->broken) return TLK_ERR_BAD_STATE;
    if (soc->env->server) {
        switch (id) {
            case TLK_PROTOCOL_SSLV2:
            case TLK_PROTOCOL_SSLV3:
            case TLK_PROTOCOL_TLSV1:
            case TLK_PROTOCOL_TLSV11:
            case TLK_PROTOCOL_TLSV12:
                soc->protocolSwitches[id] = value;
                return TLK_OK;
            default:
                break;
        }
    }
    if (id != TLK_FD) return TLK_ERR_UNKNOWN_ATTRIBUTE;
    if (value < 0) return TLK_ERR_BAD_VALUE;
    soc->fd = value;
    return TLK_OK;
}

int tlk_socket_get_buffer(TlkSocket* soc, int id, std::string* value) {
    if (id == TLK_KEYRING_LABEL) {
        *value = soc->label;
        return TLK_OK;
    }
    if (!soc->connected) return TLK_ERR_BAD_STATE;
    switch (id) {
        case TLK_SESSION_ID: {
            const SSL_SESSION* session = SSL_get_session(soc->ssl);
            unsigned int length = 0;
            const unsigned char* id_bytes = session != nullptr ? SSL_SESSION_get_id(session, &length) : nullptr;
            // The id's bytes (a buffer with its length, not text).
            value->assign(id_bytes != nullptr ? reinterpret_cast<const char*>(id_bytes) : "",
                          id_bytes != nullptr ? length : 0);
            return TLK_OK;
        }
        case TLK_CONNECT_CIPHER_SPEC:
            *value = SSL_get_cipher_name(soc->ssl);
            return TLK_OK;
        case TLK_CONNECT_PROTOCOL:
            *value = SSL_get_version(soc->ssl);
            return TLK_OK;
        case TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT:
            *value = soc->undeterminedSubject;
            return TLK_OK;
        case TLK_SESSION_VALUE: {
            if (!soc->hasSessionKey) {
                soc->env->newSessionSlot(&soc->sessionKey);
                soc->hasSessionKey = true;
                // A TLS 1.2 session was announced during the handshake,
                // before this connection had a slot; TLS 1.3 tickets come
                // later and reach the slot by themselves.
                SSL_SESSION* session = SSL_get1_session(soc->ssl);
                if (session != nullptr && SSL_SESSION_is_resumable(session))
                    soc->env->storeSession(soc->sessionKey, session);
                else
                    SSL_SESSION_free(session);
            }
            value->assign(reinterpret_cast<const char*>(soc->sessionKey.data()), soc->sessionKey.size());
            return TLK_OK;
        }
        default:
            return TLK_ERR_UNKNOWN_ATTRIBUTE;
    }
}

int tlk_socket_get_value(TlkSocket* soc, int id, int* value) {
    switch (id) {
        case TLK_FD:
            *value = soc->fd;
            return TLK_OK;
        case TLK_DETAILED_ERROR:
            *value = soc->detailedError;
            return TLK_OK;
        case TLK_IO_NO_WAIT:
            *value = soc->noWait ? 1 : 0;
            return TLK_OK;
        case TLK_IO_WAITING:
            *value = soc->wouldBlock;
            return TLK_OK;
        case TLK_IO_PENDING:
            *value = soc->ssl != nullptr && (SSL_pending(soc->ssl) > 0 || SSL_has_pending(soc->ssl) == 1) ? 1 : 0;
            return TLK_OK;
        case TLK_SESSION_ID_FIRST_USE:
            if (!soc->connected) return TLK_ERR_BAD_STATE;
            *value = SSL_session_reused(soc->ssl) ? TLK_SESSION_ID_RESUMED : TLK_SESSION_ID_FIRST;
            return TLK_OK;
        default:
            return TLK_ERR_UNKNOWN_ATTRIBUTE;
    }
}

extern "C" {

int tlk_secure_soc_open(tlk_env_handle handle, tlk_soc_handle* out) {
    if (out == nullptr) return TLK_ERR_BAD_ARGUMENT;
    *out = nullptr;
    TlkEnvironment* env = tlk_as_environment(handle);
    if (env == nullptr) return TLK_ERR_BAD_HANDLE;
    if (!env->initialized) return TLK_ERR_BAD_STATE;
    auto* soc = new (std::nothrow) TlkSocket();
    if (soc == nullptr) return TLK_ERR_NO_MEMORY;
    soc->env = env;
    soc->ssl = SSL_new(env->ctx);
    BIO* bio = soc->ssl != nullptr ? BIO_new(callbackMethod()) : nullptr;
    if (bio == nullptr) {
        delete soc;
        ERR_clear_error();
        return TLK_ERR_NO_MEMORY;
    }
    BIO_set_data(bio, soc);
    SSL_set_bio(soc->ssl, bio, bio);
    SSL_set_ex_data(soc->ssl, tlk_socket_ex_index(), soc);
    if (env->hasIoCallbacks) {
        soc->callbacks = env->ioCallbacks;
        soc->hasCallbacks = true;
    }
    const std::string label = env->server ? std::string() : env->buffer(TLK_KEYRING_LABEL);
    if (!label.empty()) {
        int rc = tlk_socket_set_buffer(soc, TLK_KEYRING_LABEL, label);
        if (rc != TLK_OK) {
            delete soc;
            return rc;
        }
    }
    *out = soc;
    return TLK_OK;
}

int tlk_secure_soc_init(tlk_soc_handle handle) {
    TlkSocket* soc = tlk_as_socket(handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (soc->connected || soc->broken || soc->fd < 0) return TLK_ERR_BAD_STATE;
    // A handshake that stopped for the socket goes on where it stopped.
    if (!soc->handshakeBegun) {
        if (soc->hasCallbacks && soc->callbacks.socket_options != nullptr)
            soc->callbacks.socket_options(soc->fd, TLK_SOCOPT_NODELAY);
        ERR_clear_error();
        if (soc->env->server) {
            int rc = tlk_server_socket_prepare(soc);
            if (rc != TLK_OK) {
                soc->broken = true;
                return rc;
            }
        }
        soc->handshakeBegun = true;
    }
    const bool server = soc->env->server;
    int error = SSL_ERROR_NONE;
    const int done = tlk_socket_io(
        soc, [server](SSL* ssl) { return server ? SSL_accept(ssl) : SSL_connect(ssl); }, &error);
    if (done != 1 && tlk_socket_would_block(soc, error)) {
        ERR_clear_error();
        return TLK_ERR_WOULD_BLOCK;
    }
    if (done == 1) {
        soc->connected = true;
        const int revocation = tlk_check_revocation(soc);
        if (revocation != TLK_OK) {
            soc->broken = true;
            return revocation;
        }
        return TLK_OK;
    }
    soc->broken = true;
    const bool queued = ERR_peek_error() != 0;
    ERR_clear_error();
    soc->detailedError = static_cast<int>(SSL_get_verify_result(soc->ssl));
    if (soc->detailedError != X509_V_OK) return TLK_ERR_BAD_CERTIFICATE;
    soc->detailedError = 0;
    // A peer that went away without a word (or a time-out of the read
    // callback) is the end of data, not a protocol failure.
    if (soc->env->server && (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) && !queued)
        return TLK_ERR_EOF;
    return TLK_ERR_HANDSHAKE;
}

int tlk_secure_soc_read(tlk_soc_handle handle, char* buffer, int length, int* got) {
    TlkSocket* soc = tlk_as_socket(handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (buffer == nullptr || got == nullptr || length < 0) return TLK_ERR_BAD_ARGUMENT;
    *got = 0;
    if (!soc->connected || soc->broken) return TLK_ERR_CLOSED;
    if (length == 0) return TLK_OK;
    int error = SSL_ERROR_NONE;
    const int n = tlk_socket_io(soc, [&](SSL* ssl) { return SSL_read(ssl, buffer, length); }, &error);
    if (n > 0) {
        *got = n;
        return TLK_OK;
    }
    ERR_clear_error();
    if (tlk_socket_would_block(soc, error)) return TLK_ERR_WOULD_BLOCK;
    if (error == SSL_ERROR_ZERO_RETURN) return TLK_ERR_EOF;
    soc->broken = true;
    return TLK_ERR_IO;
}

int tlk_secure_soc_write(tlk_soc_handle handle, const char* data, int length, int* taken) {
    TlkSocket* soc = tlk_as_socket(handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (data == nullptr || taken == nullptr || length < 0) return TLK_ERR_BAD_ARGUMENT;
    *taken = 0;
    if (!soc->connected || soc->broken) return TLK_ERR_CLOSED;
    if (length == 0) return TLK_OK;
    // Repeated after a wait with the same buffer and length, as OpenSSL
    // requires of a write it could not finish.
    int error = SSL_ERROR_NONE;
    const int n = tlk_socket_io(soc, [&](SSL* ssl) { return SSL_write(ssl, data, length); }, &error);
    if (n > 0) {
        *taken = n;
        return TLK_OK;
    }
    ERR_clear_error();
    if (tlk_socket_would_block(soc, error)) return TLK_ERR_WOULD_BLOCK;
    soc->broken = true;
    return TLK_ERR_IO;
}

int tlk_secure_soc_close(tlk_soc_handle* handle) {
    if (handle == nullptr) return TLK_ERR_BAD_ARGUMENT;
    TlkSocket* soc = tlk_as_socket(*handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (soc->connected && !soc->broken) {
        // One close notification; the peer's answer is not waited for.
        tlk_socket_io(soc, [](SSL* ssl) { return SSL_shutdown(ssl) >= 0 ? 1 : -1; });
        ERR_clear_error();
    }
    delete soc;
    *handle = nullptr;
    return TLK_OK;
}

int tlk_secure_soc_misc(tlk_soc_handle handle, int command) {
    TlkSocket* soc = tlk_as_socket(handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (command != TLK_RESET_SESSION) return TLK_ERR_BAD_ARGUMENT;
    if (!soc->env->server) return TLK_ERR_NOT_SUPPORTED;
    return tlk_server_renegotiate(soc);
}

int tlk_attribute_get_cert_info(tlk_soc_handle handle, int id, const tlk_cert_element** elements,
                                int* count) {
    TlkSocket* soc = tlk_as_socket(handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (elements == nullptr || count == nullptr) return TLK_ERR_BAD_ARGUMENT;
    *elements = nullptr;
    *count = 0;
    if (id != TLK_PARTNER_CERT_INFO) return TLK_ERR_UNKNOWN_ATTRIBUTE;
    if (!soc->connected) return TLK_ERR_BAD_STATE;
    X509* peer = SSL_get0_peer_certificate(soc->ssl);
    if (peer == nullptr) return TLK_ERR_NO_PEER_CERTIFICATE;
    std::vector<std::pair<int, std::string>> elements_;
    tlk_cert_elements(peer, elements_);
    soc->certTexts.clear();
    for (auto& [id, text] : elements_) soc->certTexts.push_back(std::move(text));
    soc->certInfo.clear();
    for (size_t i = 0; i < soc->certTexts.size(); ++i)
        soc->certInfo.push_back(
            {elements_[i].first, soc->certTexts[i].c_str(), static_cast<int>(soc->certTexts[i].size())});
    *elements = soc->certInfo.data();
    *count = static_cast<int>(soc->certInfo.size());
    return TLK_OK;
}

}  // extern "C"
