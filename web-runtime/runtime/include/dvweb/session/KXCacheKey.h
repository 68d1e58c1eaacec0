// The key of a session in a session cache: the replica set the session
// belongs to (part of its identity), the named cache that holds it, and
// what the concrete kinds of key add. Every key can report its kind of
// identifier and the look-up key under which the cache core stores it, and
// can be read from and written to a session cookie value.
#ifndef DVWEB_SESSION_KXCACHEKEY_H
#define DVWEB_SESSION_KXCACHEKEY_H

#include <string>
#include <string_view>

#include "zfc/ZObject.h"
#include "zfc/ZUTF8String.h"

class KXCacheKey : public ZObject_7_0_0 {
  public:
    explicit KXCacheKey(const char* replicaSet) : replicaSet_(replicaSet) {}
    KXCacheKey(const KXCacheKey&) = default;
    KXCacheKey& operator=(const KXCacheKey&) = delete;

    // Sets the kind of identifier and takes a copy of the identifier, or
    // generates a new one when id is NULL. On failure no identifier is kept.
    virtual void initKey(int type, const unsigned char* id, int length, unsigned long* status) = 0;
    virtual void initKeyFromCookie(const char* cookie, unsigned long* status) = 0;
    // The same for a value that lies in a buffer, not ended by a NUL (a
    // request's cookie read where it arrived). This form copies it into a
    // text; a kind of key that reads the value in place says so.
    virtual void initKeyFromCookieText(std::string_view cookie, unsigned long* status) {
        const std::string text(cookie);
        initKeyFromCookie(text.c_str(), status);
    }
    virtual void getCookieFromKey(ZUTF8String_7_0_0* out) = 0;
    // Each pointer may be NULL; the bytes belong to the key.
    virtual void getInternalId(int* type, const unsigned char** id, int* length) = 0;
    // The kind of identifier and the look-up key of the cache core.
    virtual void getSesCacheIndex(int* type, const unsigned char** key, int* length) = 0;
    // Whether the identifier was made here, so the browser must be sent it.
    virtual unsigned isNewKey() const { return 0; }

    const ZUTF8String_7_0_0& getReplicaSet() const { return replicaSet_; }
    // The named cache that holds the session; -1 = unknown (search all).
    int getCacheIndex() const { return cacheIndex_; }
    void setCacheIndex(int index) { cacheIndex_ = index; }

    // A copy of the same kind, or NULL for a key that cannot copy itself.
    KXCacheKey* cloneKey() const { return dynamic_cast<KXCacheKey*>(clone()); }
    // As cloneKey, for the cache's record of a session: the copy lives as
    // long as the session.
    virtual KXCacheKey* cloneKeyToKeep() const { return cloneKey(); }

  protected:
    ZUTF8String_7_0_0 replicaSet_;
    int cacheIndex_ = -1;
};

#endif
