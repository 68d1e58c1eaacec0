#include "zkn/model/zkn_cached_server.h"

#include "pic_msgs.h"

unsigned long ZKNCachedServer::getVHostID(ZKNStringRef* id) {
    *id = m_vhostId;
    return 0;
}

unsigned long ZKNCachedServer::getName(ZKNStringRef*) { return DVZIC0001E; }

unsigned long ZKNCachedServer::getPort(int*) { return DVZIC0001E; }

unsigned long ZKNCachedServer::getPortString(ZKNStringRefT<char>*) { return DVZIC0001E; }

unsigned long ZKNCachedServer::setVHostID(const ZKNStringRef& id) {
    m_vhostId = id;
    return 0;
}
