// Secure sockets: one OpenSSL connection whose bytes all pass through a BIO
// of our own, which calls the registered I/O callbacks (or plain recv/send
// when none are registered).
#include <errno.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "tlk_internal.h"

namespace {

// On a request's coroutine a socket with nothing to give (or no room) parks
// the coroutine on its serving loop instead of blocking the thread.
bool parkedOn(int fd, uint32_t events) {
    if (!kv::fiber::on_fiber() || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    return kv::fiber::wait_fd(fd, events, -1) == kv::fiber::Woke::Ready;
}

int plainRead(int fd, void* buffer, int length, char*) {
    const int flags = kv::fiber::on_fiber() ? MSG_DONTWAIT : 0;
    ssize_t n;
    do n = recv(fd, buffer, static_cast<size_t>(length), flags);
    while (n < 0 && (errno == EINTR || parkedOn(fd, EPOLLIN)));
    return static_cast<int>(n);
}

int plainWrite(int fd, void* buffer, int length, char*) {
    const int flags = MSG_NOSIGNAL | (kv::fiber::on_fiber() ? MSG_DONTWAIT : 0);
    ssize_t n;
    // A peer that went away gives EPIPE, never a signal.
    do n = send(fd, buffer, static_cast<size_t>(length), flags);
    while (n < 0 && (errno == EINTR || parkedOn(fd, EPOLLOUT)));
    return static_cast<int>(n);
}

// Requests' coroutines take turns on a serving thread, each inside its own
// toolkit calls (parked in the callbacks above or ours). The thread's
// OpenSSL error queue travels with the coroutine: what a call queued before
// it parked is there again when it goes on, and no other request's errors
// are there meanwhile. Each call clears the queue before it starts and
// reads it right after, so across a park the queue is only ever the parked
// call's own.
struct QueuedError {
    unsigned long code;
    const char* file;  // OpenSSL's own static texts
    int line;
    const char* func;
    std::string data;
    bool hasData;
};
using ErrorQueue = std::vector<QueuedError>;

ErrorQueue* takeErrors() {
    if (ERR_peek_error() == 0) return nullptr;
    auto* queue = new ErrorQueue();
    const char* file = nullptr;
    const char* func = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    while (unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags)) {
        const bool text = (flags & ERR_TXT_STRING) != 0 && data != nullptr;
        queue->push_back({code, file, line, func, text ? std::string(data) : std::string(), text});
    }
    return queue;
}

void putErrors(const ErrorQueue& queue) {
    for (const QueuedError& e : queue) {
        ERR_new();
        ERR_set_debug(e.file, e.line, e.func);
        if (e.hasData) ERR_set_error(ERR_GET_LIB(e.code), ERR_GET_REASON(e.code), "%s", e.data.c_str());
        else ERR_set_error(ERR_GET_LIB(e.code), ERR_GET_REASON(e.code), nullptr);
    }
}

void swapErrors(void** slot) {
    ErrorQueue* thread = takeErrors();
    if (auto* kept = static_cast<ErrorQueue*>(*slot)) {
        putErrors(*kept);
        delete kept;
    }
    *slot = thread;
}
void freeErrors(void* queue) { delete static_cast<ErrorQueue*>(queue); }
kv::fiber::TravelsWith g_errorQueue{swapErrors, freeErrors};

int bioRead(BIO* bio, char* buffer, int length) {
    auto* soc = static_cast<TlkSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (soc == nullptr || length <= 0) return 0;
    tlk_io_read_fn read = soc->hasCallbacks ? soc->callbacks.read : plainRead;
    char* user = soc->userData.empty() ? nullptr : soc->userData.data();
    return read(soc->fd, buffer, length, user);
}

int bioWrite(BIO* bio, const char* data, int length) {
    auto* soc = static_cast<TlkSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (soc == nullptr) return -1;
    if (length <= 0) return 0;
    tlk_io_write_fn write = soc->hasCallbacks ? soc->callbacks.write : plainWrite;
    char* user = soc->userData.empty() ? nullptr : soc->userData.data();
    return write(soc->fd, const_cast<char*>(data), length, user);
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
    const int done = soc->env->server ? SSL_accept(soc->ssl) : SSL_connect(soc->ssl);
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
    const int error = SSL_get_error(soc->ssl, done);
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
    ERR_clear_error();
    const int n = SSL_read(soc->ssl, buffer, length);
    if (n > 0) {
        *got = n;
        return TLK_OK;
    }
    const int error = SSL_get_error(soc->ssl, n);
    ERR_clear_error();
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
    ERR_clear_error();
    const int n = SSL_write(soc->ssl, data, length);
    if (n > 0) {
        *taken = n;
        return TLK_OK;
    }
    ERR_clear_error();
    soc->broken = true;
    return TLK_ERR_IO;
}

int tlk_secure_soc_close(tlk_soc_handle* handle) {
    if (handle == nullptr) return TLK_ERR_BAD_ARGUMENT;
    TlkSocket* soc = tlk_as_socket(*handle);
    if (soc == nullptr) return TLK_ERR_BAD_HANDLE;
    if (soc->connected && !soc->broken) {
        // One close notification; the peer's answer is not waited for.
        SSL_shutdown(soc->ssl);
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
