#include "junctions/remote/SSLJunctionServer.h"

SSLJunctionServer::SSLJunctionServer(const kv_uuid_t& uuid) : ThirdPartyServer(uuid) {}

SSLJunctionServer::~SSLJunctionServer() {
    // The monitor pings through this server's TLS state: it must be gone
    // before the state is.
    stopMonitor();
}

uint32_t SSLJunctionServer::getType() const { return JCT_TYPE_SSL; }

void SSLJunctionServer::getURLInfo(std::string* scheme, uint16_t* defaultPort) const {
    *scheme = "https";
    *defaultPort = 443;
}

unsigned long SSLJunctionServer::buildFrom(const char* junctionPoint, const tarv_jct_server_s_t* record,
                                           const JunctionConfig* settings) {
    unsigned long status = ThirdPartyServer::buildFrom(junctionPoint, record, settings);
    if (status != 0) return status;
    tls_.configure(timeoutSeconds(), host(), port());
    return 0;
}

unsigned long SSLJunctionServer::openConnection(const sockaddr* address, socklen_t length,
                                                DuplexByteStream** stream) {
    return getConnection(address, length, stream, nullptr);
}

unsigned long SSLJunctionServer::getConnection(const sockaddr* address, socklen_t length,
                                               DuplexByteStream** stream, std::string* message) {
    return tls_.open(*this, address, length, -1, stream, message);
}

unsigned long SSLJunctionServer::openTestConnection(const sockaddr* address, socklen_t length,
                                                    DuplexByteStream** stream, std::string* message) {
    return getConnection(address, length, stream, message);
}
