/* Answers the back-end responses that the plug-in captured because a module
 * asked to see them: each becomes a transaction whose response is the
 * captured one and whose request is the one saved in the user's session,
 * and runs the matching protected host's response road. */
#ifndef ZKN_PROXY_CAPTURED_RSP_HANDLER_H
#define ZKN_PROXY_CAPTURED_RSP_HANDLER_H

#include <stdint.h>

#include "zkn/proxyif/zkn_proxyif_request_handler.h"
#include "zkn/zkn_caching_allocator.h"

class ZKNProxyTransaction;
class ZKNTrace;
class ZKNVirtualHostList;

class ZKNProxyCapturedRspHandler : public ZKNProxyIFRequestHandler {
public:
    ZKNProxyCapturedRspHandler() = default;
    ZKNProxyCapturedRspHandler(const ZKNProxyCapturedRspHandler&) = delete;
    ZKNProxyCapturedRspHandler& operator=(const ZKNProxyCapturedRspHandler&) = delete;

    unsigned long initialize(int workers, ZKNVirtualHostList* list, ZKNProxyIFMsgFactory* factory);
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* memory) override;

private:
    void traceResponse(ZKNProxyTransaction& transaction, const char* vhostId, int vhostLen);

    ZKNVirtualHostList* m_list = nullptr;
    ZKNCachingAllocatorPool m_pool;
    ZKNTrace* m_trace = nullptr;
};

#endif
