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

int AuthTokCoder::encodeStruct() {
    size_t n = 0;
    unsigned char* der = nullptr;
    if (!asnEncodeAuthTok(static_cast<const cdsso_authtok*>(structure_), localCodePage_, &n, &der)) {
        return ENCODE_FAILED;
    }
    takeData(der, n);
    return OK;
}

int AuthTokCoder::decodeStruct() {
    cdsso_authtok* token = nullptr;
    if (!asnDecodeAuthTok(data_.size(), data_.data(), localCodePage_, &token)) return DECODE_FAILED;
    decoded_ = token;
    return OK;
}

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

int ECCCoder::encodeStruct() {
    size_t n = 0;
    unsigned char* der = nullptr;
    if (!asnEncodeECC(static_cast<const cdsso_ecc*>(structure_), localCodePage_, &n, &der)) {
        return ENCODE_FAILED;
    }
    takeData(der, n);
    return OK;
}

int ECCCoder::decodeStruct() {
    cdsso_ecc* token = nullptr;
    if (!asnDecodeECC(data_.size(), data_.data(), localCodePage_, &token)) return DECODE_FAILED;
    decoded_ = token;
    return OK;
}

VFTCoder::~VFTCoder() {
    auto* token = static_cast<cdsso_vft*>(decoded_);
    cdsso_vft_free(&token);
}

int VFTCoder::encodeStruct() {
    size_t n = 0;
    unsigned char* der = nullptr;
    if (!asnEncodeVFT(static_cast<const cdsso_vft*>(structure_), localCodePage_, &n, &der)) {
        return ENCODE_FAILED;
    }
    takeData(der, n);
    return OK;
}

int VFTCoder::decodeStruct() {
    cdsso_vft* token = nullptr;
    if (!asnDecodeVFT(data_.size(), data_.data(), localCodePage_, &token)) return DECODE_FAILED;
    decoded_ = token;
    return OK;
}

const char* VFTCoder::getTag() {
    return argument_or(cdsso_get_ecsso_default_tokens_use_argument(), cdsso_get_vf_argument(), "KV-VF");
}
