// Arbitrary session cookie values through KXRemoteCacheKey::initKeyFromCookie
// (the external ids are decoded by the session client, without a joined
// replica set: its key table is empty), then the key's cookie text and
// look-up key. A refused value leaves the key cleared; an accepted one
// keeps its ids within their buffers and writes a cookie that reads back
// to the same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvvuruz/DVWQLVReplicaSetClient.h"
#include "dvweb/session/KXRemoteCacheKey.h"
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
    g_client->keyTable().initialize(600, "default", "fuzz");
    g_client->keyTable().addKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", 1, 0);
    KXRemoteCacheKey::setSoleKeyType(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KXRemoteCacheKey key("default", g_client);
    unsigned long status = 0;
    key.initKeyFromCookie(text.c_str(), &status);
    if (status != 0) {
        check(key.isLocalKey());
        check(key.getQLVInternalId()[0] == '\0');
        check(key.getCacheIndex() == -1);
        return 0;
    }
    check(strnlen(key.getQLVInternalId(), KXRemoteCacheKey::kInternalSize) < KXRemoteCacheKey::kInternalSize);
    check(strnlen(key.getExternalId(), KXRemoteCacheKey::kExternalSize) < KXRemoteCacheKey::kExternalSize);
    int type = 0;
    const unsigned char* index = nullptr;
    int length = 0;
    key.getSesCacheIndex(&type, &index, &length);
    check(type == 2 && length >= 0);
    ZUTF8String_7_0_0 cookie;
    key.getCookieFromKey(&cookie);
    KXRemoteCacheKey again("default", g_client);
    again.initKeyFromCookie(cookie.getChars(), &status);
    check(status == 0);
    check(again.equals(key));
    check(again.getVersion() == key.getVersion());
    return 0;
}
