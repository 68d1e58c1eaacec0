// Interfaces: each owns its listener and forwards the life-cycle calls.
#include "http/server/KxInterface.h"

#include "http/server/KxListener.h"
#include "http/server/KxTcpListener.h"

// Keeps the address, web ports and pool of one listening address; the base class creates no
// listener, and the transport's own constructor sets it. The life-cycle calls do nothing while
// there is no listener, which is also the state after shutdown.
KxInterface::KxInterface(const char* name, const sockaddr* address, socklen_t length,
                         uint16_t otherWebPort, uint16_t webPort, h_type_e_t webType, KxWorker* pool)
    : name_(name != nullptr ? name : ""),
      sockInfo_(address, length, false),
      worker_(pool),
      webPort_(webPort),
      otherWebPort_(otherWebPort),
      webType_(webType) {}

KxInterface::~KxInterface() = default;

void KxInterface::asRootSetup() {
    if (listener_ != nullptr) listener_->asRootSetup();
}
void KxInterface::start() {
    if (listener_ != nullptr) listener_->start();
}
void KxInterface::stop() {
    if (listener_ != nullptr) listener_->stop();
}
void KxInterface::shutdown() {
    if (listener_ == nullptr) return;
    // The listener joins its accept thread here, so the delete can't take the object from under
    // it.
    listener_->shutdown();
    delete listener_;
    listener_ = nullptr;
}

KxTcpInterface::KxTcpInterface(const char* name, const sockaddr* address, socklen_t length,
                               uint16_t otherWebPort, uint16_t webPort, h_type_e_t webType,
                               KxWorker* pool)
    : KxInterface(name, address, length, otherWebPort, webPort, webType, pool) {
    // The base part is complete by now, so the listener gets an interface with its address set.
    listener_ = new KxTcpListener(pool, this);
}
