// The posted login form: its fields decoded into UTF-8 by the form
// assistant, and its hidden fields read back, for a page shown again after
// a failed login and for the interrupted POST rebuilt after a good one.
// Input: an Accept-Charset line, then the form body.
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
    size_t line = 0;
    while (line < size && data[line] != '\n') ++line;
    const std::string charset = zknfuzz::headerText(data, line);
    const std::string body(reinterpret_cast<const char*>(data) + (line < size ? line + 1 : size),
                           size - (line < size ? line + 1 : size));
    const std::string headers = "Accept-Charset: " + charset + "\r\nReferer: http://www.example.com/r\r\n";
    // Posted to the login URI itself, and as the page's "%POST_URL%" does.
    theDaemon->ask("POST", "/qzrvlogin.form", "", headers, body);
    theDaemon->ask("POST", "/page", "/qzrvlogin.form", headers, body);
    return 0;
}
