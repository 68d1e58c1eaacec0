// Request bytes taken from a client socket ahead of the worker's reads.
#include "http/server/KxHeadBytes.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kx_conn_log.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

KxHeadBytes::~KxHeadBytes() { std::free(owned_); }

void KxHeadBytes::clear() {
    std::free(owned_);
    owned_ = nullptr;
    capacity_ = 0;
    data_ = nullptr;
    size_ = taken_ = 0;
}

void KxHeadBytes::keep() {
    if (data_ == owned_) return;  // none, or already its own
    own(nullptr, 0);
}

void KxHeadBytes::own(const char* front, size_t length) {
    const size_t held = size();
    const size_t total = length + held;
    // Room for the rest of a head: a head still on its way grows here.
    const size_t capacity = total < 1024 ? 1024 : total;
    char* memory = static_cast<char*>(std::malloc(capacity));
    if (memory == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0150E);
    if (length > 0) std::memcpy(memory, front, length);
    if (held > 0) std::memcpy(memory + length, data(), held);
    std::free(owned_);
    owned_ = memory;
    capacity_ = capacity;
    data_ = owned_;
    size_ = total;
    taken_ = 0;
}

namespace {
ssize_t receive(void* socket, char* into, size_t room) {
    ssize_t n;
    do {
        n = ::recv(*static_cast<int*>(socket), into, room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}
}  // namespace

ssize_t KxHeadBytes::fill(int socket, char* scratch, size_t window) { return fill(receive, &socket, scratch, window); }

ssize_t KxHeadBytes::fill(Reader read, void* source, char* scratch, size_t window) {
    // Bytes held in a thread's buffer grow in memory of their own.
    if (!empty() && data_ != owned_) keep();
    char* into = nullptr;
    size_t room = 0;
    if (owned_ != nullptr && data_ == owned_) {
        if (taken_ != 0) {
            std::memmove(owned_, owned_ + taken_, size_ - taken_);
            size_ -= taken_;
            taken_ = 0;
        }
        if (size_ >= window) {
            lastFilled_ = true;
            return 0;
        }
        if (capacity_ < window) {
            // Grown by doubling up to the window: few calls for a slow head.
            size_t grown = capacity_ * 2;
            if (grown < size_ + 1) grown = size_ + 1;
            if (grown > window) grown = window;
            char* bigger = static_cast<char*>(std::realloc(owned_, grown));
            if (bigger == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0150E);
            owned_ = bigger;
            data_ = owned_;
            capacity_ = grown;
        }
        into = owned_ + size_;
        room = capacity_ - size_;
    } else {
        data_ = scratch;
        size_ = taken_ = 0;
        into = scratch;
        room = window;
    }
    const ssize_t n = read(source, into, room);
    if (n > 0) size_ += static_cast<size_t>(n);
    lastFilled_ = n > 0 && static_cast<size_t>(n) == room;
    if (empty() && data_ != owned_) data_ = nullptr;  // the scratch holds nothing of ours
    return n;
}

void KxHeadBytes::giveBack(const char* bytes, size_t length) {
    if (length > 0) own(bytes, length);
}

size_t KxHeadBytes::take(char* buffer, size_t length) {
    const size_t count = length < size() ? length : size();
    std::memcpy(buffer, data(), count);
    taken_ += count;
    if (empty()) {
        // Read whole: memory of its own goes, the thread's buffer is forgotten.
        std::free(owned_);
        owned_ = nullptr;
        capacity_ = 0;
        data_ = nullptr;
        size_ = taken_ = 0;
    }
    return count;
}
