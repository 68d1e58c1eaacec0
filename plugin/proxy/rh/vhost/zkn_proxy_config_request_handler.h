/* Answers the plug-in's configuration questions: the URIs whose POST data
 * the daemon wants, each host's configuration flags, the settings of the
 * unprotected-resource cache, and the virtual hosts with their method
 * permission maps. Holds no state between questions. */
#ifndef ZKN_PROXY_CONFIG_REQUEST_HANDLER_H
#define ZKN_PROXY_CONFIG_REQUEST_HANDLER_H

#include <stdint.h>

#include "zkn/proxyif/zkn_proxyif_request_handler.h"

class ZKNConfigAnswerMarshaller;
class ZKNProxyUnprotResourceCacheConfig;
class ZKNVirtualHost;
class ZKNVirtualHostList;

class ZKNProxyConfigRequestHandler : public ZKNProxyIFRequestHandler {
public:
    int initialize(int, ZKNProxyIFMsgFactory* factory, ZKNVirtualHostList* hosts,
                   ZKNProxyUnprotResourceCacheConfig* cacheConfig);

    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* writer) override;

    int addURCInfo(ZKNConfigAnswerMarshaller* answer);
    int addVHostInfo(ZKNConfigAnswerMarshaller* answer);
    int addVHostData(ZKNConfigAnswerMarshaller* answer, ZKNVirtualHost* host);
    int addVHostPermMapData(ZKNConfigAnswerMarshaller* answer, ZKNVirtualHost* host);

private:
    int addPostURIs(ZKNConfigAnswerMarshaller* answer);
    int addConfigFlags(ZKNConfigAnswerMarshaller* answer);

    ZKNVirtualHostList* m_hosts = nullptr;
    ZKNProxyUnprotResourceCacheConfig* m_cacheConfig = nullptr;
};

#endif
