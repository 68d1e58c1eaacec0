#include "dvwsoap/dvw_soap_tlk_io.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>

#include "tlk/tlk.h"
#include "webcore/kvw_net.h"

namespace {

// The time-out of the socket's user data; null for no limit.
const struct timeval* timeoutOf(const char* userData, struct timeval* room) {
    if (userData == nullptr) return nullptr;
    int32_t seconds = 0;
    std::memcpy(&seconds, userData, sizeof seconds);
    if (seconds <= 0) return nullptr;
    room->tv_sec = seconds;
    room->tv_usec = 0;
    return room;
}

}  // namespace

// The transfers never wait: the toolkit calls the wait callback between
// them, outside OpenSSL.
extern "C" int dvw_soap_tlk_read_callback(int socket, void* buffer, int length, char*) {
    if (length <= 0) return 0;
    ssize_t n;
    do n = recv(socket, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

extern "C" int dvw_soap_tlk_write_callback(int socket, void* buffer, int length, char*) {
    if (length <= 0) return 0;
    ssize_t n;
    do n = send(socket, buffer, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

extern "C" int dvw_soap_tlk_wait_callback(int socket, int direction, int waited_ms, char* user_data) {
    struct timeval room;
    const struct timeval* limit = timeoutOf(user_data, &room);
    if (limit != nullptr) {
        // What is left of this transfer's time-out.
        const long long left = static_cast<long long>(limit->tv_sec) * 1000 - waited_ms;
        if (left <= 0) {
            errno = ECONNRESET;
            return 0;  // a timed transfer that timed out moved nothing
        }
        room.tv_sec = static_cast<time_t>(left / 1000);
        room.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    }
    const int ready = kvw_timed_wait(socket, direction == TLK_IO_WAIT_WRITE ? 1 : 0, limit, nullptr);
    return ready;
}
