// TLS client connections: the handshake with cipher rules and the client
// certificate's classification (stepped by the worker pool without waiting
// while the connection gathers its first head, or done by setup()), record
// reads and writes, and the socket transport the toolkit calls back into
// (transfers that never wait, and the time-limited wait the toolkit makes
// outside OpenSSL).
#include "http/server/KxSslConnector.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "http/server/KxListener.h"
#include "http/server/KxSslInterface.h"
#include "http/server/KxSslListener.h"
#include "http/server/KxWorker.h"
#include "http/server/h_s_t.h"
#include "http/server/kx_request_head.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "ssl/ssl_qop_mgmt.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

bool snoop_above(int level) { return snoop_client_trace_h != nullptr && snoop_client_trace_h->level > level; }
bool suppressed() { return kxcfg.ssl_suppress_client_ssl_errors != 0; }

dvwtrace_component_t* trace() { return g_dvw_trace_components[KX_TRACE_HTTP]; }

// The connector whose socket the toolkit moves bytes on: the one its
// connection carries as user data (the pool steps handshakes outside any
// request), else the one the calling worker serves; or null.
KxSslConnector* current_connector(const char* userData) {
    if (userData != nullptr) {
        KxSslConnector* c = nullptr;
        std::memcpy(&c, userData, sizeof c);
        return c;
    }
    h_s_t* h = t_worker_handle;
    return h != nullptr ? dynamic_cast<KxSslConnector*>(h->connector) : nullptr;
}

// Runs a toolkit call with thread cancellation held off; false when the
// cancellation state could not be changed.
template <typename Call>
bool without_cancel(Call call) {
    int previous = 0;
    int rc = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0463E, rc);
        return false;
    }
    call();
    pthread_setcancelstate(previous, nullptr);
    pthread_testcancel();
    return true;
}

}  // namespace

KxSslConnector::~KxSslConnector() {
    if (connection_ == nullptr) return;
    // The close notification goes out if the socket has room for it now:
    // a close never waits for the client (the pool's timer closes too).
    setNoWait(true);
    tlk_secure_soc_close(&connection_);
}

void KxSslConnector::setNoWait(bool on) {
    if (connection_ == nullptr || noWait_ == on) return;
    if (tlk_attribute_set_numeric_value(connection_, TLK_IO_NO_WAIT, on ? 1 : 0) == 0) noWait_ = on;
}

KxSslListener* KxSslConnector::sslListener() const { return static_cast<KxSslListener*>(listener_); }

int KxSslConnector::sslCipherSetup(const char* name, int cipherBuffer, int protocolSwitch, int offValue) {
    const unsigned fips = kxcfg.ssl_fips_mode_processing != 0;
    const unsigned aes = sslListener()->aesSupport() == TLK_AES_SUPPORTED;
    char* list = ssl_qop_mgmt_get_cipher_specs(cipherBuffer, peer_.addr(), fips, aes);
    if (dvwtrace_component_t* t = trace())
        DVWTRACE(t, 9, "%s Ciphers = '%s' FIPS=%d AES=%d\n", name, list != nullptr ? list : "(NULL)",
                 static_cast<int>(fips), static_cast<int>(aes));
    if (list != nullptr && *list != '\0') {
        const int rc = tlk_attribute_set_buffer(connection_, cipherBuffer, list, 0);
        std::free(list);
        if (rc != 0) {
            if (dvwtrace_component_t* t = trace()) DVWTRACE(t, 9, "%s Cipher Set failed\n", name);
        }
        return rc;
    }
    std::free(list);
    if (dvwtrace_component_t* t = trace()) DVWTRACE(t, 9, "%s Cipher set empty, disabling SSLv2\n", name);
    return tlk_attribute_set_enum(connection_, protocolSwitch, offValue);
}

int KxSslConnector::openConnection(const char*& failedCall) {
    noClientCert_ = 0;
    noWait_ = false;
    failedCall = "tlk_secure_soc_open";
    int rc = tlk_secure_soc_open(sslListener()->environment(), &connection_);
    if (rc != 0) {
        if (!suppressed())
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, failedCall,
                       static_cast<unsigned>(rc), tlk_strerror(rc));
        return rc;
    }
    failedCall = "tlk_attribute_set_buffer(TLK_USER_DATA)";
    KxSslConnector* self = this;
    rc = tlk_attribute_set_buffer(connection_, TLK_USER_DATA, reinterpret_cast<const char*>(&self), sizeof self);
    if (rc != 0) return rc;
    failedCall = "tlk_attribute_set_numeric_value(TLK_FD)";
    rc = tlk_attribute_set_numeric_value(connection_, TLK_FD, socket_);
    if (rc != 0) return rc;

    if (kxcfg.ssl_qop_ssl_qop_mgmt) {
        const struct {
            const char* name;
            int buffer;
            int protocolSwitch;
            int off;
            int32_t skip;
        } versions[] = {
            {"SSLv2", TLK_V2_CIPHER_SPECS, TLK_PROTOCOL_SSLV2, TLK_PROTOCOL_SSLV2_OFF, kxcfg.ssl_disable_ssl_v2},
            {"SSLv3", TLK_V3_CIPHER_SPECS, TLK_PROTOCOL_SSLV3, TLK_PROTOCOL_SSLV3_OFF, kxcfg.ssl_disable_ssl_v3},
            {"TLSv1", TLK_TLSV1_CIPHER_SPECS, TLK_PROTOCOL_TLSV1, TLK_PROTOCOL_TLSV1_OFF, kxcfg.ssl_disable_tls_v1},
            {"TLSv11", TLK_TLSV11_CIPHER_SPECS, TLK_PROTOCOL_TLSV11, TLK_PROTOCOL_OFF, kxcfg.ssl_disable_tls_v11},
            {"TLSv12", TLK_TLSV12_CIPHER_SPECS, TLK_PROTOCOL_TLSV12, TLK_PROTOCOL_OFF, kxcfg.ssl_disable_tls_v12},
        };
        failedCall = "tlk_attribute_set_buffer";
        for (const auto& v : versions) {
            if (v.skip) continue;
            rc = sslCipherSetup(v.name, v.buffer, v.protocolSwitch, v.off);
            if (rc != 0) return rc;
        }
    }

    return 0;
}

int KxSslConnector::sslConnectionSetup(const char*& failedCall) {
    int rc = openConnection(failedCall);
    if (rc != 0) return rc;
    failedCall = "tlk_secure_soc_init";
    rc = tlk_secure_soc_init(connection_);
    if (rc != 0) return rc;
    return afterHandshake(failedCall);
}

int KxSslConnector::afterHandshake(const char*& failedCall) {
    int rc = 0;
    const auto* iface = static_cast<const KxSslInterface*>(listener_->interface());
    const int32_t mode = iface->clientCertMode();
    const char* kind = "SSK";
    if (mode != KX_CERT_NEVER) {
        failedCall = "tlk_attribute_get_cert_info(TLK_PARTNER_CERT_INFO)";
        const tlk_cert_element* elements = nullptr;
        int count = 0;
        rc = tlk_attribute_get_cert_info(connection_, TLK_PARTNER_CERT_INFO, &elements, &count);
        if (rc != 0 && rc != TLK_ERR_NO_PEER_CERTIFICATE) return rc;
        const bool presented = rc == 0 && count > 0;
        if (presented) kind = "x509";
        if (!presented && (mode == KX_CERT_REQUIRED || mode == KX_CERT_CRITICAL)) noClientCert_ = 1;
    }

    // Revocation checks whose outcome stayed open: 1 log, 2 reject.
    if (kxcfg.ocsp_action != 0 && std::string(kind) == "x509") {
        failedCall = "tlk_attribute_get_buffer(TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT)";
        const char* subject = nullptr;
        int length = 0;
        rc = tlk_attribute_get_buffer(connection_, TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT, &subject, &length);
        if (rc != 0) return rc;
        if (subject != nullptr && length > 0) {
            if (!suppressed()) KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS0165E, subject);
            if (kxcfg.ocsp_action == 2) {
                failedCall = "tlk_secure_soc_misc(TLK_RESET_SESSION)";
                // The renegotiation waits for the client's answer: parked,
                // also when the pool steps the handshake.
                const bool stepping = noWait_;
                setNoWait(false);
                rc = tlk_secure_soc_misc(connection_, TLK_RESET_SESSION);
                setNoWait(stepping);
                if (rc != 0) return rc;
                revocationRejected_ = 1;
            }
        }
    }

    const char* cipher = nullptr;
    const char* security = nullptr;
    int length = 0;
    failedCall = "tlk_attribute_get_buffer(TLK_CONNECT_CIPHER_SPEC)";
    rc = tlk_attribute_get_buffer(connection_, TLK_CONNECT_CIPHER_SPEC, &cipher, &length);
    if (rc != 0) return rc;
    const std::string cipherText = cipher != nullptr ? std::string(cipher, static_cast<size_t>(length)) : "";
    failedCall = "tlk_attribute_get_buffer(TLK_CONNECT_SEC_TYPE)";
    rc = tlk_attribute_get_buffer(connection_, TLK_CONNECT_PROTOCOL, &security, &length);
    if (rc != 0) return rc;
    const std::string securityText = security != nullptr ? std::string(security, static_cast<size_t>(length)) : "";
    description_ = ZUTF8String_7_0_0((std::string(kind) + ": " + securityText + ": " + cipherText).c_str());
    return 0;
}

void KxSslConnector::reportSetupFailure(int rc, const char* failedCall) {
    if (rc != TLK_ERR_NO_PEER_CERTIFICATE && rc != TLK_ERR_EOF && !suppressed()) {
        if (!kxcfg.ssl_extended_cert_error) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, failedCall,
                       static_cast<unsigned>(rc), tlk_strerror(rc));
        } else {
            int status = rc;
            int detailed = 0;
            if (std::string(failedCall) == "tlk_secure_soc_init" && connection_ != nullptr &&
                tlk_attribute_get_numeric_value(connection_, TLK_DETAILED_ERROR, &detailed) == 0 && detailed >= 2)
                status = detailed;
            std::string subject = "-";
            const tlk_cert_element* elements = nullptr;
            int count = 0;
            if (connection_ != nullptr &&
                tlk_attribute_get_cert_info(connection_, TLK_PARTNER_CERT_INFO, &elements, &count) == 0) {
                for (int i = 0; i < count; ++i)
                    if (elements[i].id == TLK_CERT_SUBJECT_DN) subject = elements[i].text;
            }
            const std::string detail = std::string(tlk_strerror(status)) + ";" + peer_.addrText() + ";" + subject;
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, failedCall,
                       static_cast<unsigned>(status), detail.c_str());
        }
    }
    if (connection_ != nullptr) {
        setNoWait(true);
        tlk_secure_soc_close(&connection_);
    }
    tls_ = Tls::Failed;
}

int32_t KxSslConnector::setup() {
    flags_ |= KX_CONN_FIRST_READ;
    startRequestClock();
    // A worker's reads and writes wait for the client (parked).
    setNoWait(false);
    wantsWrite_ = false;
    if (tls_ == Tls::Ready) return 0;
    if (tls_ != Tls::None) {
        // Failed, or begun in the pool's set and never done (which no
        // worker is given): nothing to serve.
        if (connection_ != nullptr) {
            setNoWait(true);
            tlk_secure_soc_close(&connection_);
        }
        tls_ = Tls::Failed;
        return -1;
    }
    const char* failedCall = "";
    const int rc = sslConnectionSetup(failedCall);
    if (rc == 0) {
        tls_ = Tls::Ready;
        return 0;
    }
    reportSetupFailure(rc, failedCall);
    return -1;
}

ssize_t KxSslConnector::fillHead(char* scratch, size_t window) {
    wantsWrite_ = false;
    if (tls_ == Tls::Failed) {
        errno = ECONNABORTED;
        return -1;
    }
    if (tls_ != Tls::Ready) {
        const char* failedCall = "tlk_secure_soc_init";
        if (tls_ == Tls::None) {
            // A client that has sent nothing costs no TLS state.
            char first = 0;
            ssize_t n;
            do n = recv(socket_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            // Gone without a word, or a failed socket: nothing to log.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) tls_ = Tls::Failed;
            if (n <= 0) return n;
            tls_ = Tls::Handshaking;
            const int rc = openConnection(failedCall);
            if (rc != 0) {
                reportSetupFailure(rc, failedCall);
                errno = ECONNABORTED;
                return -1;
            }
            failedCall = "tlk_secure_soc_init";
        }
        setNoWait(true);
        int rc = tlk_secure_soc_init(connection_);
        if (rc == TLK_ERR_WOULD_BLOCK) {
            int waiting = 0;
            wantsWrite_ = tlk_attribute_get_numeric_value(connection_, TLK_IO_WAITING, &waiting) == 0 &&
                          waiting == TLK_IO_WAIT_WRITE;
            errno = EAGAIN;
            return -1;
        }
        if (rc == 0) rc = afterHandshake(failedCall);
        if (rc != 0) {
            reportSetupFailure(rc, failedCall);
            // A client that left during its handshake ended its data.
            if (rc == TLK_ERR_EOF) return 0;
            errno = ECONNABORTED;
            return -1;
        }
        tls_ = Tls::Ready;
    }
    // The records that are there, decrypted, until the socket has no more
    // (so that the toolkit keeps none that no event would report while the
    // head is still on its way), the request is there (a worker serves it
    // now, and its reads take the rest), or the window is full.
    setNoWait(true);
    ssize_t total = 0;
    ssize_t n;
    while ((n = headBytes_.fill(readRecords, this, scratch, window)) > 0) {
        total += n;
        if (kx_request_ready(headBytes_.data(), headBytes_.size(), window)) break;
    }
    return total > 0 ? total : n;
}

ssize_t KxSslConnector::readRecords(void* self, char* into, size_t room) {
    auto* c = static_cast<KxSslConnector*>(self);
    int got = 0;
    const int length = room > 0x7fffffffUL ? 0x7fffffff : static_cast<int>(room);
    const int rc = tlk_secure_soc_read(c->connection_, into, length, &got);
    if (rc == 0) return got;
    if (rc == TLK_ERR_EOF) return 0;
    if (rc == TLK_ERR_WOULD_BLOCK) {
        int waiting = 0;
        c->wantsWrite_ = tlk_attribute_get_numeric_value(c->connection_, TLK_IO_WAITING, &waiting) == 0 &&
                         waiting == TLK_IO_WAIT_WRITE;
        errno = EAGAIN;
        return -1;
    }
    // Records that do not decrypt: as a failed read of a plain connection.
    errno = ECONNRESET;
    return -1;
}

bool KxSslConnector::requestBytesWaiting() const {
    return tls_ == Tls::Ready && (holdsUnread() || KxConnector::requestBytesWaiting());
}

bool KxSslConnector::holdsUnread() const {
    int pending = 0;
    return tls_ == Tls::Ready && connection_ != nullptr &&
           tlk_attribute_get_numeric_value(connection_, TLK_IO_PENDING, &pending) == 0 && pending == 1;
}

unsigned long KxSslConnector::read(h_s_t*, char* buffer, unsigned long size, unsigned long* got) {
    *got = 0;
    if (firstReadTimeout.sec == 0 && firstReadTimeout.usec == 0) return QNFWA1972E;
    if (!headBytes_.empty()) {
        // Decrypted already while the pool gathered the head.
        const size_t held = headBytes_.take(buffer, size);
        countReceived(static_cast<ssize_t>(held));
        flags_ &= ~KX_CONN_FIRST_READ;
        if (snoop_above(1)) dvw_snoop_real_recv(snoop_client_trace_h, socket_, buffer, static_cast<long>(held));
        *got = held;
        return 0;
    }
    if (connection_ == nullptr) return QNFWA1972E;
    int count = 0;
    int status = 0;
    const int length = size > 0x7fffffffUL ? 0x7fffffff : static_cast<int>(size);
    if (!without_cancel([&] { status = tlk_secure_soc_read(connection_, buffer, length, &count); }))
        return QNFWA1972E;
    if (status == 0) {
        if (count > 0 && snoop_above(1)) dvw_snoop_real_recv(snoop_client_trace_h, socket_, buffer, count);
        *got = static_cast<unsigned long>(count);
        return 0;
    }
    // The end of data is how every kept-alive client leaves (as a plain
    // connection's zero-byte read is). A browser mostly closes its socket
    // without the TLS closing alert, which the toolkit reports as an I/O
    // error: when the socket itself ended (the client closed it or reset
    // it, or stayed silent past its time-out) the client has left, which is
    // no error worth a log line. What the toolkit refused of the client's
    // records is told in the toolkit's words: its status is no system error.
    if (status == TLK_ERR_EOF || (flags_ & (KX_CONN_FAILED | KX_CONN_PEER_CLOSED)) != 0 || suppressed())
        return QNFWA1972E;
    KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, "tlk_secure_soc_read",
               static_cast<unsigned>(status), tlk_strerror(status));
    return QNFWA1972E;
}

unsigned long KxSslConnector::write(h_s_t* request, const char* data, unsigned long length,
                                    unsigned long* written) {
    return transfer(request, data, length, written, true);
}

unsigned long KxSslConnector::writeNow(h_s_t* request, const char* data, unsigned long length,
                                       unsigned long* written) {
    return transfer(request, data, length, written, false);
}

unsigned long KxSslConnector::transfer(h_s_t* request, const char* data, unsigned long length,
                                       unsigned long* written, bool wait) {
    *written = 0;
    if ((request->flags & H_FLAG_CLIENT_WRITE_FAILED) != 0) {
        *written = length;
        return QNFYT1200E;
    }
    if (length == 0) return 0;
    if (connection_ == nullptr) return QNFYT1200E;
    if (wait && snoop_above(1)) dvw_snoop_real_send(snoop_client_trace_h, socket_, data, static_cast<long>(length));
    int count = 0;
    int status = 0;
    // Without waiting, a record the socket has no room for stays with the
    // toolkit: it goes out when the same bytes are offered again.
    const bool stepping = noWait_;
    if (!wait) setNoWait(true);
    const bool called = without_cancel([&] {
        status = tlk_secure_soc_write(connection_, data, static_cast<int>(length), &count);
    });
    if (!wait) setNoWait(stepping);
    if (!called) return QNFYT1200E;
    if (status == TLK_ERR_WOULD_BLOCK && !wait) return 0;
    if (status == 0) {
        if (!wait && snoop_above(1)) dvw_snoop_real_send(snoop_client_trace_h, socket_, data, count);
        if (snoop_above(8)) dvw_snoop_real_note(snoop_client_trace_h, socket_, "Wrote %d bytes", count);
        *written = static_cast<unsigned long>(count);
        return 0;
    }
    if (snoop_above(8)) dvw_snoop_real_note(snoop_client_trace_h, socket_, "Writing to Socket Failed.");
    writeFailed(request, status, !suppressed());
    return QNFYT1200E;
}

int KxSslConnector::tlkResetSession() {
    if (connection_ == nullptr) return TLK_ERR_BAD_HANDLE;
    return tlk_secure_soc_misc(connection_, TLK_RESET_SESSION);
}

int KxSslConnector::getTlkSidValue(const char** value, int* length) {
    if (connection_ == nullptr) return TLK_ERR_BAD_HANDLE;
    return tlk_attribute_get_buffer(connection_, TLK_SESSION_ID, value, length);
}

int KxSslConnector::getTlkPartnerCertInfo(const tlk_cert_element** elements, int* count) {
    if (connection_ == nullptr) return TLK_ERR_BAD_HANDLE;
    return tlk_attribute_get_cert_info(connection_, TLK_PARTNER_CERT_INFO, elements, count);
}

namespace {

bool zero(const timeval& t) { return t.tv_sec == 0 && t.tv_usec == 0; }
long long millisOf(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000; }

}  // namespace

timeval KxSslConnector::readLimit() const {
    const bool first = (flags_ & KX_CONN_FIRST_READ) != 0;
    const kx_timeout_t& t = first ? firstReadTimeout : readWriteTimeout;
    timeval limit{static_cast<time_t>(t.sec), static_cast<suseconds_t>(t.usec)};
    // In a body the client must keep up the minimum rate (the handshake and
    // the head are not counted: their records are not the request's bytes).
    limitByBodyRate(&limit, false);
    return limit;
}

int KxSslConnector::readDone(ssize_t n, bool timedOut) {
    const bool first = (flags_ & KX_CONN_FIRST_READ) != 0;
    if (timedOut || n < 0) flags_ |= first ? KX_CONN_FAILED : (KX_CONN_FAILED | KX_CONN_RESET);
    if (n == 0 && !timedOut) flags_ |= KX_CONN_PEER_CLOSED;
    countReceived(n);
    flags_ &= ~KX_CONN_FIRST_READ;
    return static_cast<int>(n);
}

int KxSslConnector::transportRead(void* buffer, int size) {
    // A worker reads the socket itself now (a body, the next head): every
    // segment the client sends while it does would wake an idle worker
    // through the pool's set for nothing.
    if (!noWait_ && pollEdge) leavePollSet();
    // A limit of nothing fails at once, as the timed read does.
    if (zero(readLimit())) {
        errno = ECONNRESET;
        return readDone(-1, false);
    }
    ssize_t n;
    do n = recv(socket_, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    return readDone(n, false);
}

int KxSslConnector::transportWrite(const void* data, int size) {
    if ((flags_ & KX_CONN_FAILED) != 0) {
        errno = ECONNRESET;
        return 0;
    }
    if (zero(timeval{static_cast<time_t>(readWriteTimeout.sec), static_cast<suseconds_t>(readWriteTimeout.usec)})) {
        flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
        errno = ECONNRESET;
        return -1;
    }
    ssize_t n;
    do n = send(socket_, data, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
    if (n <= 0) flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
    return static_cast<int>(n);
}

int KxSslConnector::transportWait(int direction, int waitedMs) {
    const bool reading = direction == TLK_IO_WAIT_READ;
    const timeval limit = reading ? readLimit()
                                  : timeval{static_cast<time_t>(readWriteTimeout.sec),
                                            static_cast<suseconds_t>(readWriteTimeout.usec)};
    // What is left of the transfer's time-out; a time-out that has run out
    // ends the transfer as the timed read or write did.
    const long long left = millisOf(limit) - waitedMs;
    int timedOut = 1;
    int ready = 0;
    if (left > 0) {
        const timeval rest{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
        ready = kvw_timed_wait(socket_, reading ? 0 : 1, &rest, &timedOut);
        if (ready == 1) return 1;
    } else {
        errno = ECONNRESET;
    }
    if (reading) return readDone(ready < 0 ? -1 : 0, timedOut != 0);
    flags_ |= KX_CONN_FAILED | KX_CONN_RESET;
    return ready < 0 ? -1 : 0;
}

extern "C" int kv_ssl_read(int, void* buffer, int size, char* userData) {
    KxSslConnector* c = current_connector(userData);
    if (c == nullptr) {
        errno = ENOTCONN;
        return -1;
    }
    return c->transportRead(buffer, size);
}

extern "C" int kv_ssl_write(int, void* data, int size, char* userData) {
    KxSslConnector* c = current_connector(userData);
    if (c == nullptr) {
        errno = ENOTCONN;
        return -1;
    }
    return c->transportWrite(data, size);
}

extern "C" int kv_ssl_wait(int, int direction, int waitedMs, char* userData) {
    KxSslConnector* c = current_connector(userData);
    if (c == nullptr) {
        errno = ENOTCONN;
        return -1;
    }
    return c->transportWait(direction, waitedMs);
}

extern "C" int kv_set_socket_options(int socket, int command) {
    KxListener::sockSetNagle(nullptr, socket, command == TLK_SOCOPT_NAGLE ? nagleOn : nagleOff);
    return 0;
}
