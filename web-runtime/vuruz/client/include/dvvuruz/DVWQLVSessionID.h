// A session identifier of the session management server in its two forms.
// The internal form (52 characters: standard base64 of 32 random bytes and
// the host's 6-byte hardware address) is the server's key of the session.
// The external form, which browsers hold, adds "_", a version block (base64
// of the session version, 4 bytes big-endian, and the signing key's
// version, one byte), "_" and a keyed SHA-1 hash of the internal form under
// the replica set's key: 90 characters when made here. Every replica of the
// set holds the same keys and so checks identifiers the others issued.
//
// The keyed hash is the peer's format: HMAC-SHA1 with a 64-byte block,
// except that a key of 64 bytes or more is cut to 64 (not hashed first).
// The version block is not signed, so one internal form and key give the
// same hash for every session version. Both are kept for compatibility.
//
// An object is used by one thread at a time.
#ifndef DVVURUZ_DVWQLVSESSIONID_H
#define DVVURUZ_DVWQLVSESSIONID_H

#include <cstddef>
#include <cstdint>

class DVWQLVKeyTable;

class DVWQLVSessionID {
public:
    static constexpr size_t kInternalLength = 52;
    static constexpr size_t kExternalLength = 90;
    static constexpr size_t kInternalSize = 55;  // buffers: at most 54 characters and a NUL
    static constexpr size_t kExternalSize = 97;  // at most 96 characters and a NUL

    DVWQLVSessionID();

    void reset();
    // A NUL-terminated internal form of at most 54 characters.
    unsigned long import(const char* internal, std::uint32_t version);
    // A presented external form, referenced (not copied): the caller's text
    // must outlive the object's use. Its shape is checked.
    unsigned long importExternal(const char* external);
    unsigned long import(const DVWQLVSessionID& other);
    // Makes what is missing of the external form with the current key.
    unsigned long generate(DVWQLVKeyTable* keys);
    // Checks an imported external form: its version block, with
    // checkSignature its hash against the key of its version, and with
    // isOld whether that key is older than the current one.
    unsigned long validate(bool checkSignature, DVWQLVKeyTable* keys, bool* isOld);
    // 0 when both external forms name the same session with the same hash.
    unsigned long validate(const DVWQLVSessionID& other) const;
    unsigned long exportInternal(char* out) const;  // kInternalSize bytes
    unsigned long exportExternal(char* out) const;  // kExternalSize bytes

    std::uint32_t sessionVersion() const { return sessionVersion_; }
    std::uint8_t keyVersion() const { return keyVersion_; }
    bool hasInternal() const { return internalPresent_; }
    bool hasExternal() const { return externalMade_; }

    // The keyed hash of data (20 bytes into out); 0 or a status.
    static unsigned long keyedHash(const unsigned char* key, size_t keyLength, const char* data, size_t length,
                                   unsigned char out[20]);
    // The process-wide set-up (hardware address, crypto context); false
    // when it failed, and then every operation answers 0x38a0a12d.
    static bool setUp();

    DVWQLVSessionID* next = nullptr;  // the pool's lists

private:
    const char* externalText() const { return imported_ ? reference_ : text_; }

    char text_[kExternalSize];
    const char* reference_ = nullptr;
    bool internalPresent_ = false;
    bool externalMade_ = false;
    bool imported_ = false;
    size_t internalLength_ = 0;  // offset of the first "_"
    size_t secondSeparator_ = 0;
    std::uint8_t keyVersion_ = 0;
    std::uint32_t sessionVersion_ = 0;
};

#endif
