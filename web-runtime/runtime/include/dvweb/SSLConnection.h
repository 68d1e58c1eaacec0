// A TLS connection to a back-end server as a duplex byte stream, and the
// process-wide junction TLS configuration it is made with (initSSL /
// shutdownSSL). Every byte goes through the toolkit, whose I/O callbacks
// move the bytes without waiting; the toolkit waits for the socket between
// them, outside OpenSSL, with the owning server's time-out. A connection
// whose read or write timed out stays unusable.
#ifndef DVWEB_SSLCONNECTION_H
#define DVWEB_SSLCONNECTION_H

#include <sys/socket.h>

#include <cstdint>

#include "dvweb/ByteStream.h"
#include "dvweb/SSLConnectionState.h"
#include "dvweb/SSLSettings.h"
#include "kv/kv_trace.h"

struct tlk_object_s;

class SSLConnection : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    // Snoop trace of the connections' bytes and notes.
    static kv_trace_component_public* snoop_;
    // Leaves the I/O callbacks to the toolkit's defaults where asked, and
    // hands time-outs back unchanged.
    static bool pre610CompatMode_;

    // Keeps a copy of the settings and checks them by making one connection
    // state (a bad key database fails here). configFile is where extra
    // toolkit attributes would be read from.
    static unsigned long initSSL(SSLSettings& settings, bool compatibility, const char* configFile);
    static void shutdownSSL();
    // True when the junction key database holds a certificate of that label.
    static bool verifyKeyLabel(const char* label);
    // The settings of the last initSSL (those of a default SSLSettings
    // before it and after shutdownSSL).
    static const SSLSettings& settings();

    SSLConnection();
    // Adopts an open secure socket over `socket`.
    SSLConnection(tlk_object_s* secureSocket, int socket);
    SSLConnection(const SSLConnection&) = delete;
    SSLConnection& operator=(const SSLConnection&) = delete;
    ~SSLConnection() override;

    // Connects from the local address (null or empty: the system's choice)
    // and runs the handshake. keyLabel is presented as the client
    // certificate when useKeyLabel is set. With a non-empty serverDN the
    // subject of the server's certificate must equal it; the subject found
    // goes to *serverDNOut (caller frees with free()) when that is given.
    unsigned long openConnection(SSLConnectionState* state, const char* localAddress,
                                 const struct sockaddr* addr, socklen_t length,
                                 const char* serverName, const char* serverDN,
                                 const char* keyLabel, bool useKeyLabel, char** serverDNOut);
    // The handshake on an already connected socket, which the connection
    // then owns (closed on failure too).
    unsigned long openConnection(SSLConnectionState* state, int socket, const char* serverName,
                                 const char* serverDN, const char* keyLabel, bool useKeyLabel,
                                 char** serverDNOut);

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    unsigned long closeStream() override;
    bool peerHasClosed() override;

    tlk_object_s* secureSocket() const { return secureSocket_; }
    int socket() const { return socket_; }
    bool readTimedOut() const { return readTimedOut_; }
    bool writeTimedOut() const { return writeTimedOut_; }

    // Used by the toolkit's wait callback when a wait for this connection's
    // socket timed out.
    void markReadTimedOut() { readTimedOut_ = true; }
    void markWriteTimedOut() { writeTimedOut_ = true; }

  private:
    unsigned long openConnectionCommon(SSLConnectionState* state, int socket,
                                       const char* serverName, const char* serverDN,
                                       const char* keyLabel, bool useKeyLabel, bool skipCallbacks,
                                       char** serverDNOut);

    tlk_object_s* secureSocket_ = nullptr;
    int socket_ = 0;
    bool readTimedOut_ = false;
    bool writeTimedOut_ = false;
};

#endif
