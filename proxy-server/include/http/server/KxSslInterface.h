// An HTTPS interface: a listening endpoint whose connections speak TLS,
// with the label of its server certificate and its client-certificate mode.
#ifndef KX_HTTP_SERVER_KXSSLINTERFACE_H
#define KX_HTTP_SERVER_KXSSLINTERFACE_H

#include <string>

#include "http/server/KxInterface.h"

class KxConnector;

// Client-certificate modes as the TLS toolkit's values.
enum : int32_t {
    KX_CERT_NEVER = 500,
    KX_CERT_OPTIONAL = 508,  // also prompt_as_needed, with the prompt flag
    KX_CERT_REQUIRED = 509,
    KX_CERT_CRITICAL = 594,
};

class KxSslInterface : public KxInterface {
public:
    KxSslInterface(const char* name, const sockaddr* address, socklen_t length, uint16_t otherWebPort,
                   uint16_t webPort, h_type_e_t webType, KxWorker* pool, const char* certLabel,
                   int32_t clientCertMode, uint32_t certPromptAsNeeded);
    int getPhysicalType() const override { return 2; }

    // Whether the connection's interface asks for client certificates only
    // when a resource needs one; 0 for connections that are not TLS.
    static uint32_t isCertPromptAsNeeded(const KxConnector* connector);

    const std::string& certLabel() const { return certLabel_; }
    int32_t clientCertMode() const { return clientCertMode_; }
    uint32_t certPromptAsNeeded() const { return certPromptAsNeeded_; }

private:
    std::string certLabel_;
    int32_t clientCertMode_;
    uint32_t certPromptAsNeeded_;
};

#endif
