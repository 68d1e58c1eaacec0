// The token pipeline shared by every token type.
#include "webcore/cdsso/TokenCoder.h"

#include <cstdlib>
#include <cstring>

#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/cdsso/CDSSOKeyTable.h"
#include "webcore/cdsso/TokenCoders.h"
#include "webcore/cdsso/cdsso_asn.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"

// Takes a token through its stages in either direction, with data_ holding the current form.
// encode serialises the structure, signs and encrypts it, wraps it in a container and writes
// tagged base64; decode undoes this in reverse. The caller owns the coder made here, calls
// setEncodeInfo or setDecodeInfo, then encode or decode, then the matching result getter. A failed
// stage stays in status_ and makes the later calls return it until a new set call succeeds.
TokenCoder* TokenCoder::create(int type) {
    switch (type) {
    case 0: return new AuthTokCoder();
    case 1: return new ECCCoder();
    case 2: return new VFTCoder();
    case 3: return new AuthTokNewCoder();
    default: return nullptr;
    }
}

// Takes over a malloc'd buffer: its bytes are copied into data_ and it is freed, so the caller
// must not use it again.
void TokenCoder::takeData(unsigned char* buffer, size_t length) {
    data_.assign(buffer, buffer + length);
    std::free(buffer);
}

int TokenCoder::setEncodeInfo(const char* keyName, int encrypt, int sign, int localCodePage,
                              const void* structure) {
    if (keyName == nullptr || structure == nullptr) return status_ = BAD_ARGUMENT;
    encodeKey_ = keyName;
    encrypt_ = encrypt;
    sign_ = sign;
    localCodePage_ = localCodePage;
    // Only the pointer is kept, so the structure must stay alive until encode has run.
    structure_ = structure;
    data_.clear();
    return status_ = OK;
}

int TokenCoder::setDecodeInfo(const char* keyName, int encrypt, int sign, int localCodePage,
                              const char* text, size_t length) {
    if (keyName == nullptr || text == nullptr || length == 0) return status_ = BAD_ARGUMENT;
    decodeKey_ = keyName;
    encrypt_ = encrypt;
    sign_ = sign;
    localCodePage_ = localCodePage;
    data_.assign(text, text + length);
    return status_ = OK;
}

int TokenCoder::encode() {
    if (status_ != OK) return status_;
    if ((status_ = encodeStruct()) != OK) return status_;
    if ((status_ = protect()) != OK) return status_;
    if ((status_ = encodeContainer()) != OK) return status_;
    // decode picks its base64 form by the same setting, so writer and reader must agree on it.
    char* text = CDSSODesKey::getUsePre510Tokens() ? mime64_encode(data_.data(), data_.size())
                                                   : base64_std_encode(data_.data(), data_.size());
    if (text == nullptr) return status_ = BAD_ARGUMENT;
    const char* tag = getTag();
    const size_t tagLength = std::strlen(tag);
    const size_t textLength = std::strlen(text);
    // A tag of 2 characters and a text of 8 give 11 bytes. There is no terminator here;
    // getEncodeResult adds one to its copy.
    data_.resize(tagLength + 1 + textLength);
    std::memcpy(data_.data(), tag, tagLength);
    data_[tagLength] = '=';
    std::memcpy(data_.data() + tagLength + 1, text, textLength);
    std::free(text);
    return status_;
}

int TokenCoder::decode() {
    if (status_ != OK) return status_;
    // The tag and its "=" are optional. The rest must be the one canonical
    // base64 text of the token's bytes: a token that could be spelt another
    // way (padding left out, characters added, blanks) could be taken for a
    // token not seen before.
    const char* text = reinterpret_cast<const char*>(data_.data());
    size_t length = data_.size();
    const char* tag = getTag();
    const size_t tagLength = std::strlen(tag);
    // The length must be greater than the tag's, not equal to it, so that text[tagLength] is still
    // inside data_.
    if (length > tagLength && std::memcmp(text, tag, tagLength) == 0 && text[tagLength] == '=') {
        text += tagLength + 1;
        length -= tagLength + 1;
    }
    // 16 characters give room for 13 bytes, one more than the 12 they can hold; the extra byte
    // also keeps the buffer non-empty when fewer than 4 characters are left.
    std::vector<unsigned char> bytes(length / 4 * 3 + 1);
    size_t got = 0;
    const int decoded = CDSSODesKey::getUsePre510Tokens() ? mime64_decode_canonical(text, length, bytes.data(), &got)
                                                          : base64_std_decode_canonical(text, length, bytes.data(), &got);
    if (decoded == 0 || got == 0) return status_ = BAD_ARGUMENT;
    bytes.resize(got);
    // text points into data_, so data_ may be replaced only now that decoding is done.
    data_.swap(bytes);
    // The order matters: the container supplies the data and signature that unprotect works on,
    // and decodeStruct runs only after decryption and verification, where the token has them, have
    // succeeded.
    if ((status_ = decodeContainer()) != OK) return status_;
    if ((status_ = unprotect()) != OK) return status_;
    return status_ = decodeStruct();
}

int TokenCoder::getEncodeResult(char** text, size_t* length) {
    if (status_ != OK) return status_;
    if (text == nullptr || length == nullptr || data_.empty()) return BAD_ARGUMENT;
    // The caller frees this copy. The terminator is not counted in *length.
    auto* out = static_cast<char*>(std::malloc(data_.size() + 1));
    if (out == nullptr) return BAD_ARGUMENT;
    std::memcpy(out, data_.data(), data_.size());
    out[data_.size()] = '\0';
    *text = out;
    *length = data_.size();
    return status_;
}

int TokenCoder::getDecodeResult(void** structure) {
    if (status_ != OK) return status_;
    if (structure == nullptr || decoded_ == nullptr) return BAD_ARGUMENT;
    *structure = decoded_;
    // Ownership passes to the caller, so a second call finds nothing and returns BAD_ARGUMENT.
    decoded_ = nullptr;
    return status_;
}

namespace {

// Runs a key operation that hands out a new buffer; its result replaces
// the target. False when the operation fails.
template <typename Operation>
bool replace_with(std::vector<unsigned char>& target, Operation operation) {
    size_t n = 0;
    unsigned char* out = nullptr;
    if (operation(&n, &out) != 0) return false;
    // The target is replaced only after the operation has finished, which lets the operation read
    // from that same target. On failure the target keeps its old bytes.
    target.assign(out, out + n);
    std::free(out);
    return true;
}

}  // namespace

// Signs first and encrypts second, so the signature covers the plain data and unprotect must
// decrypt before it verifies. The key must exist even when neither step is asked for.
int TokenCoder::protect() {
    CDSSOKey* key = CDSSOKeyTable::getInstance()->getEntry(encodeKey_.c_str());
    if (key == nullptr) return KEY_NOT_FOUND;
    if (sign_ && !replace_with(signature_, [&](size_t* n, unsigned char** out) {
            return key->signBuffer(data_.size(), data_.data(), n, out);
        })) {
        return SIGN_FAILED;
    }
    if (encrypt_ && !replace_with(data_, [&](size_t* n, unsigned char** out) {
            return key->encryptBuffer(data_.size(), data_.data(), n, out);
        })) {
        return ENCRYPT_FAILED;
    }
    return OK;
}

// Computes a SHA-256 of the token as received into identity_. identified_ is true only after the
// whole digest succeeded, so a failure cannot leave an older identity looking current.
bool TokenCoder::noteIdentity(const CDSSOKey& key) {
    identified_ = false;
    // In CBC mode the IV affects only the first decrypted block, which CDSSODesKey drops. A token
    // with a changed IV therefore still decrypts to the same content, and leaving the IV out gives
    // both the same identity.
    const size_t iv = key.clearPrefixLength();
    // The data counts from behind its IV when it is encrypted, whole when
    // it is only signed; the signature from behind its own IV. The data's
    // length goes first, so that no two splits of the bytes hash alike.
    const size_t dataFrom = encrypt_ && data_.size() >= iv ? iv : 0;
    const size_t signatureFrom = sign_ && signature_.size() >= iv ? iv : 0;
    // With a prefix of 8, encrypted data of 48 bytes and a signature of 40 are hashed as the
    // number 40, then 40 bytes, then 32. The number is hashed in the machine's own byte order, so
    // identities made under different byte orders do not compare.
    const uint64_t dataLength = data_.size() - dataFrom;
    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_MD* md = ctx != nullptr ? NBR_EVP_get_digestbyname(ctx, "SHA256") : nullptr;
    NBR_EVP_MD_CTX* mctx = md != nullptr ? NBR_EVP_MD_CTX_new(ctx) : nullptr;
    // Each step above yields null if the one before it failed, so this one test covers all three.
    if (mctx == nullptr) {
        DVWNBRLogError(md == nullptr ? "NBR_EVP_get_digestbyname" : "NBR_EVP_MD_CTX_new");
        return false;
    }
    unsigned int got = 0;
    const char* failed = nullptr;
    if (NBR_EVP_DigestInit(mctx, md) != 1) {
        failed = "NBR_EVP_DigestInit";
    } else if (NBR_EVP_DigestUpdate(mctx, &dataLength, sizeof dataLength) != 1 ||
               NBR_EVP_DigestUpdate(mctx, data_.data() + dataFrom, data_.size() - dataFrom) != 1 ||
               (sign_ && NBR_EVP_DigestUpdate(mctx, signature_.data() + signatureFrom,
                                              signature_.size() - signatureFrom) != 1)) {
        failed = "NBR_EVP_DigestUpdate";
    } else if (NBR_EVP_DigestFinal(mctx, identity_, &got) != 1 || got != sizeof identity_) {
        failed = "NBR_EVP_DigestFinal";
    }
    NBR_EVP_MD_CTX_free(mctx);
    if (failed != nullptr) DVWNBRLogError(failed);
    identified_ = failed == nullptr;
    return identified_;
}

int TokenCoder::unprotect() {
    CDSSOKey* key = CDSSOKeyTable::getInstance()->getEntry(decodeKey_.c_str());
    if (key == nullptr) return KEY_NOT_FOUND;
    // Must come before decryption, which replaces the data_ that the identity is taken from.
    if (!noteIdentity(*key)) return DECRYPT_FAILED;
    if (encrypt_ && !replace_with(data_, [&](size_t* n, unsigned char** out) {
            return key->decryptBuffer(data_.size(), data_.data(), n, out);
        })) {
        return DECRYPT_FAILED;
    }
    // Decrypted data keeps its zero padding, yet the signature still matches because CDSSODesKey
    // pads before hashing: 13 signed bytes are hashed as 16, the same 16 that decryption returns.
    if (sign_ && key->verifyBuffer(data_.size(), data_.data(), signature_.size(), signature_.data()) != 0) {
        return VERIFY_FAILED;
    }
    return OK;
}

int TokenCoder::encodeContainer() {
    cdsso_token token{};
    // The version tells the reader which cipher mode was used; decodeContainer refuses a token
    // whose version differs from its own setting.
    token.version = CDSSODesKey::getUseCBC() ? CURRENT_VERSION : VERSION_372;
    token.encrypted = encrypt_ ? 2 : 0;
    token.sign = sign_ ? 1 : 0;
    token.signature_length = static_cast<int32_t>(signature_.size());
    // The token only borrows the storage of signature_ and data_, so neither may change until
    // asnEncodeToken has returned.
    token.signature = signature_.data();
    token.data_length = static_cast<int32_t>(data_.size());
    token.data = data_.data();
    size_t n = 0;
    unsigned char* der = nullptr;
    if (!asnEncodeToken(&token, localCodePage_, &n, &der)) return ENCODE_FAILED;
    takeData(der, n);
    return OK;
}

int TokenCoder::decodeContainer() {
    cdsso_token* token = nullptr;
    if (!asnDecodeToken(data_.size(), data_.data(), localCodePage_, &token)) return DECODE_FAILED;
    int rc = OK;
    const int32_t expected = CDSSODesKey::getUseCBC() ? CURRENT_VERSION : VERSION_372;
    // The caller's flags are a minimum: a token without a protection that was asked for is
    // refused, while one with more than was asked for goes on.
    if (sign_ && token->sign == 0) {
        rc = PROTECTION_MISMATCH;
    } else if (encrypt_ && token->encrypted == 0) {
        rc = PROTECTION_MISMATCH;
    } else if (token->version != expected) {
        rc = VERSION_MISMATCH;
    } else if ((token->encrypted != 0 && token->encrypted != 2) || (token->sign != 0 && token->sign != 1)) {
        // Writers put exactly 2 and 1 there: any other value is a changed
        // text of some token, never a token of its own.
        rc = BAD_ARGUMENT;
    } else if (token->data_length < 0 || token->signature_length < 0 ||
               static_cast<size_t>(token->data_length) > data_.size() ||
               static_cast<size_t>(token->signature_length) > data_.size()) {
        rc = BAD_ARGUMENT;
    } else {
        // The lengths were checked against the size of the whole container before these copies
        // read from the token.
        signature_.assign(token->signature, token->signature + token->signature_length);
        data_.assign(token->data, token->data + token->data_length);
        version_ = token->version;
        // From here on the token's own flags count: if the caller passed encrypt 0 and the token
        // says 2, unprotect still decrypts it.
        encrypt_ = token->encrypted;
        sign_ = token->sign;
    }
    // Reached on success and refusal alike; the members hold copies, so nothing refers to the
    // token afterwards.
    cdsso_token_struct_free(token);
    return rc;
}
