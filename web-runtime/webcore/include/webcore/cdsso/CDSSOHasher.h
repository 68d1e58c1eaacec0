// The digest that token signatures are made over. One hasher serves the
// process: the first one registered (the library's SHA-1 hasher, made at
// load time) is the instance.
#ifndef WEBCORE_CDSSO_CDSSOHASHER_H
#define WEBCORE_CDSSO_CDSSOHASHER_H

#include <cstddef>

class CDSSOHasher {
public:
    // 0 and a new digest (free with free()) and its length, or 1.
    virtual int hashBuffer(size_t length, const unsigned char* data, size_t* outLength,
                           unsigned char** digest) = 0;
    virtual const char* algorithmName() const = 0;
    virtual ~CDSSOHasher() = default;

    static CDSSOHasher* getInstance();
    // Keeps h only when no hasher is registered yet.
    static void setInstance(CDSSOHasher* h);
};

// SHA-1, as every peer signs with it; kept for compatibility with them.
class SHAHasher : public CDSSOHasher {
public:
    SHAHasher();
    int hashBuffer(size_t length, const unsigned char* data, size_t* outLength,
                   unsigned char** digest) override;
    const char* algorithmName() const override { return "SHA"; }

    static constexpr size_t DIGEST_SIZE = 20;
};

#endif
