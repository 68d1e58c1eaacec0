#include "dvvuruz/DVWQLVSessionID.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "dvqlv_log.h"
#include "dvvuruz/DVWQLVKeyTable.h"
#include "dvvuruz/dvqlv_status.h"
#include "kv/kv_msg.h"
#include "kv_uuid.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"

namespace {

constexpr size_t kRandomBytes = 32;
constexpr size_t kAddressBytes = 6;
constexpr size_t kBlockBytes = 5;
constexpr size_t kHashBytes = 20;
constexpr size_t kHmacBlock = 64;
// The shape of a presented identifier.
constexpr size_t kMaxFirstSeparator = 54;
constexpr size_t kMaxSeparatorDistance = 9;
constexpr size_t kMaxHashPart = 29;  // the second "_" and the hash text

struct ProcessState {
    unsigned char address[kAddressBytes] = {};
    NBR_Context* crypto = nullptr;
    pthread_key_t digestSlot{};
    bool initialized = false;
};

struct ThreadDigest {
    NBR_EVP_MD_CTX* context = nullptr;
    const NBR_EVP_MD* sha1 = nullptr;
};

ProcessState g_state;
std::once_flag g_once;

void freeThreadDigest(void* data) {
    auto* digest = static_cast<ThreadDigest*>(data);
    if (digest->context != nullptr) NBR_EVP_MD_CTX_free(digest->context);
    delete digest;
}

void setUpProcess() {
    unsigned long status = 0;
    kv_get_802_addr(g_state.address, &status);
    if (status != 0) {
        unsigned char text[KV_MSG_ERROR_TEXT_SIZE] = {};
        int found = 0;
        kv_error_inq_text_utf8(status, text, &found);
        DVQLV_MSG(QNFDS0151E, reinterpret_cast<const char*>(text), status);
        return;
    }
    g_state.crypto = DVWNBRGetContext();
    if (g_state.crypto == nullptr) return;
    if (pthread_key_create(&g_state.digestSlot, freeThreadDigest) != 0) return;
    g_state.initialized = true;
}

// The calling thread's digest, made on its first hash.
ThreadDigest* threadDigest() {
    auto* digest = static_cast<ThreadDigest*>(pthread_getspecific(g_state.digestSlot));
    if (digest != nullptr) return digest;
    const NBR_EVP_MD* sha1 = NBR_EVP_get_digestbyname(g_state.crypto, "SHA1");
    NBR_EVP_MD_CTX* context = sha1 != nullptr ? NBR_EVP_MD_CTX_new(g_state.crypto) : nullptr;
    if (context == nullptr) {
        DVQLV_MSG(QNFDS0314E, "NBR_EVP_get_digestbyname()");
        return nullptr;
    }
    digest = new ThreadDigest{context, sha1};
    pthread_setspecific(g_state.digestSlot, digest);
    return digest;
}

bool sha1(ThreadDigest* digest, const unsigned char* first, size_t firstLength, const void* second,
          size_t secondLength, unsigned char out[kHashBytes]) {
    return NBR_EVP_DigestInit(digest->context, digest->sha1) == 1 &&
           NBR_EVP_DigestUpdate(digest->context, first, firstLength) == 1 &&
           NBR_EVP_DigestUpdate(digest->context, second, secondLength) == 1 &&
           NBR_EVP_DigestFinal(digest->context, out, nullptr) == 1;
}

// Decodes exactly `expected` bytes from the text (its last character, the
// padding "=", left out); false for any other count.
bool decodeExactly(const char* text, size_t length, unsigned char* out, size_t expected) {
    if (length < 1) return false;
    unsigned char buffer[64];
    if (length - 1 > sizeof buffer) return false;
    size_t decoded = 0;
    base64_std_decode2(text, length - 1, buffer, &decoded);
    if (decoded != expected) return false;
    std::memcpy(out, buffer, expected);
    return true;
}

// Hashes are compared in constant time.
bool sameBytes(const unsigned char* a, const unsigned char* b, size_t length) {
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

bool DVWQLVSessionID::setUp() {
    std::call_once(g_once, setUpProcess);
    return g_state.initialized;
}

DVWQLVSessionID::DVWQLVSessionID() {
    std::memset(text_, 0, sizeof text_);
    setUp();
}

void DVWQLVSessionID::reset() {
    internalPresent_ = false;
    externalMade_ = false;
    imported_ = false;
    reference_ = nullptr;
    sessionVersion_ = 0;
}

unsigned long DVWQLVSessionID::keyedHash(const unsigned char* key, size_t keyLength, const char* data, size_t length,
                                         unsigned char out[20]) {
    if (!setUp()) return dvqlv::kGeneralFailure;
    ThreadDigest* digest = threadDigest();
    if (digest == nullptr) return dvqlv::kGeneralFailure;
    // The peer's key preparation: shorter keys are padded with zeros, longer
    // ones cut to the block (not hashed first).
    unsigned char block[kHmacBlock] = {};
    std::memcpy(block, key, keyLength < kHmacBlock ? keyLength : kHmacBlock);
    unsigned char pad[kHmacBlock];
    for (size_t i = 0; i < kHmacBlock; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    unsigned char inner[kHashBytes];
    bool ok = sha1(digest, pad, sizeof pad, data, length, inner);
    for (size_t i = 0; i < kHmacBlock; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
    ok = ok && sha1(digest, pad, sizeof pad, inner, sizeof inner, out);
    std::memset(block, 0, sizeof block);
    std::memset(pad, 0, sizeof pad);
    return ok ? 0 : dvqlv::kGeneralFailure;
}

unsigned long DVWQLVSessionID::import(const char* internal, std::uint32_t version) {
    if (!setUp()) return dvqlv::kGeneralFailure;
    reset();
    const size_t length = internal != nullptr ? strnlen(internal, kInternalSize) : kInternalSize;
    if (length >= kInternalSize) return dvqlv::kInvalidId;
    std::memcpy(text_, internal, length);
    text_[length] = '\0';
    internalLength_ = length;
    internalPresent_ = true;
    sessionVersion_ = version;
    return 0;
}

unsigned long DVWQLVSessionID::importExternal(const char* external) {
    if (!setUp()) return dvqlv::kGeneralFailure;
    reset();
    if (external == nullptr) return dvqlv::kInvalidId;
    const size_t length = strnlen(external, kExternalSize);
    const char* first = static_cast<const char*>(std::memchr(external, '_', length));
    if (first == nullptr || static_cast<size_t>(first - external) > kMaxFirstSeparator) return dvqlv::kInvalidId;
    const size_t firstAt = static_cast<size_t>(first - external);
    const char* second = static_cast<const char*>(std::memchr(first + 1, '_', length - firstAt - 1));
    if (second == nullptr || static_cast<size_t>(second - first) > kMaxSeparatorDistance) return dvqlv::kInvalidId;
    const size_t secondAt = static_cast<size_t>(second - external);
    if (length - secondAt > kMaxHashPart) return dvqlv::kInvalidId;
    reference_ = external;
    imported_ = true;
    externalMade_ = true;
    internalLength_ = firstAt;
    secondSeparator_ = secondAt;
    return 0;
}

unsigned long DVWQLVSessionID::import(const DVWQLVSessionID& other) {
    if (!setUp()) return dvqlv::kGeneralFailure;
    internalPresent_ = other.internalPresent_;
    externalMade_ = other.externalMade_;
    imported_ = other.imported_;
    reference_ = other.reference_;
    internalLength_ = other.internalLength_;
    secondSeparator_ = other.secondSeparator_;
    keyVersion_ = other.keyVersion_;
    sessionVersion_ = other.sessionVersion_;
    if (!other.imported_) std::memcpy(text_, other.text_, sizeof text_);
    return 0;
}

unsigned long DVWQLVSessionID::generate(DVWQLVKeyTable* keys) {
    if (!setUp()) return dvqlv::kGeneralFailure;
    if (externalMade_) return 0;
    if (!internalPresent_) {
        unsigned char raw[kRandomBytes + kAddressBytes];
        const unsigned long random = DVWRandom::random(raw, kRandomBytes);
        if (random != 0) return random;
        std::memcpy(raw + kRandomBytes, g_state.address, kAddressBytes);
        size_t written = 0;
        base64_std_encode2(raw, sizeof raw, text_, &written);
        std::memset(raw, 0, sizeof raw);
        internalLength_ = written;
        internalPresent_ = true;
    }
    text_[internalLength_] = '_';

    DVWQLVKeyTable::KeyView key;
    int version = 0;
    unsigned long status = keys != nullptr ? keys->getCurrentKey(&key, &version) : dvqlv::kNoKeys;
    if (status != 0) return status;
    keyVersion_ = static_cast<std::uint8_t>(version & 0xff);
    const unsigned char block[kBlockBytes] = {
        static_cast<unsigned char>(sessionVersion_ >> 24), static_cast<unsigned char>(sessionVersion_ >> 16),
        static_cast<unsigned char>(sessionVersion_ >> 8), static_cast<unsigned char>(sessionVersion_), keyVersion_};
    unsigned char hash[kHashBytes];
    status = keyedHash(key.bytes, key.length, text_, internalLength_, hash);
    const unsigned long released = keys->releaseLock();
    if (status != 0) return status;
    if (released != 0) return released;

    char* at = text_ + internalLength_ + 1;
    size_t written = 0;
    base64_std_encode2(block, sizeof block, at, &written);
    at += written;
    *at = '_';
    secondSeparator_ = static_cast<size_t>(at - text_);
    base64_std_encode2(hash, sizeof hash, at + 1, &written);
    externalMade_ = true;
    return 0;
}

unsigned long DVWQLVSessionID::validate(bool checkSignature, DVWQLVKeyTable* keys, bool* isOld) {
    if (!setUp()) return dvqlv::kGeneralFailure;
    if (!externalMade_) return dvqlv::kInvalidId;
    const char* text = externalText();
    unsigned char block[kBlockBytes];
    if (!decodeExactly(text + internalLength_ + 1, secondSeparator_ - internalLength_ - 1, block, kBlockBytes))
        return dvqlv::kInvalidId;
    sessionVersion_ = (static_cast<std::uint32_t>(block[0]) << 24) | (static_cast<std::uint32_t>(block[1]) << 16) |
                      (static_cast<std::uint32_t>(block[2]) << 8) | block[3];
    keyVersion_ = block[4];

    if (checkSignature) {
        unsigned char presented[kHashBytes];
        const size_t hashLength = strnlen(text + secondSeparator_ + 1, kMaxHashPart);
        if (!decodeExactly(text + secondSeparator_ + 1, hashLength, presented, kHashBytes)) return dvqlv::kInvalidId;
        DVWQLVKeyTable::KeyView key;
        if (keys == nullptr) return dvqlv::kKeyNotFound;
        unsigned long status = keys->getKey(keyVersion_, &key);
        if (status != 0) return status;
        unsigned char expected[kHashBytes];
        status = keyedHash(key.bytes, key.length, text, internalLength_, expected);
        const unsigned long released = keys->releaseLock();
        if (status != 0) return status;
        if (released != 0) return released;
        if (!sameBytes(presented, expected, kHashBytes)) return dvqlv::kInvalidId;
    }
    if (isOld != nullptr) {
        int current = 0;
        const unsigned long status = keys != nullptr ? keys->getCurrentKeyVersion(&current) : dvqlv::kNoKeys;
        if (status != 0) return status;
        const auto currentByte = static_cast<std::uint8_t>(current & 0xff);
        if (keyVersion_ > currentByte) return dvqlv::kInvalidId;
        *isOld = keyVersion_ != currentByte;
    }
    return 0;
}

unsigned long DVWQLVSessionID::validate(const DVWQLVSessionID& other) const {
    if (!g_state.initialized) return dvqlv::kGeneralFailure;
    if (!externalMade_ || !other.externalMade_) return dvqlv::kInvalidId;
    const char* a = externalText();
    const char* b = other.externalText();
    if (internalLength_ != other.internalLength_ || std::memcmp(a, b, internalLength_) != 0) return dvqlv::kInvalidId;
    const char* hashA = a + secondSeparator_ + 1;
    const char* hashB = b + other.secondSeparator_ + 1;
    const size_t lengthA = strnlen(hashA, kMaxHashPart);
    const size_t lengthB = strnlen(hashB, kMaxHashPart);
    if (lengthA != lengthB || !sameBytes(reinterpret_cast<const unsigned char*>(hashA),
                                         reinterpret_cast<const unsigned char*>(hashB), lengthA))
        return dvqlv::kInvalidId;
    return 0;
}

unsigned long DVWQLVSessionID::exportInternal(char* out) const {
    if (!g_state.initialized) return dvqlv::kGeneralFailure;
    if (!internalPresent_ && !externalMade_) return dvqlv::kInvalidId;
    const char* text = imported_ ? reference_ : text_;
    std::memcpy(out, text, internalLength_);
    out[internalLength_] = '\0';
    return 0;
}

unsigned long DVWQLVSessionID::exportExternal(char* out) const {
    if (!g_state.initialized) return dvqlv::kGeneralFailure;
    if (!externalMade_) return dvqlv::kInvalidId;
    const char* text = externalText();
    const size_t length = strnlen(text, kExternalSize - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}
