// The Negotiate header through the SPNEGO kind: the scheme read without
// regard to case, the token decoded (SPNEGO, raw Kerberos or NTLM) and a
// Kerberos token handed to the "kerberosv5" mechanism, which refuses it,
// against the acceptor credential of a key table made at start in a KDC
// of the fuzzer's own.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "kvtest/krb5_realm.h"
#include "login_daemon.h"

namespace {
zknfuzz::LoginDaemon* theDaemon = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Stopped and removed when the process ends.
    static kvtest::Krb5Realm realm;
    const std::string keytab = realm.dir() + "/http.keytab";
    if (!realm.ok() || !realm.addPrincipal("HTTP/localhost", keytab)) abort();
    realm.exportEnv();
    theDaemon = new zknfuzz::LoginDaemon("session = sesscookie\nauthentication = spnego\n"
                                         "[authentication-levels]\n1 = spnego\n",
                                         "[spnego]\nspnego-krb-service-name = HTTP@localhost\n"
                                         "spnego-krb-keytab-file = " + keytab + "\n"
                                         "use-single-authentication-connection = false\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value = zknfuzz::headerText(data, size);
    theDaemon->ask("GET", "/page", "", "Authorization: Negotiate " + value + "\r\n", "");
    theDaemon->ask("GET", "/page", "", "Authorization: " + value + "\r\n", "");
    return 0;
}
