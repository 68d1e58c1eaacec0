// A TLS client connection: the handshake on the worker thread (cipher
// suites chosen by the client's address, the client certificate
// classified), then reads and writes through the TLS toolkit, whose socket
// I/O comes back through the connector's own time-limited callbacks.
#ifndef KX_HTTP_SERVER_KXSSLCONNECTOR_H
#define KX_HTTP_SERVER_KXSSLCONNECTOR_H

#include <sys/time.h>

#include "http/server/KxConnector.h"
#include "tlk/tlk.h"

class KxSslListener;

class KxSslConnector : public KxConnector {
public:
    KxSslConnector(KxListener* listener, int socket, const sockaddr* address, socklen_t length)
        : KxConnector(listener, socket, address, length) {}
    ~KxSslConnector() override;

    int32_t setup() override;
    unsigned long read(h_s_t* request, char* buffer, unsigned long size, unsigned long* got) override;
    unsigned long write(h_s_t* request, const char* data, unsigned long length,
                        unsigned long* written) override;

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
    timeval readLimit() const;
    // Marks the connection and counts the bytes after a read transfer.
    int readDone(ssize_t n, bool timedOut);
    int sslConnectionSetup(const char*& failedCall);
    int sslCipherSetup(const char* name, int cipherBuffer, int protocolSwitch, int offValue);
    KxSslListener* sslListener() const;

    tlk_soc_handle connection_ = nullptr;
    int32_t noClientCert_ = 0;
    int32_t revocationRejected_ = 0;
};

extern "C" {
int kv_ssl_read(int socket, void* buffer, int size, char* userData);
int kv_ssl_write(int socket, void* data, int size, char* userData);
int kv_ssl_wait(int socket, int direction, int waitedMs, char* userData);
int kv_set_socket_options(int socket, int command);
}

#endif
