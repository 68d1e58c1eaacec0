// HTTPS interfaces own a TLS listener.
#include "http/server/KxSslInterface.h"

#include "http/server/KxConnector.h"
#include "http/server/KxListener.h"
#include "http/server/KxSslListener.h"

// Keeps the certificate label, client certificate mode and prompting choice of an HTTPS interface,
// which the listener made here reads back when it builds its TLS environment; a null label is
// stored as empty, which sets no label.
KxSslInterface::KxSslInterface(const char* name, const sockaddr* address, socklen_t length,
                               uint16_t otherWebPort, uint16_t webPort, h_type_e_t webType, KxWorker* pool,
                               const char* certLabel, int32_t clientCertMode, uint32_t certPromptAsNeeded)
    : KxInterface(name, address, length, otherWebPort, webPort, webType, pool),
      certLabel_(certLabel != nullptr ? certLabel : ""),
      clientCertMode_(clientCertMode),
      certPromptAsNeeded_(certPromptAsNeeded) {
    listener_ = new KxSslListener(pool, this);
}

uint32_t KxSslInterface::isCertPromptAsNeeded(const KxConnector* connector) {
    if (connector == nullptr || connector->listener() == nullptr) return 0;
    const KxInterface* i = connector->listener()->interface();
    // The cast below holds only for physical type 2; other interfaces, or a missing one, count as
    // not prompting.
    if (i == nullptr || i->getPhysicalType() != 2) return 0;
    return static_cast<const KxSslInterface*>(i)->certPromptAsNeeded();
}
