// The body stream of one back-end response read over a pooled connection.
// It forwards reads to the connection and decides, when the response is
// closed, whether the connection goes back to the pool: only when both ends
// agreed to keep it alive and the response was read to its end, so the next
// request never meets the rest of this one. It holds a reference to the pool,
// so a server rebuilt meanwhile does not take the pool away under it.
#ifndef JUNCTIONS_REMOTE_POOLEDCONNECTION_H
#define JUNCTIONS_REMOTE_POOLEDCONNECTION_H

#include <cstddef>
#include <cstdint>

#include "dvweb/ByteStream.h"
#include "dvweb/thread_block_cache.h"
#include "junctions/remote/JunctionConnectionPool.h"

class PooledConnection : public InByteStream {
  public:
    // Every back-end answer reads through one: its block is one the thread reuses.
    static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
    static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }

    // Reads after the connection was handed back or closed fail with this.
    static constexpr unsigned long kConnectionGone = 0x38ad531ful;

    // Takes the entry; keeps the pool alive until destroyed. Counts the
    // connection as in use until then, taking the count over from
    // `counted` (the request's, which counted it so far) when given.
    PooledConnection(JunctionConnectionPool::Entry* entry, JunctionConnectionPool* pool,
                     JunctionConnectionPool::Asking* counted = nullptr);
    ~PooledConnection() override;

    using InByteStream::doRead;
    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long doReadAtMost(char** data, size_t most, size_t* got) override;
    bool rewindInput(int count) override;
    bool readFinished() override;
    unsigned long getBufferedData(char* buffer, size_t length, size_t* got) override;
    // IOCtlPooledConnectionFlag sets or returns the completely-read flag
    // (a one-byte flag); every other action goes to the connection.
    unsigned long IOCtlInput(IOCtlActions action, void* argument) override;
    unsigned long getIOCtlInput(IOCtlActions action, void** result) override;
    // Hands the connection back to the pool or closes it; later calls do
    // nothing.
    unsigned long closeInput() override;

    // What the reads of the response met: bytes from the back end, and
    // whether a read ran out of time (the back end may still be working on
    // the request).
    uint64_t bytesReceived() const { return bytesReceived_; }
    bool readTimedOut() const { return readTimedOut_; }

    void setKeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }
    bool keepAlive() const { return keepAlive_; }
    bool completelyRead() const { return completelyRead_ != 0; }

  private:
    unsigned long note(unsigned long status, size_t got);

    JunctionConnectionPool::Entry* entry_;
    JunctionConnectionPool::Reference pool_;
    // The connection is in use while its answer is read.
    JunctionConnectionPool::Asking using_;
    bool keepAlive_ = false;
    uint8_t completelyRead_ = 0;
    uint64_t bytesReceived_ = 0;
    bool readTimedOut_ = false;
};

#endif
