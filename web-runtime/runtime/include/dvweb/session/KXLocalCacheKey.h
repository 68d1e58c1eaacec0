// The key of a session of the in-process cache: a random identifier, the
// kind of identifier, the named cache that holds the session and the
// replica set. The browser carries it in the session cookie, whose value
// for this proxy instance is
//     [instance key] "1" "_" type "_" cache index "_" identifier ["|"]
// where the instance key and the closing "|" appear only when several
// instances share the cookie (each then has its own part). A key object is
// used by one thread.
#ifndef DVWEB_SESSION_KXLOCALCACHEKEY_H
#define DVWEB_SESSION_KXLOCALCACHEKEY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dvweb/session/KXCacheKey.h"
#include "dvweb/thread_block_cache.h"

class KXLocalCacheKey : public KXCacheKey {
  public:
    // Every request that looks for its session makes one: its block is one
    // the thread reuses.
    static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
    static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }

    // Bytes of a generated identifier before encoding, and its length.
    static constexpr int kRandomBytes = 36;
    static constexpr int kIdentifierLength = 48;

    explicit KXLocalCacheKey(const char* replicaSet);
    // Copies replica set, cache index, type, identifier and the new-key
    // flag; the copy builds its own cookie text and look-up key.
    KXLocalCacheKey(const KXLocalCacheKey& other);
    KXLocalCacheKey& operator=(const KXLocalCacheKey&) = delete;
    ~KXLocalCacheKey() override;

    void initKey(int type, const unsigned char* id, int length, unsigned long* status) override;
    // Reads this instance's part of a cookie value. Refused: a value
    // without this instance's part or of another format version
    // ("not located"), or with fields that are not numbers (logged as an
    // invalid session ID). The key is left without identifier then.
    void initKeyFromCookie(const char* cookie, unsigned long* status) override;
    // Read where the value lies: nothing is copied but the identifier.
    void initKeyFromCookieText(std::string_view cookie, unsigned long* status) override;
    // The cookie value; after initKeyFromCookie with an instance key, the
    // whole value read.
    void getCookieFromKey(ZUTF8String_7_0_0* out) override;
    void getInternalId(int* type, const unsigned char** id, int* length) override;
    // The identifier, ":" and the replica set.
    void getSesCacheIndex(int* type, const unsigned char** key, int* length) override;
    unsigned isNewKey() const override { return newKey_; }

    std::uint32_t hash() const override;
    // By replica set, type, identifier length, cache index, identifier.
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override { return new KXLocalCacheKey(*this); }
    // Allocated with the sessions' long-lived state, not among the blocks
    // a thread reuses for the keys of its requests.
    KXCacheKey* cloneKeyToKeep() const override;

    // Index -1, type 0, no identifier; the new-key flag stays.
    void clear();
    // A new random identifier of 48 characters of the "+-" base64 alphabet.
    void makeRandomKey(unsigned long* status);

    // The old cookie value without this instance's part, wherever it
    // stood, followed by the new part; other instances' parts keep their
    // order.
    static void mergeCookie(const char* oldValue, const char* newPart, ZUTF8String_7_0_0* out);

    // Names this instance in a cookie shared by several; ends with ":".
    // Empty when the cookie is not shared. Set at start.
    static ZUTF8String_7_0_0 instanceKey_;
    // Generated identifiers carry a counter in their last four bytes.
    static int isIncrementingKey_;

  private:
    void setIdentifier(const unsigned char* bytes, int length);

    static std::atomic<std::uint32_t> counter_;

    // Releases the identifier; the key has none afterwards.
    void dropIdentifier();

    // The identifier and the look-up key lie in the key's own block when
    // they fit (a generated or received identifier does), so that the key
    // every request with a session makes costs no heap call of its own.
    static constexpr std::size_t kInlineIdentifier = kIdentifierLength + 16;
    static constexpr std::size_t kInlineLookupKey = 128;

    int keyType_ = 0;
    // Null without an identifier; else inlineId_ or heap memory.
    unsigned char* id_ = nullptr;
    int idLength_ = 0;
    unsigned char inlineId_[kInlineIdentifier];
    // Built by the first getSesCacheIndex after the identifier is set;
    // empty (0) until then. In inlineLookup_ or lookupHeap_.
    const char* lookupKey_ = nullptr;
    std::size_t lookupLength_ = 0;
    char inlineLookup_[kInlineLookupKey];
    std::unique_ptr<char[]> lookupHeap_;
    ZUTF8String_7_0_0 cookie_;
    unsigned newKey_ = 0;
};

#endif
