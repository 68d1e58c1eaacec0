/*
 * Opens a listening socket and wraps each accepted descriptor in a new TCPConnection, which the
 * caller receives through nextStream.
 */
#include "dvweb/TCPFactory.h"

#include <unistd.h>

#include "dvweb/TCPConnection.h"
#include "wyt_msgs.h"

TCPFactory::~TCPFactory() {
    stopFactory();
}

unsigned long TCPFactory::startFactory() {
    return KVWSocketUtil::listen(port_, &socket_, backlog_);
}

unsigned long TCPFactory::nextStream(DuplexByteStream** stream) {
    *stream = nullptr;
    int fd = -1;
    unsigned long status = KVWSocketUtil::accept(nullptr, socket_, &fd);
    if (status != 0) return status;
    *stream = new TCPConnection(fd);
    return 0;
}

unsigned long TCPFactory::stopFactory() {
    // The destructor calls this too, so after an explicit stop the -1 prevents a second close.
    if (socket_ < 0) return 0;
    unsigned long status = close(socket_) == 0 ? 0 : QNFYT1057E;
    socket_ = -1;
    return status;
}
