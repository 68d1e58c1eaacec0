// Listens on a TCP port and yields one SSLConnection per accepted
// connection, after the server handshake with the labelled certificate of
// its key database (or the database's default).
#ifndef DVWEB_SSLFACTORY_H
#define DVWEB_SSLFACTORY_H

#include <cstdint>
#include <string>

#include "dvweb/KVWSocketUtil.h"
#include "dvweb/StreamFactory.h"
#include "tlk/tlk.h"

class SSLFactory : public StreamFactory {
  public:
    // An empty password reads the key database's stash file
    // ("<keyFile without .p12/.kdb>.sth").
    SSLFactory(uint16_t port, const char* keyFile, const char* password, const char* label)
        : SSLFactory(port, KVWSocketUtil::kDefaultBacklog, keyFile, password, label) {}
    SSLFactory(uint16_t port, int32_t backlog, const char* keyFile, const char* password, const char* label);
    SSLFactory(const SSLFactory&) = delete;
    SSLFactory& operator=(const SSLFactory&) = delete;
    ~SSLFactory() override;

    unsigned long startFactory() override;
    unsigned long nextStream(DuplexByteStream** stream) override;
    unsigned long stopFactory() override;

    int listeningSocket() const { return socket_; }

  private:
    int socket_ = -1;
    uint16_t port_;
    int32_t backlog_;
    std::string keyFile_;
    std::string password_;
    std::string label_;
    tlk_env_handle environment_ = nullptr;
};

#endif
