// Per-type parts of the token coders.
#include "webcore/cdsso/TokenCoders.h"

#include "webcore/cdsso.h"
#include "webcore/cdsso/cdsso_asn.h"

namespace {

const char* argument_or(int useArgument, const char* argument, const char* fallback) {
    return useArgument && argument != nullptr && *argument != '\0' ? argument : fallback;
}

}  // namespace

AuthTokCoder::~AuthTokCoder() {
    auto* token = static_cast<cdsso_authtok*>(decoded_);
    cdsso_authtok_free(&token);
}

int AuthTokCoder::encodeStruct() { return encodeWith(asnEncodeAuthTok); }

int AuthTokCoder::decodeStruct() { return decodeWith(asnDecodeAuthTok); }

int AuthTokCoder::protect() {
    if (sign_ || !encrypt_) return PROTECTION_MISMATCH;
    return TokenCoder::protect();
}

int AuthTokCoder::unprotect() {
    if (sign_ || !encrypt_) return PROTECTION_MISMATCH;
    return TokenCoder::unprotect();
}

const char* AuthTokNewCoder::getTag() {
    return argument_or(cdsso_get_cdsso_default_tokens_use_argument(), cdsso_get_cdsso_argument(), "KV-ID");
}

ECCCoder::~ECCCoder() {
    auto* token = static_cast<cdsso_ecc*>(decoded_);
    cdsso_ecc_free(&token);
}

int ECCCoder::encodeStruct() { return encodeWith(asnEncodeECC); }

int ECCCoder::decodeStruct() { return decodeWith(asnDecodeECC); }

VFTCoder::~VFTCoder() {
    auto* token = static_cast<cdsso_vft*>(decoded_);
    cdsso_vft_free(&token);
}

int VFTCoder::encodeStruct() { return encodeWith(asnEncodeVFT); }

int VFTCoder::decodeStruct() { return decodeWith(asnDecodeVFT); }

const char* VFTCoder::getTag() {
    return argument_or(cdsso_get_ecsso_default_tokens_use_argument(), cdsso_get_vf_argument(), "KV-VF");
}
