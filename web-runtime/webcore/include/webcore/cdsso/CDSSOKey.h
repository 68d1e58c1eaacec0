// A shared symmetric key that protects single sign-on tokens: its bytes,
// the hasher its signatures use, its key file, and the cipher and
// signature operations a concrete key provides.
//
// Operations return 0 on success and 1 on failure unless said otherwise;
// output buffers are new allocations that the caller frees with free().
#ifndef WEBCORE_CDSSO_CDSSOKEY_H
#define WEBCORE_CDSSO_CDSSOKEY_H

#include <cstddef>
#include <cstdint>

class CDSSOHasher;

class CDSSOKey {
public:
    // Bytes read from a key file; the rest of a longer file is ignored.
    static constexpr size_t MAX_FILE_SIZE = 512;

    explicit CDSSOKey(CDSSOHasher* hasher) : hasher_(hasher) {}
    CDSSOKey(uint32_t length, unsigned char* data, CDSSOHasher* hasher)
        : hasher_(hasher), keyLen_(length), keyData_(data) {}
    CDSSOKey(const CDSSOKey&) = delete;
    CDSSOKey& operator=(const CDSSOKey&) = delete;
    virtual ~CDSSOKey();

    virtual int generateRandom() = 0;
    virtual int encryptBuffer(size_t length, const unsigned char* data, size_t* outLength,
                              unsigned char** out) = 0;
    virtual int decryptBuffer(size_t length, const unsigned char* data, size_t* outLength,
                              unsigned char** out) = 0;
    // 2 when the key has no hasher.
    virtual int signBuffer(size_t length, const unsigned char* data, size_t* outLength,
                           unsigned char** signature) = 0;
    // 0 when the signature matches, 1 when not (or on failure), 2 without hasher.
    virtual int verifyBuffer(size_t length, const unsigned char* data, size_t signatureLength,
                             const unsigned char* signature) = 0;
    virtual const char* algorithmName() const = 0;
    virtual bool validate() const = 0;
    // The clear bytes an encryption and a signature begin with (an IV the
    // reader takes as given): 0 when there are none.
    virtual size_t clearPrefixLength() const { return 0; }

    const unsigned char* getKeyData() const { return keyData_; }
    uint32_t getKeyLen() const { return keyLen_; }
    void setKeyLen(uint32_t length) { keyLen_ = length; }
    // Takes the bytes over (they must come from malloc); frees the old ones.
    void setKeyData(unsigned char* data);
    // Frees the key bytes; the key is then empty (no data, length 0).
    void clear();
    CDSSOHasher* getHasher() const { return hasher_; }

    // The key file holds the key bytes in the variant base64 alphabet and
    // nothing else. Reading: 0, or 1 (path NULL, file unreadable or empty,
    // key not valid) leaving the key empty.
    int readFromFile(const char* path);
    // Writes the file readable and writable by its owner only: 0, or 1.
    int writeToFile(const char* path) const;

private:
    CDSSOHasher* hasher_;  // not owned; may be NULL
    uint32_t keyLen_ = 0;
    unsigned char* keyData_ = nullptr;
};

#endif
