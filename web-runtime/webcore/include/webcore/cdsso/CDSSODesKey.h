// The token key: three-key triple DES, in CBC mode with a random prefix
// block or in ECB mode (one choice for the whole process), and signatures
// that encrypt a SHA-1 digest of the zero-padded data.
//
// Triple DES, the ECB mode, SHA-1 and the encrypt-the-digest signature are
// what the peers that exchange these tokens speak; they stay for
// compatibility with them, not because they would be chosen today.
//
// Wire forms (n = data length rounded up to a multiple of 8; data is
// zero-padded and the padding is never removed):
//   ECB: E(data), n bytes.
//   CBC: IV (8 clear bytes) | E_cbc(IV, random block (8) | data), 16 + n bytes.
//   signature: encryptBuffer(SHA-1(data) ) = 24 bytes (ECB) or 40 (CBC).
// Every CBC encryption draws a fresh IV and random block.
#ifndef WEBCORE_CDSSO_CDSSODESKEY_H
#define WEBCORE_CDSSO_CDSSODESKEY_H

#include "webcore/cdsso/CDSSOKey.h"

class CDSSODesKey : public CDSSOKey {
public:
    static constexpr uint32_t KEY_SIZE = 24;
    static constexpr uint32_t NUMBER_OF_KEYS = 3;

    explicit CDSSODesKey(CDSSOHasher* hasher) : CDSSOKey(hasher) {}
    CDSSODesKey(uint32_t length, unsigned char* data, CDSSOHasher* hasher)
        : CDSSOKey(length, data, hasher) {}

    // Three random single-DES keys with odd parity.
    int generateRandom() override;
    int encryptBuffer(size_t length, const unsigned char* data, size_t* outLength,
                      unsigned char** out) override;
    // Refuses lengths that are not a multiple of 8, 0 in ECB mode and 16 or
    // less in CBC mode.
    int decryptBuffer(size_t length, const unsigned char* data, size_t* outLength,
                      unsigned char** out) override;
    int signBuffer(size_t length, const unsigned char* data, size_t* outLength,
                   unsigned char** signature) override;
    int verifyBuffer(size_t length, const unsigned char* data, size_t signatureLength,
                     const unsigned char* signature) override;
    const char* algorithmName() const override { return "3DES"; }
    // At least 24 bytes (the cipher uses the first 24).
    bool validate() const override { return getKeyLen() >= KEY_SIZE; }
    // The IV of a CBC encryption; ECB has none.
    size_t clearPrefixLength() const override { return useCBC ? 8 : 0; }
    const unsigned char* getKeySchedule() const { return getKeyData(); }

    // Process-wide switches, set during configuration.
    static void setUseCBC(int on) { useCBC = on; }
    static int getUseCBC() { return useCBC; }
    static void setUsePre510Tokens(int on) { usePre510Tokens = on; }
    static int getUsePre510Tokens() { return usePre510Tokens; }

    static int useCBC;           // initially 1
    static int usePre510Tokens;  // initially 0: the standard base64 alphabet
};

#endif
