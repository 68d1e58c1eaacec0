/* Base of the daemon's handlers, one per question type. */
#ifndef ZKN_PROXYIF_REQUEST_HANDLER_H
#define ZKN_PROXYIF_REQUEST_HANDLER_H

#include <memory>

#include "zkn/msg/zkn_proxyif_message.h"

class ZKNProxyIFRequestHandler {
public:
    virtual ~ZKNProxyIFRequestHandler() = default;
    void initialize(ZKNProxyIFMsgFactory* factory) { m_factory.reset(factory); }
    virtual ZKNProxyIFMsgFactory* getProxyMsgFactory() { return m_factory.get(); }
    /* 0 with a new answer written over writer, or a status that the manager
     * answers with an error message. */
    virtual unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                        ZKNSharedMemAllocator* writer) = 0;

private:
    std::unique_ptr<ZKNProxyIFMsgFactory> m_factory;
};

#endif
