// The bytes of a client's request that the worker pool took from the socket
// while it looked whether the request's head was whole: the connection's
// reads return them before reading the socket again, so a head crosses from
// the kernel once.
//
// While a worker that read them serves the request at once they stay in
// that thread's buffer; bytes that must outlive it (a head still on its
// way, a request waiting for a work entry) get memory of their own, freed
// once read. An idle connection holds none.
#ifndef KX_HTTP_SERVER_KXHEADBYTES_H
#define KX_HTTP_SERVER_KXHEADBYTES_H

#include <sys/types.h>

#include <cstddef>

class KxHeadBytes {
public:
    KxHeadBytes() = default;
    KxHeadBytes(const KxHeadBytes&) = delete;
    KxHeadBytes& operator=(const KxHeadBytes&) = delete;
    ~KxHeadBytes();

    // Reads what the socket has, without waiting, after the bytes held, up
    // to `window` bytes held in all: into `scratch` (`window` bytes of the
    // calling thread) when none are held in memory of their own. The count
    // read, 0 at the end of the client's data, -1 with errno (EAGAIN: none
    // there now); 0 bytes read when the window is full.
    ssize_t fill(int socket, char* scratch, size_t window);
    // The same with the bytes from `read` (up to `room` bytes into `into`,
    // without waiting: the count, 0 at the end, -1 with errno), for a
    // connection whose request bytes are not the socket's own (TLS).
    using Reader = ssize_t (*)(void* source, char* into, size_t room);
    ssize_t fill(Reader read, void* source, char* scratch, size_t window);
    // Whether the socket may hold more than the last fill took: it filled
    // all the room it had, or the window was full already.
    bool mayHoldMore() const { return lastFilled_; }
    // The bytes not yet taken.
    const char* data() const { return data_ + taken_; }
    size_t size() const { return size_ - taken_; }
    bool empty() const { return size_ == taken_; }
    // The bytes are to outlive the thread's buffer.
    void keep();
    // Up to `length` of the bytes, in order; the count copied.
    size_t take(char* buffer, size_t length);
    // Bytes taken (by take(), or from the socket) that a reader read past
    // the end of its request: they go back in front of those held, in
    // memory of their own, so that the next request's reads return them
    // first.
    void giveBack(const char* bytes, size_t length);
    void clear();

private:
    // The bytes held, after `length` bytes from `front`, in new memory of
    // their own.
    void own(const char* front, size_t length);

    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
    char* owned_ = nullptr;
    size_t capacity_ = 0;
    bool lastFilled_ = false;
};

#endif
