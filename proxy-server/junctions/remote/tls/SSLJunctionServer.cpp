#include "junctions/remote/SSLJunctionServer.h"

#include <cstdlib>

#include "../server/cancel_scope.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/SSLConnection.h"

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
    tlsState_.setIOTimeout(timeoutSeconds());
    watchedName_ = host();
    renegotiationWatcher_.setServer(watchedName_.c_str(), port());
    return 0;
}

unsigned long SSLJunctionServer::openConnection(const sockaddr* address, socklen_t length,
                                                DuplexByteStream** stream) {
    return getConnection(address, length, stream, nullptr);
}

unsigned long SSLJunctionServer::getConnection(const sockaddr* address, socklen_t length,
                                               DuplexByteStream** stream, std::string* message) {
    *stream = nullptr;
    auto* connection = new SSLConnection();
    const char* local = localAddress().empty() ? nullptr : localAddress().c_str();
    const bool useKeyLabel = (junctionFlags() & MUTAUTHCERT) != 0;
    char* presented = nullptr;
    const unsigned long status =
        connection->openConnection(&tlsState_, local, address, length, host().c_str(), serverDN().c_str(),
                                   mutualAuth().c_str(), useKeyLabel,
                                   message != nullptr ? &presented : nullptr);
    if (presented != nullptr) {
        *message = presented;
        free(presented);
    }
    if (status != 0) {
        CancelOffScope closing;
        delete connection;
        return status;
    }
    renegotiationWatcher_.checkReneg(connection->secureSocket());
    const uint64_t size = ioBufferSize();
    *stream = new BufferedDuplexStream(connection, size, size, true);
    return 0;
}

unsigned long SSLJunctionServer::openTestConnection(const sockaddr* address, socklen_t length,
                                                    DuplexByteStream** stream, std::string* message) {
    return getConnection(address, length, stream, message);
}
