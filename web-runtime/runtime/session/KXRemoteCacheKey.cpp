#include "dvweb/session/KXRemoteCacheKey.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dvvuruz/dv_vuruz.h"
#include "dvweb/runtime_msg.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "wns_msgs.h"

int KXRemoteCacheKey::soleKeyType_ = 0;

namespace {

constexpr int kRandomBytes = 38;

void invalidId() { KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1054E); }

}  // namespace

KXRemoteCacheKey::KXRemoteCacheKey(const char* replicaSet, void* replicaSetClient)
    : KXCacheKey(replicaSet != nullptr ? replicaSet : ""), client_(replicaSetClient) {
    std::memset(internal_, 0, sizeof internal_);
    std::memset(external_, 0, sizeof external_);
}

KXRemoteCacheKey::KXRemoteCacheKey(const KXRemoteCacheKey& other)
    : KXCacheKey(other),
      client_(other.client_),
      index_(other.index_),
      version_(other.version_),
      needsRegeneration_(other.needsRegeneration_) {
    std::memcpy(internal_, other.internal_, sizeof internal_);
    std::memcpy(external_, other.external_, sizeof external_);
}

std::uint32_t KXRemoteCacheKey::hash() const { return static_cast<unsigned char>(internal_[0]); }

int KXRemoteCacheKey::compare(const ZObject_7_0_0& other) const {
    const auto* key = dynamic_cast<const KXRemoteCacheKey*>(&other);
    if (key == nullptr) return ZObject_7_0_0::compare(other);
    const int sets = replicaSet_.compare(key->replicaSet_);
    if (sets != 0) return sets;
    if (cacheIndex_ != key->cacheIndex_) return cacheIndex_ - key->cacheIndex_;
    return std::strcmp(internal_, key->internal_);
}

void KXRemoteCacheKey::clear() {
    version_ = NO_VERSION;
    std::memset(internal_, 0, sizeof internal_);
    std::memset(external_, 0, sizeof external_);
    needsRegeneration_ = 0;
    cacheIndex_ = -1;
}

void KXRemoteCacheKey::initKey(int type, const unsigned char* bytes, int length, unsigned long* status) {
    *status = 0;
    clear();
    if (type != soleKeyType_) {
        invalidId();
        *status = QNFNS1054E;
        return;
    }
    if (bytes == nullptr) {
        unsigned char random[kRandomBytes];
        *status = dvw_get_random_bytes(random, sizeof random);
        if (*status != 0) {
            clear();
            return;
        }
        base64_std_encode2(random, sizeof random, internal_, nullptr);
        std::memset(random, 0, sizeof random);
        return;
    }
    if (length < 0 || length >= kInternalSize) {
        invalidId();
        *status = QNFNS1054E;
        clear();
        return;
    }
    const size_t size = strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    std::memcpy(internal_, bytes, size);
    internal_[size] = '\0';
}

void KXRemoteCacheKey::initKeyFromCookie(const char* text, unsigned long* status) {
    *status = 0;
    clear();
    int partition = 0;
    int consumed = 0;
    if (text == nullptr || std::sscanf(text, "%d_%n", &partition, &consumed) < 1) {
        invalidId();
        *status = QNFNS1054E;
        clear();
        return;
    }
    cacheIndex_ = partition;
    // No "_" after the number: the whole text is the id.
    const char* rest = consumed > 0 ? text + consumed : text;
    if (std::strchr(rest, '_') != nullptr) {
        initExternalVUruzKey(rest, status);
    } else {
        initExternalLocalKey(rest, status);
    }
    if (*status != 0) clear();
}

void KXRemoteCacheKey::initExternalVUruzKey(const char* text, unsigned long* status) {
    *status = 0;
    const size_t length = strnlen(text, kExternalSize);
    if (length >= kExternalSize) {
        invalidId();
        *status = QNFNS1054E;
        return;
    }
    std::memcpy(external_, text, length);
    external_[length] = '\0';
    unsigned int version = 0;
    int old = 0;
    *status = dv_vuruz_validate_session_id(static_cast<dv_vuruz_rs_t>(client_), external_, 0, internal_, &version,
                                           &old);
    if (*status != 0) {
        invalidId();
        return;
    }
    version_ = version;
    if (old != 0) needsRegeneration_ = 1;
}

void KXRemoteCacheKey::initExternalLocalKey(const char* text, unsigned long* status) {
    *status = 0;
    const size_t length = strnlen(text, kInternalSize);
    if (length >= kInternalSize) {
        invalidId();
        *status = QNFNS1054E;
        return;
    }
    std::memcpy(internal_, text, length);
    internal_[length] = '\0';
}

void KXRemoteCacheKey::initQLVInternal(const char* id, unsigned long* status) {
    clear();
    initExternalLocalKey(id != nullptr ? id : "", status);
}

void KXRemoteCacheKey::updateVersion(std::uint32_t version, unsigned long* status) {
    *status = 0;
    if (version == NO_VERSION) {
        std::memset(external_, 0, sizeof external_);
        version_ = NO_VERSION;
        needsRegeneration_ = 0;
        return;
    }
    char made[kExternalSize];
    *status = dv_vuruz_generate_session_id(static_cast<dv_vuruz_rs_t>(client_), internal_, version, made);
    if (*status != 0) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1067E, *status);
        return;
    }
    std::memcpy(external_, made, sizeof external_);
    needsRegeneration_ = 0;
    version_ = version;
}

void KXRemoteCacheKey::validateSignature(unsigned long* status) {
    *status = dv_vuruz_validate_session_id(static_cast<dv_vuruz_rs_t>(client_), external_, 1, nullptr, nullptr,
                                           nullptr);
}

void KXRemoteCacheKey::getCookieFromKey(ZUTF8String_7_0_0* out) {
    if (out == nullptr) return;
    const std::string text =
        std::to_string(cacheIndex_) + "_" + (isLocalKey() ? std::string(internal_) : std::string(external_));
    *out = text.c_str();
}

void KXRemoteCacheKey::getInternalId(int* type, const unsigned char** bytes, int* length) {
    if (type != nullptr) *type = soleKeyType_;
    if (bytes != nullptr) *bytes = reinterpret_cast<const unsigned char*>(internal_);
    if (length != nullptr) *length = static_cast<int>(std::strlen(internal_));
}

void KXRemoteCacheKey::getSesCacheIndex(int* type, const unsigned char** bytes, int* length) {
    if (index_.isEmpty()) index_ = (std::string(internal_) + ":" + replicaSet_.getChars()).c_str();
    if (type != nullptr) *type = soleKeyType_;
    if (bytes != nullptr) *bytes = reinterpret_cast<const unsigned char*>(index_.getChars());
    if (length != nullptr) *length = static_cast<int>(index_.length());
}
