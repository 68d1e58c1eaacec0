// The key of a session kept on the session management server: the replica
// set, the front-cache partition, the server's internal session id and the
// external (versioned and signed) id that the browser holds. The session
// client makes and checks the ids; the key only stores them.
//
// Cookie value: the partition in decimal, "_", then the external id, or
// the internal id when the key has no version. Keys of one session with
// different versions are equal. A key object is used by one thread.
#ifndef DVWEB_SESSION_KXREMOTECACHEKEY_H
#define DVWEB_SESSION_KXREMOTECACHEKEY_H

#include <cstdint>

#include "dvweb/session/KXCacheKey.h"

class KXRemoteCacheKey : public KXCacheKey {
  public:
    // The version of a key without external id.
    static constexpr std::uint32_t NO_VERSION = 0xffffffffu;
    static constexpr int kInternalSize = 55;
    static constexpr int kExternalSize = 97;

    // replicaSetClient: the session client's replica-set handle (not owned).
    KXRemoteCacheKey(const char* replicaSet, void* replicaSetClient);
    KXRemoteCacheKey(const KXRemoteCacheKey& other);
    KXRemoteCacheKey& operator=(const KXRemoteCacheKey&) = delete;

    // The kind every remote key reports; set before the cache is made.
    static void setSoleKeyType(int type) { soleKeyType_ = type; }
    static int getSoleKeyType() { return soleKeyType_; }

    std::uint32_t hash() const override;
    int compare(const ZObject_7_0_0& other) const override;
    ZObject_7_0_0* clone() const override { return new KXRemoteCacheKey(*this); }

    // bytes NULL: a new random internal id of 52 characters.
    void initKey(int type, const unsigned char* bytes, int length, unsigned long* status) override;
    // A cookie value that does not start with a number, or whose id the
    // client cannot read, is refused (QNFNS1054E) and the key cleared. The
    // signature is not checked here (validateSignature does).
    void initKeyFromCookie(const char* text, unsigned long* status) override;
    void getCookieFromKey(ZUTF8String_7_0_0* out) override;
    void getInternalId(int* type, const unsigned char** bytes, int* length) override;
    // The internal id, ":" and the replica set (built once).
    void getSesCacheIndex(int* type, const unsigned char** bytes, int* length) override;

    void initExternalVUruzKey(const char* text, unsigned long* status);
    void initExternalLocalKey(const char* text, unsigned long* status);
    // An internal id the server broadcast.
    void initQLVInternal(const char* id, unsigned long* status);
    // A new external id of that version, signed with the current key.
    void updateVersion(std::uint32_t version, unsigned long* status);
    // 0 when the external id's signature matches a key of the replica set.
    void validateSignature(unsigned long* status);
    void clear();

    bool isLocalKey() const { return version_ == NO_VERSION; }
    bool needRegen() const { return needsRegeneration_ != 0; }
    std::uint32_t getVersion() const { return version_; }
    const char* getQLVInternalId() const { return internal_; }
    const char* getExternalId() const { return external_; }
    void* getReplicaSetClient() const { return client_; }

  private:
    static int soleKeyType_;

    void* client_;
    ZUTF8String_7_0_0 index_;
    char internal_[kInternalSize];
    char external_[kExternalSize];
    std::uint32_t version_ = NO_VERSION;
    int needsRegeneration_ = 0;
};

#endif
