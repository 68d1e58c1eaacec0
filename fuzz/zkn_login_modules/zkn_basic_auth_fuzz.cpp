// The Authorization value through the basic-authentication kinds: parsed
// for credentials, looked up as a session key, checked against the
// authenticated value when requests carry more than one.
#include <stddef.h>
#include <stdint.h>

#include "login_daemon.h"

namespace {
zknfuzz::LoginDaemon* theDaemon = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    theDaemon = new zknfuzz::LoginDaemon();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value = zknfuzz::headerText(data, size);
    theDaemon->ask("GET", "/page", "", "Authorization: " + value + "\r\n", "");
    // Beside the header that logs alice in.
    theDaemon->ask("GET", "/page", "",
                "Authorization: Basic YWxpY2U6QWxpY2UtcGFzcy0x\r\nAuthorization: " + value + "\r\n", "");
    return 0;
}
