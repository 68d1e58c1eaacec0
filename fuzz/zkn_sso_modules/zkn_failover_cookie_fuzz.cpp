// The failover cookie's value through the failover-cookie module: read by
// the authentication kind, handed to the failover handle (decoded, its
// stamps checked) for a request without a session, under a key made at
// start.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "login_daemon.h"
#include "webcore/cdsso/CDSSODesKey.h"

namespace {
zknfuzz::LoginDaemon* theDaemon = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_fo_fuzz.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) abort();
    const std::string key = dir + "/failover.key";
    CDSSODesKey made(nullptr);
    if (made.generateRandom() != 0 || made.writeToFile(key.c_str()) != 0) abort();
    theDaemon = new zknfuzz::LoginDaemon(
        "session = sesscookie\nauthentication = failovercookie, forms\npre-authzn = forms\n"
        "post-authzn = forms, failovercookie\n[authentication-levels]\n1 = forms, failovercookie\n",
        "[failovercookie]\nhttp-cookie-name = KV-ID\nhttps-cookie-name = KV-ID\nuse-same-cookie = true\n"
        "failover-cookies-keyfile = " + key + "\nfailover-cookie-lifetime = 60\nfailover-update-cookie = 0\n"
        "enable-failover-cookie-for-domain = no\nuse-utf8 = yes\ntagvalue-prefix = tagvalue_\n"
        "failover-require-lifetime-timestamp-validation = yes\n"
        "failover-require-activity-timestamp-validation = yes\n"
        "[failovercookie-add-attributes]\nsession-lifetime-timestamp = add\nsession-activity-timestamp = add\n",
        "failovercookie = kvzkn-failovercookie-module\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value = zknfuzz::headerText(data, size);
    for (char& c : value)
        if (c == ';' || c == ',') c = '_';
    theDaemon->ask("GET", "/page", "", "Cookie: KV-ID=" + value + "\r\n", "");
    return 0;
}
