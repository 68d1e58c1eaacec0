#include "dvweb/session/KXLocalCacheKey.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/session_blocks.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvw_memory.h"
#include "webcore/dvwnbr.h"
#include "wns_msgs.h"

ZUTF8String_7_0_0 KXLocalCacheKey::instanceKey_;
int KXLocalCacheKey::isIncrementingKey_ = 0;
std::atomic<std::uint32_t> KXLocalCacheKey::counter_{0};

namespace {

constexpr int kRandomPrefix = 32;

// Where this instance's part starts: its instance key at the start of the
// value or right after another part's "|". An instance key that only ends
// another instance's key ("a:" in "ba:") is not this instance's.
std::size_t findInstancePart(std::string_view value, std::string_view instanceKey) {
    for (std::size_t pos = value.find(instanceKey); pos != std::string_view::npos;
         pos = value.find(instanceKey, pos + 1)) {
        if (pos == 0 || value[pos - 1] == '|') return pos;
    }
    return std::string_view::npos;
}

// A decimal number (optional sign) followed by "_"; moves past both.
bool readField(std::string_view& rest, int* out) {
    // The kind and the named cache of every cookie the proxy writes are
    // one digit each.
    if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '9' && rest[1] == '_') {
        *out = rest[0] - '0';
        rest.remove_prefix(2);
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) negative = rest[i++] == '-';
    const std::size_t digits = i;
    long long value = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        value = value * 10 + (rest[i++] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (i == digits || i >= rest.size() || rest[i] != '_') return false;
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    rest.remove_prefix(i + 1);
    return true;
}

}  // namespace

KXLocalCacheKey::KXLocalCacheKey(const char* replicaSet) : KXCacheKey(replicaSet) {}

KXLocalCacheKey::KXLocalCacheKey(const KXLocalCacheKey& other)
    : KXCacheKey(other), keyType_(other.keyType_), newKey_(other.newKey_) {
    if (other.id_ != nullptr) setIdentifier(other.id_, other.idLength_);
}

KXLocalCacheKey::~KXLocalCacheKey() { dropIdentifier(); }

namespace {

class KeptLocalCacheKey final : public KXLocalCacheKey {
  public:
    explicit KeptLocalCacheKey(const KXLocalCacheKey& other) : KXLocalCacheKey(other) {}
    static void* operator new(std::size_t size) { return session_blocks::allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept { session_blocks::release(block, size); }
};

}  // namespace

KXCacheKey* KXLocalCacheKey::cloneKeyToKeep() const {
    return new KeptLocalCacheKey(*this);
}

void KXLocalCacheKey::dropIdentifier() {
    // A key is emptied before each identifier it reads: no call to free
    // for none or for the inline one.
    if (id_ != nullptr && id_ != inlineId_) std::free(id_);
    id_ = nullptr;
    idLength_ = 0;
}

void KXLocalCacheKey::setIdentifier(const unsigned char* bytes, int length) {
    dropIdentifier();
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    id_ = size <= kInlineIdentifier ? inlineId_ : static_cast<unsigned char*>(xmalloc(size));
    if (length > 0) std::memcpy(id_, bytes, static_cast<std::size_t>(length));
    id_[length] = '\0';
    idLength_ = length;
    // What was built from an earlier identifier no longer holds.
    lookupLength_ = 0;
}

void KXLocalCacheKey::clear() {
    cacheIndex_ = -1;
    keyType_ = 0;
    dropIdentifier();
    lookupLength_ = 0;
    // Emptied in place: a key is read from every logged-in request's cookie.
    cookie_.clear();
}

void KXLocalCacheKey::makeRandomKey(unsigned long* status) {
    *status = 0;
    dropIdentifier();
    // What was built from an earlier identifier no longer holds.
    lookupLength_ = 0;
    cookie_ = "";
    unsigned char raw[kRandomBytes];
    if (isIncrementingKey_) {
        *status = dvw_get_random_bytes(raw, kRandomPrefix);
        // Two keys made at the same moment may share a value; that is
        // accepted, a race on the counter is not.
        const std::uint32_t count = counter_.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i)
            raw[kRandomPrefix + i] = static_cast<unsigned char>(count >> (8 * i));
    } else {
        *status = dvw_get_random_bytes(raw, kRandomBytes);
    }
    if (*status != 0) return;
    char text[DVW_BASE64_ENCODED_LEN(kRandomBytes) + 1];
    std::size_t length = 0;
    mime64_encode2(raw, kRandomBytes, text, &length);
    setIdentifier(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
    newKey_ = 1;
}

void KXLocalCacheKey::initKey(int type, const unsigned char* id, int length,
                              unsigned long* status) {
    *status = 0;
    clear();
    keyType_ = type;
    if (id != nullptr) {
        setIdentifier(id, length > 0 ? length : 0);
        return;
    }
    makeRandomKey(status);
}

void KXLocalCacheKey::initKeyFromCookie(const char* cookie, unsigned long* status) {
    initKeyFromCookieText(cookie != nullptr ? cookie : "", status);
}

void KXLocalCacheKey::initKeyFromCookieText(std::string_view value, unsigned long* status) {
    *status = 0;
    clear();
    std::string_view part = value;
    if (!instanceKey_.isEmpty()) {
        const std::string_view instance = instanceKey_.view();
        const std::size_t start = findInstancePart(value, instance);
        if (start == std::string_view::npos) {
            *status = QNFNS1073I;
            return;
        }
        part = value.substr(start + instance.size());
        const std::size_t end = part.find('|');
        if (end == std::string_view::npos || end == 0) {
            *status = QNFNS1073I;
            return;
        }
        part = part.substr(0, end);
    }
    if (part.size() <= 2 || part[0] != '1' || part[1] != '_') {
        *status = QNFNS1073I;
        return;
    }
    std::string_view rest = part.substr(2);
    int type = 0;
    int index = 0;
    if (!readField(rest, &type) || !readField(rest, &index)) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1054E);
        *status = QNFNS1054E;
        return;
    }
    keyType_ = type;
    cacheIndex_ = index;
    setIdentifier(reinterpret_cast<const unsigned char*>(rest.data()),
                  static_cast<int>(rest.size()));
    if (!instanceKey_.isEmpty()) cookie_ = ZUTF8String_7_0_0(std::string(value));
}

void KXLocalCacheKey::getCookieFromKey(ZUTF8String_7_0_0* out) {
    if (cookie_.isEmpty()) {
        std::string text;
        const bool shared = !instanceKey_.isEmpty();
        if (shared) text.append(instanceKey_.view());
        text.append("1_").append(std::to_string(keyType_)).push_back('_');
        text.append(std::to_string(cacheIndex_)).push_back('_');
        const std::size_t textual = id_ != nullptr ? strnlen(reinterpret_cast<const char*>(id_),
                                                             static_cast<std::size_t>(idLength_))
                                                   : 0;
        if (textual != static_cast<std::size_t>(idLength_)) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1054E);
        }
        if (textual > 0) text.append(reinterpret_cast<const char*>(id_), textual);
        if (shared) text.push_back('|');
        cookie_ = ZUTF8String_7_0_0(std::move(text));
    }
    if (out != nullptr) *out = cookie_;
}

void KXLocalCacheKey::getInternalId(int* type, const unsigned char** id, int* length) {
    if (type != nullptr) *type = keyType_;
    if (id != nullptr) *id = id_;
    if (length != nullptr) *length = idLength_;
}

void KXLocalCacheKey::getSesCacheIndex(int* type, const unsigned char** key, int* length) {
    if (lookupLength_ == 0) {
        const std::string_view replica = replicaSet_.view();
        const std::size_t id = idLength_ > 0 ? static_cast<std::size_t>(idLength_) : 0;
        const std::size_t total = id + 1 + replica.size();
        char* out = inlineLookup_;
        if (total + 1 > kInlineLookupKey) {
            lookupHeap_.reset(new char[total + 1]);
            out = lookupHeap_.get();
        }
        if (id > 0) std::memcpy(out, id_, id);
        out[id] = ':';
        if (!replica.empty()) std::memcpy(out + id + 1, replica.data(), replica.size());
        out[total] = '\0';
        lookupKey_ = out;
        lookupLength_ = total;
    }
    if (type != nullptr) *type = keyType_;
    if (key != nullptr) *key = reinterpret_cast<const unsigned char*>(lookupKey_);
    if (length != nullptr) *length = static_cast<int>(lookupLength_);
}

std::uint32_t KXLocalCacheKey::hash() const {
    return static_cast<std::uint32_t>(idLength_) ^ static_cast<std::uint32_t>(keyType_);
}

int KXLocalCacheKey::compare(const ZObject_7_0_0& other) const {
    const auto* key = dynamic_cast<const KXLocalCacheKey*>(&other);
    if (key == nullptr) return ZObject_7_0_0::compare(other);
    if (const int byReplica = replicaSet_.compare(key->replicaSet_); byReplica != 0)
        return byReplica;
    if (keyType_ != key->keyType_) return keyType_ < key->keyType_ ? -1 : 1;
    if (idLength_ != key->idLength_) return idLength_ < key->idLength_ ? -1 : 1;
    if (cacheIndex_ != key->cacheIndex_) return cacheIndex_ < key->cacheIndex_ ? -1 : 1;
    if (idLength_ == 0) return 0;
    const int byId = std::memcmp(id_, key->id_, static_cast<std::size_t>(idLength_));
    return byId < 0 ? -1 : (byId > 0 ? 1 : 0);
}

void KXLocalCacheKey::mergeCookie(const char* oldValue, const char* newPart,
                                  ZUTF8String_7_0_0* out) {
    std::string merged;
    const std::string_view instance = instanceKey_.view();
    const std::string_view old = oldValue != nullptr ? oldValue : "";
    // Without an instance key the cookie holds this instance's part alone.
    if (!instance.empty()) {
        std::string_view rest = old;
        for (std::size_t start = findInstancePart(rest, instance); start != std::string_view::npos;
             start = findInstancePart(rest, instance)) {
            merged.append(rest.substr(0, start));
            const std::size_t end = rest.find('|', start);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        merged.append(rest);
    }
    if (newPart != nullptr) merged.append(newPart);
    *out = ZUTF8String_7_0_0(std::move(merged));
}
