// The token coder: one pipeline that turns a token structure into the text
// that travels in a URL argument, form field or cookie, and back. A coder
// codes exactly one token: set it up, run encode or decode once, take the
// result, destroy it.
//
// Encoding: DER structure -> signature and/or encryption under the key of
// the key table -> container (types that have one) -> base64 -> "tag=text".
// Decoding runs the steps backwards; the first failing step's status is
// kept and returned.
#ifndef WEBCORE_CDSSO_TOKENCODER_H
#define WEBCORE_CDSSO_TOKENCODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDSSOKey;

class TokenCoder {
public:
    // Container versions: CBC mode writes 410, ECB mode 372.
    static constexpr int32_t CURRENT_VERSION = 410;
    static constexpr int32_t VERSION_372 = 372;

    // The coder's statuses (the token interface translates them).
    enum Status {
        OK = 0,
        KEY_NOT_FOUND = 1,
        ENCODE_FAILED = 2,
        DECODE_FAILED = 3,
        ENCRYPT_FAILED = 4,
        DECRYPT_FAILED = 5,
        SIGN_FAILED = 6,
        VERIFY_FAILED = 7,
        BAD_ARGUMENT = 8,  // also empty or undecodable base64, inconsistent container lengths
        PROTECTION_MISMATCH = 9,
        VERSION_MISMATCH = 10,
    };

    // The coder of a token type (0-3), or NULL for an unknown type.
    static TokenCoder* create(int type);

    TokenCoder() = default;
    TokenCoder(const TokenCoder&) = delete;
    TokenCoder& operator=(const TokenCoder&) = delete;
    virtual ~TokenCoder() = default;

    // 0, or 8 when the key name or the structure is NULL.
    int setEncodeInfo(const char* keyName, int encrypt, int sign, int localCodePage,
                      const void* structure);
    // 0, or 8 when the key name or the text is NULL or the length is 0.
    int setDecodeInfo(const char* keyName, int encrypt, int sign, int localCodePage,
                      const char* text, size_t length);
    int encode();
    int decode();
    // A new NUL-terminated copy of the text (free with free()) and its length.
    int getEncodeResult(char** text, size_t* length);
    // Hands the decoded structure over to the caller.
    int getDecodeResult(void** structure);
    // After a decode that succeeded: the identity of the text's sealed
    // bytes (cdsso_token_decode_id), 32 bytes; NULL otherwise.
    const unsigned char* sealedIdentity() const { return status_ == OK && identified_ ? identity_ : nullptr; }

    int status() const { return status_; }

protected:
    virtual int encodeStruct() = 0;
    virtual int decodeStruct() = 0;
    virtual const char* getTag() = 0;
    virtual int encodeContainer();
    virtual int decodeContainer();
    virtual int protect();
    virtual int unprotect();
    // Notes the identity of what the key sealed before it is unsealed.
    bool noteIdentity(const CDSSOKey& key);

    // Takes a malloc'd buffer over as the working data.
    void takeData(unsigned char* buffer, size_t length);

    // The structure codec of a type: DER of the structure to encode into
    // the data, or the data decoded into a new structure.
    template <typename T>
    int encodeWith(int (*encode)(const T*, int, size_t*, unsigned char**)) {
        size_t n = 0;
        unsigned char* der = nullptr;
        if (!encode(static_cast<const T*>(structure_), localCodePage_, &n, &der)) return ENCODE_FAILED;
        takeData(der, n);
        return OK;
    }
    template <typename T>
    int decodeWith(int (*decode)(size_t, const unsigned char*, int, T**)) {
        T* decoded = nullptr;
        if (!decode(data_.size(), data_.data(), localCodePage_, &decoded)) return DECODE_FAILED;
        decoded_ = decoded;
        return OK;
    }

    int32_t version_ = 0;
    std::string decodeKey_;
    std::string encodeKey_;
    int32_t encrypt_ = 0;
    int32_t sign_ = 0;
    std::vector<unsigned char> data_;
    std::vector<unsigned char> signature_;
    int status_ = BAD_ARGUMENT;
    const void* structure_ = nullptr;  // the structure to encode (not owned)
    void* decoded_ = nullptr;          // the decoded structure until handed over
    int localCodePage_ = 0;
    unsigned char identity_[32] = {};
    bool identified_ = false;
};

#endif
