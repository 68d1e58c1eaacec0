#include "dvwsoap/dvw_soap_tlk_io.h"

#include <sys/time.h>

#include <cstdint>
#include <cstring>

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

extern "C" int dvw_soap_tlk_read_callback(int socket, void* buffer, int length, char* user_data) {
    struct timeval room;
    if (length <= 0) return 0;
    return static_cast<int>(kvw_timed_read(socket, buffer, static_cast<size_t>(length), 0,
                                           timeoutOf(user_data, &room), nullptr));
}

extern "C" int dvw_soap_tlk_write_callback(int socket, void* buffer, int length, char* user_data) {
    struct timeval room;
    if (length <= 0) return 0;
    return static_cast<int>(kvw_timed_write(socket, buffer, static_cast<size_t>(length), 0,
                                            timeoutOf(user_data, &room), nullptr));
}
