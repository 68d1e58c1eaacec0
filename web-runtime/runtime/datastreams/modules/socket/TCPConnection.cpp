#include "dvweb/TCPConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include "dvweb/KVWSocketUtil.h"
#include "webcore/dvwtrace.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

kv_trace_component_public* TCPConnection::staticSnoop_ = nullptr;

namespace {
bool noting(kv_trace_component_public* trace) {
    return trace != nullptr && trace->level > 8;
}
}  // namespace

TCPConnection::TCPConnection() : state_(stateClosed), socket_(0), trace_(staticSnoop_) {}

TCPConnection::TCPConnection(int fd)
    : state_(stateInputOpen | stateOutputOpen), socket_(fd), trace_(staticSnoop_) {}

TCPConnection::~TCPConnection() {
    closeStream();
}

void TCPConnection::setBorrowed(bool borrowed) {
    if (borrowed)
        state_ |= stateBorrowed;
    else
        state_ &= ~static_cast<uint32_t>(stateBorrowed);
}

unsigned long TCPConnection::openConnection(const char* localAddress, const struct sockaddr* addr,
                                            socklen_t length) {
    int fd = -1;
    unsigned long status = KVWSocketUtil::connect(trace_, localAddress, addr, length, &fd);
    if (status != 0) return status;
    socket_ = fd;
    state_ = stateInputOpen | stateOutputOpen;
    return 0;
}

unsigned long TCPConnection::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    return KVWSocketUtil::readSocketTimeout(trace_, socket_, buffer, length, got, timeout_);
}

unsigned long TCPConnection::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

unsigned long TCPConnection::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (length == 0) return 0;
    return KVWSocketUtil::writeSocketTimeout(trace_, socket_, data, length, taken, timeout_);
}

unsigned long TCPConnection::shutdownHalf(uint32_t openFlag, int how, const char* note) {
    if ((state_ & openFlag) == 0) return 0;
    unsigned long status = 0;
    if ((state_ & stateBorrowed) == 0) {
        if (noting(trace_)) dvw_snoop_real_note(trace_, socket_, note);
        if (shutdown(socket_, how) != 0) status = QNFYT1057E;
    }
    state_ &= ~openFlag;
    return status;
}

unsigned long TCPConnection::closeInput() {
    return shutdownHalf(stateInputOpen, SHUT_RD, "Shutting down read.");
}

unsigned long TCPConnection::closeOutput() {
    return shutdownHalf(stateOutputOpen, SHUT_WR, "Shutting down write.");
}

unsigned long TCPConnection::closeStream() {
    if ((state_ & stateClosed) != 0) return 0;
    unsigned long status = flushOutput();
    if ((state_ & stateBorrowed) == 0) {
        if (noting(trace_)) dvw_snoop_real_note(trace_, socket_, "Closing socket.");
        if (close(socket_) != 0) status = QNFYT1057E;
    }
    socket_ = 0;
    state_ = stateClosed;
    return status;
}

bool TCPConnection::peerHasClosed() {
    if ((state_ & stateClosed) != 0) return true;
    return KVWSocketUtil::idlePeerGone(socket_);
}
