/* Answers the plug-in's cache-version question: the master version and,
 * when the plug-in's version differs, the whole database. */
#ifndef ZKN_PROXY_URC_VERSION_REQUEST_HANDLER_H
#define ZKN_PROXY_URC_VERSION_REQUEST_HANDLER_H

#include "zkn/proxyif/zkn_proxyif_request_handler.h"

class ZKNProxyUnprotResourceCache;

class ZKNProxyURCVersionRequestHandler : public ZKNProxyIFRequestHandler {
public:
    /* The first argument is not used. Takes the factory over. */
    int initialize(int, const ZKNProxyUnprotResourceCache* cache, ZKNProxyIFMsgFactory* factory);
    /* 0 with the answer written over writer; 0x35f0200c when the answer
     * does not fit into the worker buffer (logged as DVZIC1155E). */
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* writer) override;

private:
    const ZKNProxyUnprotResourceCache* m_cache = nullptr;
};

#endif
