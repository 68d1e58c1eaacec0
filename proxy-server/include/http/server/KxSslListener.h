// The listener of an HTTPS interface: builds one TLS environment from the
// configuration at start and keeps it for its whole life; every connection
// it accepts is a TLS connector opened on that environment.
#ifndef KX_HTTP_SERVER_KXSSLLISTENER_H
#define KX_HTTP_SERVER_KXSSLLISTENER_H

#include "http/server/KxListener.h"
#include "tlk/tlk.h"

class KxSslListener : public KxListener {
public:
    KxSslListener(KxWorker* pool, KxInterface* interface) : KxListener(pool, interface) {}

    // Builds the environment (a second time without the certificate label
    // when the key database lacks it), then listens. Failures end the
    // process.
    void start() override;
    void stop() override;
    void shutdown() override;
    KxConnector* createConnector(int socket, const sockaddr* address, socklen_t length) override;

    tlk_env_handle environment() const { return environment_; }
    int aesSupport() const { return aesSupport_; }

private:
    // One attempt at the environment; false asks for a new attempt without
    // the label. Failures end the process.
    bool setupEnvironment(bool labelDropped);
    [[noreturn]] void fail(const char* call, int status);

    tlk_env_handle environment_ = nullptr;
    int aesSupport_ = TLK_AES_UNSUPPORTED;
    int sidCacheRegistered_ = 0;
};

extern "C" {
// Session-type callbacks of the environment: at a renegotiation, whether
// the client is asked for a certificate.
void kvkx_ssl_needs_cert(unsigned* sessionType, const char* id);
void kvkx_ssl_no_cert(unsigned* sessionType, const char* id);
}

#endif
