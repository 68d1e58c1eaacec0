/* The server a request arrived at, as the plug-in reported it. */
#ifndef ZKN_PROXY_SERVER_H
#define ZKN_PROXY_SERVER_H

#include "zkn/model/zkn_server.h"
#include "zkn/zkn_caching_allocator.h"

class ZKNWebReqQuestionUnmarshaller;
class ZKNWebReqServerQuestion;

class ZKNProxyServer : public ZKNServer {
public:
    explicit ZKNProxyServer(ZKNCachingAllocator* allocator = nullptr) : m_allocator(allocator) {}
    int initialize(ZKNWebReqQuestionUnmarshaller& question);

    /* Each 0x35f02002 when the plug-in did not send it. */
    unsigned long getVHostID(ZKNStringRef* id) override;
    unsigned long getName(ZKNStringRef* name) override;
    unsigned long getPort(int* port) override;

private:
    const ZKNWebReqServerQuestion* m_question = nullptr;
    ZKNCachingAllocator* m_allocator;
};

#endif
