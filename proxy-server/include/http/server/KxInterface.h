// One listening endpoint: address and port, transport, the protocol and
// port the clients see (a balancer in front can make them differ from the
// listener's), the pool serving it and the listener that accepts for it.
#ifndef KX_HTTP_SERVER_KXINTERFACE_H
#define KX_HTTP_SERVER_KXINTERFACE_H

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "http/server/KxSockInfo.h"
#include "zfc/ZObject.h"

class KxListener;
class KxWorker;

enum h_type_e_t : int32_t { H_TYPE_HTTP = 1, H_TYPE_HTTPS = 2 };

class KxInterface : public ZObject_7_0_0 {
public:
    ~KxInterface() override;

    virtual void asRootSetup();
    virtual void start();
    virtual void stop();
    // The listener's shutdown; then the listener is deleted.
    virtual void shutdown();
    virtual int getPhysicalType() const = 0;

    const std::string& name() const { return name_; }
    const KxSockInfo& sockInfo() const { return sockInfo_; }
    KxWorker* worker() const { return worker_; }
    KxListener* listener() const { return listener_; }
    uint16_t webPort() const { return webPort_; }
    uint16_t otherWebPort() const { return otherWebPort_; }
    h_type_e_t webType() const { return webType_; }

protected:
    KxInterface(const char* name, const sockaddr* address, socklen_t length, uint16_t otherWebPort,
                uint16_t webPort, h_type_e_t webType, KxWorker* pool);

    std::string name_;
    KxSockInfo sockInfo_;
    KxWorker* worker_;
    KxListener* listener_ = nullptr;
    uint16_t webPort_;
    uint16_t otherWebPort_;
    h_type_e_t webType_;
};

class KxTcpInterface : public KxInterface {
public:
    KxTcpInterface(const char* name, const sockaddr* address, socklen_t length,
                   uint16_t otherWebPort, uint16_t webPort, h_type_e_t webType, KxWorker* pool);
    int getPhysicalType() const override { return 1; }
};

#endif
