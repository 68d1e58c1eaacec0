// The session cookie's value: looked up in the session cache, and split
// against the session's identifier when a login stores the session.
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
    std::string value = zknfuzz::headerText(data, size);
    for (char& c : value)
        if (c == ';' || c == ',') c = '_';
    const std::string cookie = "Cookie: KV-SESSION=" + value + "\r\n";
    theDaemon->ask("GET", "/page", "", cookie, "");
    // A login costs a password check: every other input stores a session
    // under the cookie it brings.
    if (size > 0 && (data[0] & 1) != 0)
        theDaemon->ask("POST", "/qzrvlogin.form", "", cookie, "username=alice&password=Alice-pass-1");
    return 0;
}
