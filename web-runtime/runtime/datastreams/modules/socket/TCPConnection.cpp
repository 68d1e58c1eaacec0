#include "dvweb/TCPConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dvweb/KVWSocketUtil.h"
#include "kv/fiber/fiber.h"
#include "webcore/dvwtrace.h"
#include "webcore/kvw_io_abort.h"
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
    // The connection's time-out, when one is set already, bounds the
    // connect too.
    unsigned long status = KVWSocketUtil::connect(trace_, localAddress, addr, length, &fd, timeout_);
    if (status != 0) return status;
    socket_ = fd;
    state_ = stateInputOpen | stateOutputOpen;
    slotted_ = true;
    slot_ = kv::fiber::EdgeSlot{};
    blockingSocket_ = 0;  // looked at on the first read
    socketTimeout_ = -1;
    return 0;
}

bool TCPConnection::blockingReadReady() {
    // A thread with a stop flag waits in slices, which only poll() gives.
    if (blockingSocket_ < 0 || kvw_io_abort_watched()) return false;
    if (blockingSocket_ == 0) {
        const int flags = fcntl(socket_, F_GETFL);
        blockingSocket_ = flags >= 0 && (flags & O_NONBLOCK) == 0 ? 1 : -1;
        if (blockingSocket_ < 0) return false;
    }
    if (socketTimeout_ != timeout_) {
        if (!KVWSocketUtil::setReceiveTimeout(socket_, timeout_)) {
            blockingSocket_ = -1;
            return false;
        }
        socketTimeout_ = timeout_;
    }
    return true;
}

unsigned long TCPConnection::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    // Answers of a back end mostly are not there yet when asked for: a
    // thread makes one blocking read under the socket's time-out instead of
    // a read that finds nothing, a poll and a second read; a request's
    // coroutine reads, and parks on EAGAIN; its first read after a write
    // (the request just sent) waits for the answer before it reads.
    const bool answerAwaited = wroteLast_;
    wroteLast_ = false;
    if (!kv::fiber::on_fiber() && blockingReadReady()) return KVWSocketUtil::readSocketBlocking(trace_, socket_, buffer, length, got);
    return KVWSocketUtil::readSocketTimeout(trace_, socket_, buffer, length, got, timeout_,
                                            answerAwaited && kv::fiber::on_fiber(), slotted_ ? &slot_ : nullptr);
}

unsigned long TCPConnection::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

unsigned long TCPConnection::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (length == 0) return 0;
    const unsigned long status = KVWSocketUtil::writeSocketTimeout(trace_, socket_, data, length, taken, timeout_);
    wroteLast_ = status == 0 && *taken == length;
    return status;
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
    blockingSocket_ = -1;
    // Closing took the socket out of any loop's set.
    slotted_ = false;
    slot_ = kv::fiber::EdgeSlot{};
    return status;
}

namespace {
// How old the serving loop's last look at its set may be for what it saw
// to stand for the socket's state: about a round of its coroutines.
constexpr int64_t kQuietFreshMs = 2;
}  // namespace

bool TCPConnection::peerHasClosed() {
    if ((state_ & stateClosed) != 0) return true;
    // Still registered in this thread's loop, which would have seen an end
    // (or stray bytes) come for it: no look at the socket needed, which for
    // nearly every pooled connection would only say EAGAIN.
    if (slotted_ && kv::fiber::slot_quiet(slot_, socket_, kQuietFreshMs)) return false;
    const bool gone = KVWSocketUtil::idlePeerGone(socket_);
    // An edge the loop kept was of bytes read since: the next look need not
    // ask the socket again.
    if (!gone && slotted_) kv::fiber::slot_drained(slot_, socket_);
    return gone;
}
