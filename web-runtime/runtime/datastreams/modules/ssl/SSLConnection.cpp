/*
 * Carries byte streams over TLS through the tlk toolkit. initSSL stores process-wide settings that
 * connections read later, so it has to run before they open. Opening a connection takes a TCP
 * socket, sets attributes on a toolkit handle, runs the handshake, checks the server and only then
 * stores the handle in the object. Reads and writes go through the toolkit, which calls back into
 * the kvw_ssl_simple functions for socket transfers and waits. A wait that times out marks the
 * connection, and from then on reads and writes are refused.
 */
#include "dvweb/SSLConnection.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/KVWSocketUtil.h"
#include "dvweb/runtime_msg.h"
#include "runtime/kvweb_cfgif.h"
#include "ssl_toolkit_log.h"
#include "webcore/DVWTLKAttr.h"
#include "tlk/tlk.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_net.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

kv_trace_component_public* SSLConnection::snoop_ = nullptr;
// Set by initSSL. When true, a timed-out wait returns 0 and leaves the connection unmarked, and
// openConnection on a ready socket installs no I/O callbacks at all.
bool SSLConnection::pre610CompatMode_ = false;

namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// static objects of other files are set up. Nothing here locks it: initSSL and shutdownSSL write
// it while open connections read it by reference.
SSLSettings& classSettings() {
    static SSLSettings settings;
    return settings;
}

bool noting(kv_trace_component_public* trace) { return trace != nullptr && trace->level > 8; }
// Data dumps start at a lower level than notes: at level 5 the bytes of reads and writes are
// dumped but no notes appear, at level 9 both do.
bool dumping(kv_trace_component_public* trace) { return trace != nullptr && trace->level > 1; }

// The secure socket's user data: the owning server's time-out in seconds
// (0: none) and the connection, which a time-out marks. The toolkit hands
// it to every callback, so no thread-wide pointer has to name the
// connection while its request waits.
struct CallbackData {
    // Has to stay the first member, because timeoutOf copies just the leading four bytes of the
    // user data.
    int32_t seconds;
    SSLConnection* connection;
};

int32_t timeoutOf(const char* userData) {
    int32_t seconds = 0;
    // Copied rather than cast, as a char pointer promises no alignment for an int32_t. Missing
    // user data gives 0, which means no time-out.
    if (userData != nullptr) std::memcpy(&seconds, userData, sizeof seconds);
    return seconds;
}

SSLConnection* connectionOf(const char* userData) {
    CallbackData data{0, nullptr};
    if (userData != nullptr) std::memcpy(&data, userData, sizeof data);
    return data.connection;
}

// The transfers never wait: the toolkit waits outside OpenSSL between them.
template <typename Transfer>
int transferOnce(Transfer transfer) {
    // Only an interrupted call is repeated. When nothing can be moved at once the result is -1
    // with errno left as the system call set it. The cast to int loses nothing, since the
    // callbacks pass a length that was an int.
    ssize_t n;
    do n = transfer();
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

}  // namespace

extern "C" int kvw_ssl_simple_timed_read(int fd, void* buffer, int length, char*) {
    // MSG_DONTWAIT makes this one call non-blocking even when the descriptor itself is in blocking
    // mode.
    return transferOnce([&] { return recv(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT); });
}

extern "C" int kvw_ssl_simple_timed_write(int fd, void* buffer, int length, char*) {
    // Without MSG_NOSIGNAL, a send to a peer that has gone would raise SIGPIPE, which ends the
    // process by default; with it the call fails with EPIPE.
    return transferOnce(
        [&] { return send(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL); });
}

// Both directions share the time-out handling: a timed-out wait marks the
// connection so that it answers the time-out from then on.
extern "C" int kvw_ssl_simple_wait(int fd, int direction, int waitedMs, char* userData) {
    const bool reading = direction == TLK_IO_WAIT_READ;
    const int32_t seconds = timeoutOf(userData);
    // Starts as timed out, so that a budget already used up skips the wait below and still reaches
    // the time-out handling.
    int timedOut = 1;
    int ready = 0;
    // The time left of the whole budget, in milliseconds. With 30 seconds and 12500 ms already
    // waited, 17500 remain, giving a timeval of 17 s and 500000 us; after 30000 ms nothing remains
    // and no wait is made. Without a time-out the 1 merely gets past the test, and the wait is
    // given a null limit. The product is computed as long long so that a large number of seconds
    // cannot overflow an int.
    const long long left = seconds == 0 ? 1 : static_cast<long long>(seconds) * 1000 - waitedMs;
    if (left > 0) {
        const struct timeval rest {static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
        ready = kvw_timed_wait(fd, reading ? 0 : 1, seconds == 0 ? nullptr : &rest, &timedOut);
        if (ready == 1) return 1;
    }
    // A wait that ended neither ready nor by time-out hands its own result back and leaves the
    // connection unmarked.
    if (!timedOut) return ready;
    // What a timed read or write gives on a time-out: nothing moved.
    if (SSLConnection::pre610CompatMode_) return 0;
    SSLConnection* connection = connectionOf(userData);
    if (connection == nullptr) {
        if (noting(SSLConnection::snoop_))
            dvw_snoop_real_note(SSLConnection::snoop_, -1,
                                reading ? "kvw_ssl_simple_timed_read: sslConnection NULL"
                                        : "kvw_ssl_simple_timed_write: sslConnection NULL");
        return -1;
    }
    if (reading)
        connection->markReadTimedOut();
    else
        connection->markWriteTimedOut();
    // The toolkit sees an ordinary failed wait. That a time-out caused it is known only from the
    // mark, which doRead and doWrite look at once the toolkit call has returned.
    errno = ECONNRESET;
    return -1;
}

namespace {

extern "C" int kvw_ssl_set_socket_options(int fd, int option) {
    // Any option other than TLK_SOCOPT_NAGLE turns Nagle's algorithm off.
    KVWSocketUtil::setNagle(fd, option == TLK_SOCOPT_NAGLE ? nagleOn : nagleOff);
    return 0;
}

// Runs a toolkit read or write with cancellation held off, so a cancelled
// thread never leaves the secure socket half-way through a record.
class CancelHold {
  public:
    // Keeps the earlier cancel state, so a caller that had already disabled cancellation still has
    // it disabled afterwards. Callers have to test ok() before they touch the secure socket.
    CancelHold() { ok_ = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_) == 0; }
    ~CancelHold() {
        if (ok_) pthread_setcancelstate(previous_, nullptr);
    }
    bool ok() const { return ok_; }

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
    bool ok_ = false;
};

void closeSocket(int socket) {
    if (noting(SSLConnection::snoop_)) dvw_snoop_real_note(SSLConnection::snoop_, socket, "Closing socket.");
    // shutdown ends the connection itself, even if another descriptor still refers to the same
    // socket; close alone would only give up this one.
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

}  // namespace

namespace dvwssl {

void logToolkitFailure(const char* call, int code, const char* text) {
    // Without a text from the caller, the toolkit's own wording for the code is logged.
    KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, call, code,
               text != nullptr ? text : tlk_strerror(code));
}

}  // namespace dvwssl

namespace {

// Belongs to initSSL and shutdownSSL, which release it through DVWTLKAttr_shutdown.
// extraAttributes() lends the bare pointer, so it must not be kept across either call.
DVWTLKAttr* g_extraAttributes = nullptr;

// The attributes initSSL sets itself: extra attributes may not name them.
const int32_t kJunctionAttributes[] = {201, 202, 204, 304, 305, 301, 302, 403, 439, 404, 407, 437,
                                       438, 209, 303, 210, 211, 309, 308, 409, 408, 213, 214, 215,
                                       417, 416, 426, 221, 428, 427, 222, 313, 223, 312, 435, 315, -1};

}  // namespace

DVWTLKAttr* dvwssl::extraAttributes() { return g_extraAttributes; }

const SSLSettings& SSLConnection::settings() { return classSettings(); }

// Installs the settings first and tests them last. If the extra attributes cannot be loaded it
// returns early, with the new settings and time-out already in force and no probe made.
unsigned long SSLConnection::initSSL(SSLSettings& settings, bool compatibility, const char* configFile) {
    pre610CompatMode_ = compatibility;
    classSettings() = settings;
    SSLConnectionState::ioTimeout_ = settings.ioTimeout;
    SSLConnectionState::crypto_system_ = settings.baseCryptoLibrary;
    SSLConnectionState::enable_dup_ssl_dn_msgs = settings.enableMissingServerDnWarning != 0;
    // The list of an earlier call is released before a new one is loaded, so initSSL can be called
    // again.
    DVWTLKAttr_shutdown(&g_extraAttributes);
    if (configFile != nullptr) {
        const kvw_config_interface_data_t where{kvweb_get_config_interface(), configFile, "ssl",
                                                "jct-tlk-attr-name", nullptr};
        const unsigned long status = DVWTLKAttr_initialize(&where, kJunctionAttributes, &g_extraAttributes);
        if (status != 0) return status;
    }
    if (noting(snoop_)) {
        // Only the length of the database password is shown, and neither the
        // LDAP nor the token password.
        const SSLSettings& s = classSettings();
        dvw_snoop_real_note(
            snoop_, -1,
            "Junction TLS settings: key database '%s', password ***%d***, stash file '%s', "
            "SSLv2/SSLv3/I/O time-outs %d/%d/%d, CRL LDAP server '%s':%d user '%s', "
            "PKCS#11 driver '%s' token '%s', disabled SSLv2 %d SSLv2-hello %d SSLv3 %d TLSv1 %d "
            "TLSv1.1 %d TLSv1.2 %d, crypto library %d, OCSP %d '%s', undetermined revocation %d",
            s.keyFile.c_str(), static_cast<int>(s.keyFilePassword.size()), s.stashFile.c_str(),
            s.sslv2Timeout, s.sslv3Timeout, s.ioTimeout, s.crlLdapServer.c_str(), s.crlLdapServerPort,
            s.crlLdapUser.c_str(), s.pkcs11DriverPath.c_str(), s.pkcs11TokenLabel.c_str(), s.disableSSLv2,
            s.disableSSLv2Hello, s.disableSSLv3, s.disableTLSv1, s.disableTLSv11, s.disableTLSv12,
            s.baseCryptoLibrary, s.ocspEnable, s.ocspUrl.c_str(), s.undeterminedRevocationAction);
    }
    // A throw-away state shows at start-up whether the settings just stored can produce a usable
    // state, instead of leaving that to the first connection. It has to come after the assignments
    // above, and its status is the result of initSSL.
    SSLConnectionState probe;
    return probe.creationStatus();
}

void SSLConnection::shutdownSSL() {
    SSLSettings& s = classSettings();
    s = SSLSettings();
    // Has to follow the reset above, which would otherwise put the default values back over these
    // zeros.
    s.disableSSLv2 = s.disableSSLv2Hello = s.disableSSLv3 = 0;
    s.enableMissingServerDnWarning = 0;
    SSLConnectionState::ioTimeout_ = 0;
    SSLConnectionState::crypto_system_ = SSLSettings::kCryptoLibraryUnset;
    DVWTLKAttr_shutdown(&g_extraAttributes);
}

// Looks the label up through a temporary connection state, so it answers for the key database of
// the current settings. A null label, a state that could not be created and a failed lookup all
// give false.
bool SSLConnection::verifyKeyLabel(const char* label) {
    if (label == nullptr) return false;
    SSLConnectionState state;
    if (state.creationStatus() != 0) {
        if (noting(snoop_)) dvw_snoop_real_note(snoop_, -1, "Unable to create temporary connection state.");
        return false;
    }
    return tlk_get_cert_by_label(state.environment(), label, nullptr, nullptr) == TLK_OK;
}

SSLConnection::SSLConnection() = default;

// Takes over a secure socket that is already open: closeStream, and so the destructor, closes both
// the handle and the descriptor.
SSLConnection::SSLConnection(tlk_object_s* secureSocket, int socket)
    : secureSocket_(secureSocket), socket_(socket) {}

SSLConnection::~SSLConnection() {
    closeStream();
}

unsigned long SSLConnection::openConnection(SSLConnectionState* state, const char* localAddress,
                                            const struct sockaddr* addr, socklen_t length,
                                            const char* serverName, const char* serverDN,
                                            const char* keyLabel, bool useKeyLabel,
                                            char** serverDNOut) {
    int fd = -1;
    // An empty local address counts as none given.
    const char* local = localAddress != nullptr && *localAddress != '\0' ? localAddress : nullptr;
    // The state's time-out (the back-end server's) bounds the connect too.
    unsigned long status =
        KVWSocketUtil::connect(snoop_, local, addr, length, &fd, state != nullptr ? state->ioTimeout() : 0);
    if (status != 0) return status;
    // The false installs the I/O callbacks even in compatibility mode, unlike the overload that is
    // given a socket.
    return openConnectionCommon(state, fd, serverName, serverDN, keyLabel, useKeyLabel, false,
                                serverDNOut);
}

// Takes ownership of the socket at once: it is closed when the open fails too, so the caller must
// not close it again.
unsigned long SSLConnection::openConnection(SSLConnectionState* state, int socket,
                                            const char* serverName, const char* serverDN,
                                            const char* keyLabel, bool useKeyLabel,
                                            char** serverDNOut) {
    return openConnectionCommon(state, socket, serverName, serverDN, keyLabel, useKeyLabel,
                                pre610CompatMode_, serverDNOut);
}

// Each failure path closes the socket, and the toolkit handle if there is one. The order matters:
// attributes are set before tlk_secure_soc_init, and the revocation and DN checks come before the
// session is saved and the members are set.
unsigned long SSLConnection::openConnectionCommon(SSLConnectionState* state, int socket,
                                                  const char* serverName, const char* serverDN,
                                                  const char* keyLabel, bool useKeyLabel,
                                                  bool skipCallbacks, char** serverDNOut) {
    const char* name = serverName != nullptr ? serverName : "";
    if (state == nullptr || state->creationStatus() != 0) {
        if (noting(snoop_)) dvw_snoop_real_note(snoop_, socket, "Connection state is not ok.");
        closeSocket(socket);
        return state == nullptr ? QNFYT1217W : state->creationStatus();
    }
    tlk_handle soc = nullptr;
    // Closes the handle ahead of the socket, so the toolkit never holds a descriptor that is
    // already closed and may have been reused by another thread.
    auto fail = [&](unsigned long status) {
        if (soc != nullptr) tlk_secure_soc_close(&soc);
        closeSocket(socket);
        return status;
    };
    int code = tlk_secure_soc_open(state->environment(), &soc);
    if (code != TLK_OK) {
        // Keeps fail from closing a handle that was never opened.
        soc = nullptr;
        dvwssl::logToolkitFailure("tlk_secure_soc_open", code);
        return fail(QNFYT1217W);
    }
    if (!skipCallbacks) {
        tlk_io_callbacks table{kvw_ssl_simple_timed_read, kvw_ssl_simple_timed_write, nullptr,
                               classSettings().negDelayFixDisabled ? nullptr : kvw_ssl_set_socket_options,
                               kvw_ssl_simple_wait, nullptr};
        code = tlk_attribute_set_callback(soc, TLK_IO_CALLBACK, &table);
        if (code != TLK_OK) {
            dvwssl::logToolkitFailure("tlk_attribute_set_callback (TLK_IO_CALLBACK)", code);
            return fail(QNFYT1217W);
        }
        // Holds the address of this object, so the connection must stay where it is for as long as
        // the secure socket is open. The time-out is copied here; a later change in the state does
        // not reach this connection.
        const CallbackData data{state->ioTimeout(), this};
        code = tlk_attribute_set_buffer(soc, TLK_USER_DATA, reinterpret_cast<const char*>(&data), sizeof data);
        if (code != TLK_OK) {
            dvwssl::logToolkitFailure("tlk_attribute_set_buffer (TLK_USER_DATA)", code);
            return fail(QNFYT1217W);
        }
    }
    if (useKeyLabel && keyLabel != nullptr && *keyLabel != '\0') {
        code = tlk_attribute_set_buffer(soc, TLK_KEYRING_LABEL, keyLabel, 0);
        if (code != TLK_OK) {
            dvwssl::logToolkitFailure("tlk_attribute_set_buffer (TLK_KEYRING_LABEL)", code);
            return fail(QNFYT1217W);
        }
    }
    code = tlk_attribute_set_numeric_value(soc, TLK_FD, socket);
    if (code != TLK_OK) {
        dvwssl::logToolkitFailure("tlk_attribute_set_numeric_value (TLK_FD)", code);
        return fail(QNFYT1217W);
    }
    std::string saved;
    // Offers the session kept from an earlier connection of the same state, which has to be in
    // place before the handshake starts.
    if (state->savedSession(&saved)) {
        code = tlk_attribute_set_buffer(soc, TLK_SESSION_VALUE, saved.data(), static_cast<int>(saved.size()));
        if (code != TLK_OK) {
            dvwssl::logToolkitFailure("tlk_attribute_set_buffer (TLK_SESSION_VALUE)", code);
            return fail(QNFYT1217W);
        }
    }

    code = tlk_secure_soc_init(soc);
    if (code != TLK_OK) {
        dvwssl::logToolkitFailure("tlk_secure_soc_init", code);
        // A bad certificate gets its own status only when the callbacks were installed; otherwise
        // it is reported like any other failed handshake.
        return fail(code == TLK_ERR_BAD_CERTIFICATE && !skipCallbacks ? QNFYT1216E : QNFYT1217W);
    }

    const SSLSettings& s = classSettings();
    // Asked only if revocation checking is configured: OCSP enabled with an action above 0, an
    // OCSP URL, or a CRL LDAP server.
    if ((s.undeterminedRevocationAction > 0 && s.ocspEnable) || !s.ocspUrl.empty() ||
        !s.crlLdapServer.empty()) {
        const char* subject = nullptr;
        int subjectLength = 0;
        code = tlk_attribute_get_buffer(soc, TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT, &subject, &subjectLength);
        if (code != TLK_OK) {
            dvwssl::logToolkitFailure("tlk_attribute_get_buffer (TLK_UNKNOWNREVOCATIONSTATUS_SUBJECT)", code);
            return fail(QNFYT1217W);
        }
        // A non-empty subject means that a certificate's revocation status stayed unknown. That is
        // logged whatever the action is, but only action 2 refuses the connection; with 0 or 1 the
        // open goes on.
        if (subjectLength > 0) {
            const std::string issuer(subject, static_cast<size_t>(subjectLength));
            KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS0166E, name, issuer.c_str());
            if (s.undeterminedRevocationAction == 2) {
                // Later connections must not start from the session of a state whose server has
                // just been refused.
                state->dropSavedSession();
                return fail(QNFYT1216E);
            }
        }
    }

    if (noting(snoop_)) {
        const char* protocol = nullptr;
        const char* cipher = nullptr;
        const char* sessionId = nullptr;
        int n = 0;
        tlk_attribute_get_buffer(soc, TLK_CONNECT_PROTOCOL, &protocol, &n);
        tlk_attribute_get_buffer(soc, TLK_CONNECT_CIPHER_SPEC, &cipher, &n);
        dvw_snoop_real_note(snoop_, socket, "Connected with SSL: %s, cipher spec: %s.\n",
                            protocol != nullptr ? protocol : "", cipher != nullptr ? cipher : "");
        if (tlk_attribute_get_buffer(soc, TLK_SESSION_ID, &sessionId, &n) == TLK_OK && n > 0) {
            int first = 0;
            tlk_attribute_get_enum(soc, TLK_SESSION_ID_FIRST_USE, &first);
            static const char digits[] = "0123456789abcdef";
            std::string hex;
            for (int i = 0; i < n; ++i) {
                // Through unsigned char, as a plain char may be negative and would then index
                // before the digits. The byte 0xA7 gives 10 and 7, written as "a7".
                const auto byte = static_cast<unsigned char>(sessionId[i]);
                hex += digits[byte >> 4];
                hex += digits[byte & 0xF];
            }
            dvw_snoop_real_note(snoop_, socket, "TLK Session ID value: %s.\n", hex.c_str());
            dvw_snoop_real_note(snoop_, socket, "This %s the first occurrence of this TLK Session ID.\n",
                                first == TLK_SESSION_ID_FIRST ? "IS" : "IS NOT");
        } else {
            dvw_snoop_real_note(snoop_, socket, "No Session ID.\n");
        }
    }

    // The server's certificate subject is checked whenever a DN is
    // configured, whether or not a client certificate is presented: a DN
    // given for a server must never be silently ignored.
    if (serverDN != nullptr && *serverDN != '\0') {
        const tlk_cert_element* elements = nullptr;
        int count = 0;
        code = tlk_attribute_get_cert_info(soc, TLK_PARTNER_CERT_INFO, &elements, &count);
        if (code != TLK_OK) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_error, QNFYT1213E, name);
            return fail(QNFYT1213E);
        }
        const char* subject = nullptr;
        // If several elements carry a subject DN, the last one counts.
        for (int i = 0; i < count; ++i)
            if (elements[i].id == TLK_CERT_SUBJECT_DN) subject = elements[i].text;
        if (subject == nullptr) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_error, QNFYT1214E, name);
            return fail(QNFYT1214E);
        }
        // An exact comparison of the text: "CN=a,O=b" and "CN=a, O=b" differ, so the configured DN
        // has to be spelled as the toolkit prints it.
        const bool equal = std::strcmp(subject, serverDN) == 0;
        // Handed out before the result is judged, so the caller can show the actual subject after
        // a mismatch. The caller has to free the copy. Without a configured DN, or after an
        // earlier failure, *serverDNOut is left untouched.
        if (serverDNOut != nullptr) *serverDNOut = strdup(subject);
        if (!equal) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_error, QNFYT1215E, name);
            return fail(QNFYT1218E);
        }
    } else if (keyLabel != nullptr && *keyLabel != '\0' && SSLConnectionState::enable_dup_ssl_dn_msgs) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1212W, name);
    }

    // Reached only after the checks above, so the session of a server that failed them is never
    // kept.
    if (!state->hasSavedSession()) {
        const char* value = nullptr;
        int n = 0;
        code = tlk_attribute_get_buffer(soc, TLK_SESSION_VALUE, &value, &n);
        if (code != TLK_OK || n != static_cast<int>(SSLConnectionState::kSessionValueSize)) {
            // A value of the wrong length comes with TLK_OK, so it is logged as TLK_ERR_NOT_SET
            // instead.
            dvwssl::logToolkitFailure("tlk_attribute_get_buffer", code == TLK_OK ? TLK_ERR_NOT_SET : code);
            return fail(QNFYT1217W);
        }
        // Another connection using the same state may have saved a session since the test above,
        // hence a save that applies only if there is none.
        state->saveSessionIfNone(std::string(value, static_cast<size_t>(n)));
    }

    if (secureSocket_ != nullptr) tlk_secure_soc_close(&secureSocket_);
    // The handle and the descriptor are stored only here, once nothing can fail any more.
    secureSocket_ = soc;
    socket_ = socket;
    // A mark left by an earlier stream or a failed attempt would make doRead and doWrite refuse
    // the new stream at once.
    readTimedOut_ = false;
    writeTimedOut_ = false;
    return 0;
}

unsigned long SSLConnection::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    // After a time-out in either direction the TLS stream is out of step.
    if (readTimedOut_ || writeTimedOut_) return QNFYT1059E;
    if (secureSocket_ == nullptr) return QNFYT1201E;
    // The toolkit counts in int. A request for 3 GB is cut to 2147483647 bytes, and *got tells the
    // caller how much really came.
    const int want = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    int n = 0;
    int code;
    {
        // The inner block ends the hold before pthread_testcancel below; inside it a cancellation
        // request would stay pending.
        CancelHold hold;
        if (!hold.ok()) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0463E, errno);
            return QNFYT1201E;
        }
        code = tlk_secure_soc_read(secureSocket_, buffer, want, &n);
    }
    // Acts on a cancellation that arrived during the read, now that the toolkit has finished its
    // call.
    pthread_testcancel();
    // The end of the stream is a success with *got at 0, not an error.
    if (code == TLK_ERR_EOF) return 0;
    // The mark can only have been set during this read, as it was tested on entry, so it separates
    // a time-out from other failures.
    if (code != TLK_OK) return readTimedOut_ ? QNFYT1059E : QNFYT1201E;
    *got = static_cast<size_t>(n);
    if (dumping(snoop_) && n > 0) dvw_snoop_real_recv(snoop_, socket_, buffer, n);
    return 0;
}

unsigned long SSLConnection::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    // Lending out an internal buffer is not offered here; callers have to use the form that fills
    // their own.
    return QNFWM0429E;
}

unsigned long SSLConnection::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (readTimedOut_ || writeTimedOut_) return QNFYT1059E;
    // An empty write succeeds even on a connection that is not open, but not after a time-out,
    // which is tested first.
    if (length == 0) return 0;
    if (secureSocket_ == nullptr) return QNFYT1200E;
    const int offer = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    // Dumped before the write, so the trace shows the bytes offered, which can be more than the
    // toolkit then takes.
    if (dumping(snoop_)) dvw_snoop_real_send(snoop_, socket_, data, offer);
    int n = 0;
    int code;
    {
        CancelHold hold;
        if (!hold.ok()) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0463E, errno);
            return QNFYT1200E;
        }
        code = tlk_secure_soc_write(secureSocket_, data, offer, &n);
    }
    pthread_testcancel();
    if (code != TLK_OK) {
        if (noting(snoop_)) dvw_snoop_real_note(snoop_, socket_, "Writing to SSL Connection Failed.");
        return writeTimedOut_ ? QNFYT1059E : QNFYT1200E;
    }
    // n may be less than the length asked for, at the latest when the offer was cut; the caller
    // has to send the rest, going by *taken.
    if (noting(snoop_)) dvw_snoop_real_note(snoop_, socket_, "Wrote %d bytes", n);
    *taken = static_cast<size_t>(n);
    return 0;
}

unsigned long SSLConnection::closeStream() {
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    if (secureSocket_ == nullptr) {
        if (noting(snoop_)) dvw_snoop_real_note(snoop_, socket_, "Connection already closed.");
        return 0;
    }
    // The toolkit closes first, while the descriptor beneath it is still open.
    tlk_secure_soc_close(&secureSocket_);
    secureSocket_ = nullptr;
    closeSocket(socket_);
    socket_ = 0;
    return 0;
}

bool SSLConnection::peerHasClosed() {
    // Anything readable on an idle TLS connection (a close alert, or bytes
    // nobody asked for) means it carries no new request either.
    if (secureSocket_ == nullptr) return true;
    // Looks at the socket without asking the toolkit, so the answer means something only between
    // requests: while an answer is arriving, readable bytes are normal.
    return KVWSocketUtil::idlePeerGone(socket_);
}
