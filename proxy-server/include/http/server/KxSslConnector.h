// A TLS client connection: the handshake (cipher suites chosen by the
// client's address, the client certificate classified), then reads and
// writes through the TLS toolkit, whose socket I/O comes back through the
// connector's own time-limited callbacks.
//
// A new connection's handshake and its first request head are read by the
// worker pool while the connection waits in its set, a step each time the
// socket is ready, none of them waiting (fillHead): the connection takes a
// worker place only once its head is whole, as a plain one does. A client
// that has sent nothing has no TLS state yet. setup() does the handshake
// itself only for a connection the pool did not gather.
#ifndef KX_HTTP_SERVER_KXSSLCONNECTOR_H
#define KX_HTTP_SERVER_KXSSLCONNECTOR_H

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "http/server/KxConnector.h"
#include "tlk/tlk.h"

class KxSslListener;

class KxSslConnector : public KxConnector {
public:
    KxSslConnector(KxListener* listener, int socket, const sockaddr* address, socklen_t length)
        : KxConnector(listener, socket, address, length) {}
    ~KxSslConnector() override;

    int32_t setup() override;
    bool canPeekRequest() const override { return true; }
    ssize_t fillHead(char* scratch, size_t window) override;
    bool wantsWrite() const override { return wantsWrite_; }
    bool holdsUnread() const override;
    // Records the toolkit read ahead while the request was served are no
    // event's: the pool asks holdsUnread() as it parks the connection, so
    // the socket may stay armed between requests as a plain one does.
    bool staysArmed() const override { return true; }
    // Before its handshake is done what a client sends is no request.
    bool requestBytesWaiting() const override;
    unsigned long read(h_s_t* request, char* buffer, unsigned long size, unsigned long* got) override;
    unsigned long write(h_s_t* request, const char* data, unsigned long length,
                        unsigned long* written) override;
    unsigned long writeNow(h_s_t* request, const char* data, unsigned long length,
                           unsigned long* written) override;
    bool writesWithoutWaiting() const override { return true; }

    // The queries of the authentication layer; each returns the toolkit's
    // result (0 for success).
    int tlkResetSession();
    int getTlkSidValue(const char** value, int* length);
    int getTlkPartnerCertInfo(const tlk_cert_element** elements, int* count);

    bool noClientCert() const { return noClientCert_ != 0; }
    bool revocationRejected() const { return revocationRejected_ != 0; }
    tlk_soc_handle connection() const { return connection_; }

    // Transport under the TLS records (the I/O callbacks): transfers that
    // never wait (-1 with EAGAIN when the socket is not ready), and the
    // time-limited wait the toolkit makes between them, outside OpenSSL.
    int transportRead(void* buffer, int size);
    int transportWrite(const void* data, int size);
    int transportWait(int direction, int waitedMs);

private:
    enum class Tls : uint8_t {
        None,         // no byte of the client yet
        Handshaking,  // begun in the pool's set
        Ready,        // the handshake is done
        Failed,       // the connection is to be closed
    };
    // The toolkit connection opened on the listener's environment with this
    // connector as the callbacks' user data, its socket and cipher rules.
    int openConnection(const char*& failedCall);
    // What follows a done handshake: the client certificate's kind, the
    // revocation outcome, the description.
    int afterHandshake(const char*& failedCall);
    // The handshake's failure logged as the rules say; the connection
    // closed.
    void reportSetupFailure(int rc, const char* failedCall);
    void setNoWait(bool on);
    static ssize_t readRecords(void* self, char* into, size_t room);
    timeval readLimit() const;
    // Marks the connection and counts the bytes after a read transfer.
    int readDone(ssize_t n, bool timedOut);
    int sslConnectionSetup(const char*& failedCall);
    unsigned long transfer(h_s_t* request, const char* data, unsigned long length, unsigned long* written,
                           bool wait);
    int sslCipherSetup(const char* name, int cipherBuffer, int protocolSwitch, int offValue);
    KxSslListener* sslListener() const;

    tlk_soc_handle connection_ = nullptr;
    int32_t noClientCert_ = 0;
    int32_t revocationRejected_ = 0;
    Tls tls_ = Tls::None;
    bool noWait_ = false;
    bool wantsWrite_ = false;
};

extern "C" {
int kv_ssl_read(int socket, void* buffer, int size, char* userData);
int kv_ssl_write(int socket, void* data, int size, char* userData);
int kv_ssl_wait(int socket, int direction, int waitedMs, char* userData);
int kv_set_socket_options(int socket, int command);
}

#endif
