#include "junctions/remote/BackendTls.h"

#include <cstdlib>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/SSLConnection.h"
#include "junctions/remote/ThirdPartyServer.h"

void BackendTls::configure(int32_t timeoutSeconds, const std::string& host, uint16_t port) {
    state_.setIOTimeout(timeoutSeconds);
    watchedName_ = host;
    watcher_.setServer(watchedName_.c_str(), port);
}

unsigned long BackendTls::open(const ThirdPartyServer& server, const sockaddr* address,
                               socklen_t length, int connectedSocket, DuplexByteStream** stream,
                               std::string* message) {
    *stream = nullptr;
    auto* connection = new SSLConnection();
    const bool useKeyLabel = (server.junctionFlags() & ThirdPartyServer::MUTAUTHCERT) != 0;
    char* presented = nullptr;
    char** subject = message != nullptr ? &presented : nullptr;
    unsigned long status;
    if (connectedSocket < 0) {
        const char* local = server.localAddress().empty() ? nullptr : server.localAddress().c_str();
        status = connection->openConnection(&state_, local, address, length, server.host().c_str(),
                                            server.serverDN().c_str(), server.mutualAuth().c_str(),
                                            useKeyLabel, subject);
    } else {
        status = connection->openConnection(&state_, connectedSocket, server.host().c_str(),
                                            server.serverDN().c_str(), server.mutualAuth().c_str(),
                                            useKeyLabel, subject);
    }
    if (presented != nullptr) {
        *message = presented;
        std::free(presented);
    }
    if (status != 0) {
        delete connection;
        return status;
    }
    watcher_.checkReneg(connection->secureSocket());
    const uint64_t size = ThirdPartyServer::ioBufferSize();
    *stream = new BufferedDuplexStream(connection, size, size, true);
    return 0;
}
