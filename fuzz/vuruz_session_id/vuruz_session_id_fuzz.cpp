// Arbitrary external identifiers through the replica-set client's
// validation, whose keys are three versions made at start, with and
// without the signature check and the old-key flag (chosen by the first
// byte). A valid answer must give an internal id of at most 54 characters;
// an identifier made from it must validate again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvvuruz/DVWQLVReplicaSetClient.h"
#include "kv/kv_svc.h"
#include "webcore/dvwnbr.h"

namespace {

DVWQLVReplicaSetClient* g_client = nullptr;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    DVWNBRInit(0);
    g_client = new DVWQLVReplicaSetClient();
    DVWQLVKeyTable& keys = g_client->keyTable();
    keys.initialize(600, "default", "fuzz");
    keys.addKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 1, 0);
    keys.addKey("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=", 2, 0);
    keys.addKey("QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8=", 3, 0);
    keys.setKeysNeverExpire();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    const std::string external(reinterpret_cast<const char*>(data + 1), size - 1);
    char internal[55];
    std::memset(internal, 'x', sizeof internal);
    unsigned int version = 0;
    bool old = false;
    const unsigned long status = g_client->validateSessionID(external.c_str(), (choice & 1) != 0, internal, &version,
                                                             (choice & 2) != 0 ? &old : nullptr);
    if (status != 0) return 0;
    check(strnlen(internal, sizeof internal) < sizeof internal);
    char made[97];
    if (g_client->generateSessionID(internal, version, made) == 0) {
        check(strnlen(made, sizeof made) < sizeof made);
        unsigned int again = 0;
        check(g_client->validateSessionID(made, true, nullptr, &again, nullptr) == 0);
        check(again == version);
    }
    return 0;
}
