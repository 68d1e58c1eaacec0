#include "junctions/remote/PooledConnection.h"

#include <typeinfo>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"
#include "wyt_msgs.h"

namespace {

// A connection that lost its place in the byte stream (its reader says so,
// whatever wraps it), or whose socket is no longer open both ways, cannot
// carry another request, whatever the response said about keep-alive.
bool stillUsable(DuplexByteStream* stream) {
    if (stream == nullptr || !stream->isReusable()) return false;
    // Nearly every pooled connection is a buffered stream over its socket,
    // which is no TCPConnection: told by the type's record alone, without
    // the hierarchy walk of a cast that would fail on every answer.
    if (typeid(*stream) == typeid(BufferedDuplexStream)) return true;
    if (auto* tcp = dynamic_cast<TCPConnection*>(stream)) {
        const uint32_t open = TCPConnection::stateInputOpen | TCPConnection::stateOutputOpen;
        return (tcp->state() & TCPConnection::stateClosed) == 0 && (tcp->state() & open) == open;
    }
    return true;
}

}  // namespace

PooledConnection::PooledConnection(JunctionConnectionPool::Entry* entry,
                                   JunctionConnectionPool* pool, JunctionConnectionPool::Asking* counted)
    : entry_(entry), pool_(pool), using_(pool, counted) {}

PooledConnection::~PooledConnection() {
    closeInput();
}

unsigned long PooledConnection::note(unsigned long status, size_t got) {
    bytesReceived_ += got;
    if (status == QNFYT1059E) readTimedOut_ = true;
    return status;
}

unsigned long PooledConnection::doRead(char* buffer, size_t length, size_t* got) {
    if (entry_ == nullptr || entry_->stream() == nullptr) {
        *got = 0;
        return kConnectionGone;
    }
    const unsigned long status = entry_->stream()->doRead(buffer, length, got);
    return note(status, *got);
}

unsigned long PooledConnection::doRead(char** data, size_t* got) {
    if (entry_ == nullptr || entry_->stream() == nullptr) {
        *got = 0;
        return kConnectionGone;
    }
    const unsigned long status = entry_->stream()->doRead(data, got);
    return note(status, *got);
}

unsigned long PooledConnection::doReadAtMost(char** data, size_t most, size_t* got) {
    if (entry_ == nullptr || entry_->stream() == nullptr) {
        *got = 0;
        *data = nullptr;
        return kConnectionGone;
    }
    const unsigned long status = entry_->stream()->doReadAtMost(data, most, got);
    return note(status, *got);
}

bool PooledConnection::rewindInput(int count) {
    return entry_ != nullptr && entry_->stream() != nullptr && entry_->stream()->rewindInput(count);
}

bool PooledConnection::readFinished() {
    return entry_ == nullptr || entry_->stream() == nullptr || entry_->stream()->readFinished();
}

unsigned long PooledConnection::getBufferedData(char* buffer, size_t length, size_t* got) {
    if (entry_ == nullptr || entry_->stream() == nullptr) {
        *got = 0;
        return kConnectionGone;
    }
    return entry_->stream()->getBufferedData(buffer, length, got);
}

unsigned long PooledConnection::IOCtlInput(IOCtlActions action, void* argument) {
    if (action == IOCtlPooledConnectionFlag) {
        if (argument != nullptr) completelyRead_ = *static_cast<uint8_t*>(argument);
        return 0;
    }
    if (entry_ == nullptr || entry_->stream() == nullptr) return kConnectionGone;
    return entry_->stream()->IOCtlInput(action, argument);
}

unsigned long PooledConnection::getIOCtlInput(IOCtlActions action, void** result) {
    if (action == IOCtlPooledConnectionFlag) {
        *result = &completelyRead_;
        return 0;
    }
    if (entry_ == nullptr || entry_->stream() == nullptr) return kConnectionGone;
    return entry_->stream()->getIOCtlInput(action, result);
}

unsigned long PooledConnection::closeInput() {
    JunctionConnectionPool::Entry* entry = entry_;
    entry_ = nullptr;
    if (entry == nullptr) return 0;
    if (keepAlive_ && completelyRead_ != 0 && stillUsable(entry->stream()))
        pool_->addConnection(entry);
    else
        delete entry;  // closes the connection
    return 0;
}
