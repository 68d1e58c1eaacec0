// The coder of each token type: its structure codec, its tag and, for the
// authentication tokens, no container and encryption without signing as
// the only protection.
#ifndef WEBCORE_CDSSO_TOKENCODERS_H
#define WEBCORE_CDSSO_TOKENCODERS_H

#include "webcore/cdsso/TokenCoder.h"

// Type 0: authentication token, tag "KV-ID".
class AuthTokCoder : public TokenCoder {
public:
    ~AuthTokCoder() override;

protected:
    int encodeStruct() override;
    int decodeStruct() override;
    const char* getTag() override { return "KV-ID"; }
    int encodeContainer() override { return OK; }
    int decodeContainer() override { return OK; }
    // The authentication token is only ever encrypted, never signed, and
    // so carries no integrity check of its own: that is the form every peer
    // writes and reads, kept for compatibility with them. Anything else is
    // refused before the key is looked up.
    int protect() override;
    int unprotect() override;
};

// Type 3: authentication token whose tag is the configured cross-domain
// argument when tokens are to use it.
class AuthTokNewCoder : public AuthTokCoder {
protected:
    const char* getTag() override;
};

// Type 1: community cookie, tag "KV-ECC".
class ECCCoder : public TokenCoder {
public:
    ~ECCCoder() override;

protected:
    int encodeStruct() override;
    int decodeStruct() override;
    const char* getTag() override { return "KV-ECC"; }
};

// Type 2: vouch-for token, tag "KV-VF" or the configured vouch-for
// argument when community tokens are to use it.
class VFTCoder : public TokenCoder {
public:
    ~VFTCoder() override;

protected:
    int encodeStruct() override;
    int decodeStruct() override;
    const char* getTag() override;
};

#endif
