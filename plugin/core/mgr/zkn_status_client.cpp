#include "zkn/zkn_status_client.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "pic_msgs.h"

unsigned long ZKNStatusClient::initialize(const char* path) {
    m_path = path != nullptr ? path : "";
    return 0;
}

unsigned long ZKNStatusClient::getStatus(int32_t* status) {
    *status = zkn_stopped;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("ZKNStatusClient::getStatus - socket");
        return DVZIC0054E;
    }
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path) {
        close(fd);
        return DVZIC0054E;
    }
    memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const socklen_t length = static_cast<socklen_t>(sizeof(sa_family_t) + m_path.size() + 1);
    int32_t value = 0;
    size_t got = 0;
    bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0;
    while (ok && got < sizeof value) {
        ssize_t n = read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else got += static_cast<size_t>(n);
    }
    close(fd);
    if (!ok) return DVZIC0054E;
    *status = value;
    return 0;
}
