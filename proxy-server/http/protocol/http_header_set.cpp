// Header set: well-known slots plus a table of named headers.
#include "http/http_header_set.h"

#include <cstring>
#include <string>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "header_value_cache.h"
#include "http/http_header_name.h"
#include "http/http_header_set_iterator.h"
#include "http/http_message_options.h"
#include "wns_msgs.h"

namespace {

// The named-header table is made for this many members (16 buckets).
constexpr uint32_t kNamedMembers = 11;

bool startsWithIgnoreCase(const char* text, const char* prefix) {
    for (; *prefix != 0; ++text, ++prefix) {
        unsigned char a = static_cast<unsigned char>(*text);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 0x20);
        if (a != static_cast<unsigned char>(*prefix)) return false;
    }
    return true;
}

}  // namespace

// The named values come from the thread's kept header values and go back
// there (the table does not own them), as the well-known ones do.
HTTPHeaderSet::HTTPHeaderSet() : named_(false, kNamedMembers) {
    HTTPMessageSetup();
}

HTTPHeaderSet::~HTTPHeaderSet() { removeAll(); }

// --- showing another set ---------------------------------------------------

void HTTPHeaderSet::showEditsOver(HTTPHeaderSet& other) {
    removeAll();
    if (&other == this) return;
    // A set shown is never itself showing one: reads look one level down.
    if (other.base_ != nullptr) other.adoptAll();
    base_ = &other;
    nextView_ = other.views_;
    other.views_ = this;
    shadowed_ = 0;
    namedOwn_ = other.named_.memberCount == 0;
}

void HTTPHeaderSet::releaseViews() {
    HTTPHeaderSet* view = views_;
    views_ = nullptr;
    while (view != nullptr) {
        HTTPHeaderSet* next = view->nextView_;
        view->nextView_ = nullptr;
        // Already unlinked: adoptAll must not look for it in the list.
        view->adoptAll();
        view = next;
    }
}

void HTTPHeaderSet::stopShowing() {
    if (base_ == nullptr) return;
    for (HTTPHeaderSet** link = &base_->views_; *link != nullptr; link = &(*link)->nextView_) {
        if (*link == this) {
            *link = nextView_;
            break;
        }
    }
    nextView_ = nullptr;
    base_ = nullptr;
    shadowed_ = 0;
    namedOwn_ = true;
}

void HTTPHeaderSet::adoptShown(uint32_t index) {
    const uint64_t bit = uint64_t{1} << index;
    shadowed_ |= bit;
    if (base_->isSlice(index) && (head_ == nullptr || head_ == base_->head_)) {
        // The shown set's head is held here too: its slice stays a slice.
        if (head_ == nullptr) {
            head_ = base_->head_;
            head_->hold();
        }
        sliced_[index] = base_->sliced_[index];
        slicedSlots_ |= bit;
        return;
    }
    ZUTF8String_7_0_0* value = header_value_take();
    value->assign(base_->getView(index));
    wellKnown_[index] = value;
    usedSlots_ |= bit;
}

void HTTPHeaderSet::adoptShownNamed() {
    if (namedOwn_) return;
    copyNamed(base_->named_);
    namedOwn_ = true;
}

void HTTPHeaderSet::adoptAll() {
    if (base_ == nullptr) return;
    for (uint64_t shown = shownSlots(); shown != 0; shown &= shown - 1) {
        adoptShown(static_cast<uint32_t>(__builtin_ctzll(shown)));
    }
    adoptShownNamed();
    stopShowing();
}

uint32_t HTTPHeaderSet::getHeaderIndex(const char* name) {
    if (name == nullptr) return 0;
    HTTPMessageSetup();
    return HTTPHeaderSlot(name, std::strlen(name));
}

bool HTTPHeaderSet::reportInvalidIndex(uint32_t index) {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS0750E,
               static_cast<int>(index));
    return false;
}

// --- by slot ---------------------------------------------------------------

ZUTF8String_7_0_0* HTTPHeaderSet::ownSlice(uint32_t index) {
    const Slice slice = sliced_[index];
    ZUTF8String_7_0_0* value = header_value_take();
    value->assign(std::string_view(head_->bytes() + slice.offset, slice.length));
    wellKnown_[index] = value;
    slicedSlots_ &= ~(uint64_t{1} << index);
    usedSlots_ |= uint64_t{1} << index;
    return value;
}

void HTTPHeaderSet::ownAllSlices() {
    for (uint64_t sliced = slicedSlots_; sliced != 0; sliced &= sliced - 1) {
        ownSlice(static_cast<uint32_t>(__builtin_ctzll(sliced)));
    }
}

void HTTPHeaderSet::dropHead() {
    slicedSlots_ = 0;
    if (head_ != nullptr) {
        head_->release();
        head_ = nullptr;
    }
}

void HTTPHeaderSet::holdHead(HTTPHeadText* head) {
    if (head == head_) return;
    changing();
    ownAllSlices();
    dropHead();
    head_ = head;
    if (head_ != nullptr) head_->hold();
}

void HTTPHeaderSet::appendSliceSlowly(uint32_t index, std::string_view text) {
    changing();
    if (index == HDR_WWW_AUTHENTICATE || !validIndex(index) || head_ == nullptr || base_ != nullptr ||
        ((usedSlots_ | slicedSlots_) >> index) & 1 || !head_->holds(text.data())) {
        append(index, text);
        return;
    }
    sliced_[index] = {static_cast<uint32_t>(text.data() - head_->bytes()), static_cast<uint32_t>(text.size())};
    slicedSlots_ |= uint64_t{1} << index;
}

ZUTF8String_7_0_0* HTTPHeaderSet::getZString(uint32_t index) {
    if (!validIndex(index)) return nullptr;
    // The caller may change the value.
    changing();
    if (shown(index)) adoptShown(index);
    if (isSlice(index)) return ownSlice(index);
    if (isLent(index)) ownLent(index);
    return ownValue(index);
}

std::string_view HTTPHeaderSet::getView(uint32_t index) {
    if (index < 1 || index > HTTP_HDR_MAX) return {};
    if (shown(index)) return base_->getView(index);
    if (isSlice(index)) return std::string_view(head_->bytes() + sliced_[index].offset, sliced_[index].length);
    ZUTF8String_7_0_0* value = ownValue(index);
    return value != nullptr ? value->view() : std::string_view();
}

ZUTF8String_7_0_0* HTTPHeaderSet::getOrMake(uint32_t index) {
    if (!validIndex(index)) return nullptr;
    changing();
    if (shown(index)) adoptShown(index);
    if (isSlice(index)) return ownSlice(index);
    if (isLent(index)) ownLent(index);
    if (ownValue(index) == nullptr) {
        wellKnown_[index] = header_value_take();
        usedSlots_ |= uint64_t{1} << index;
        // Made here: whatever the shown set has in the slot is replaced.
        shadowed_ |= uint64_t{1} << index;
    }
    return wellKnown_[index];
}

void HTTPHeaderSet::put(uint32_t index, const char* text) {
    changing();
    // A slice being replaced is not copied first (the text may be in the
    // head, which the set still holds), nor is a shown value.
    if (index <= HTTP_HDR_MAX) {
        slicedSlots_ &= ~(uint64_t{1} << index);
        shadowed_ |= uint64_t{1} << index;
        // Nor is a lent one: the slot is simply made anew.
        if (isLent(index)) {
            lentSlots_ &= ~(uint64_t{1} << index);
            usedSlots_ &= ~(uint64_t{1} << index);
        }
    }
    if (ZUTF8String_7_0_0* value = getOrMake(index)) *value = text;
}

void HTTPHeaderSet::put(uint32_t index, const char* first, const char* second) {
    changing();
    if (index <= HTTP_HDR_MAX) {
        slicedSlots_ &= ~(uint64_t{1} << index);
        shadowed_ |= uint64_t{1} << index;
        // Nor is a lent one: the slot is simply made anew.
        if (isLent(index)) {
            lentSlots_ &= ~(uint64_t{1} << index);
            usedSlots_ &= ~(uint64_t{1} << index);
        }
    }
    if (ZUTF8String_7_0_0* value = getOrMake(index)) {
        *value = first;
        if (second != nullptr) value->append(second);
    }
}

void HTTPHeaderSet::putNumber(uint32_t index, uint64_t number) {
    put(index, std::to_string(number).c_str());
}

void HTTPHeaderSet::join(ZUTF8String_7_0_0& value, const char* text) {
    if (text == nullptr) text = "";
    if (value.isEmpty()) {
        value = text;
    } else {
        value.append(", ");
        value.append(text);
    }
}

void HTTPHeaderSet::join(ZUTF8String_7_0_0& value, std::string_view text) {
    if (value.isEmpty()) {
        value.assign(text);
    } else {
        value.append(", ");
        value.append(text);
    }
}

uint32_t HTTPHeaderSet::getHeaderIndex(std::string_view name) {
    HTTPMessageSetup();
    return HTTPHeaderSlot(name.data(), name.size());
}

void HTTPHeaderSet::append(uint32_t index, std::string_view text) {
    if (index == HDR_WWW_AUTHENTICATE) {
        // Its challenges have rules of their own.
        append(index, std::string(text).c_str());
        return;
    }
    if (!validIndex(index)) return;
    // getOrMake takes a shown value over first.
    join(*getOrMake(index), text);
}

void HTTPHeaderSet::appendNamed(std::string_view name, std::string_view text) {
    if (uint32_t index = getHeaderIndex(name)) {
        append(index, text);
        return;
    }
    appendUnlisted(name, text);
}

void HTTPHeaderSet::appendUnlisted(std::string_view name, std::string_view text) {
    changing();
    adoptShownNamed();
    ownLentNamed();
    char lowered[128];
    if (name.size() > sizeof lowered) {
        uint32_t hash = 0;
        const ZUTF8String_7_0_0& key = namedKey(name, &hash);
        join(*named_.findOrPut(key, hash, header_value_take), text);
        return;
    }
    // Lowered and hashed on the stack: the key is made only when the
    // name is new to the set, in the table's entry itself.
    const uint32_t hash = lRWtoLowerHashed(name, lowered);
    const std::string_view key(lowered, name.size());
    ZUTF8String_7_0_0* value = named_.findOrPutWith(
        hash, [key](const ZUTF8String_7_0_0& stored) { return stored.view() == key; },
        [key] { return ZUTF8String_7_0_0(key.data(), key.size()); }, header_value_take);
    join(*value, text);
}

void HTTPHeaderSet::append(uint32_t index, const char* text, uint8_t keep) {
    if (!validIndex(index)) return;
    if (text == nullptr) text = "";
    std::string challenge;
    if (index == HDR_WWW_AUTHENTICATE) {
        if (startsWithIgnoreCase(text, "digest")) {
            // The commas inside one Digest challenge must not read as the
            // separators between challenges; the writer turns them back.
            challenge = text;
            for (char& c : challenge) {
                if (c == ',') c = '\x7f';
            }
            text = challenge.c_str();
        } else if ((startsWithIgnoreCase(text, "negotiate") || startsWithIgnoreCase(text, "ntlm")) &&
                   keep == 0 && http_opt_strip_www_authenticate_headers()) {
            return;
        }
    }
    join(*getOrMake(index), text);
}

void HTTPHeaderSet::remove(uint32_t index) {
    if (!validIndex(index)) return;
    // Most removals on the road are of headers the message never had (the
    // hop-by-hop and identity headers the junction takes out of every
    // request): nothing held here or in the set shown, so nothing changes.
    // A value the shown set gains later is not seen here either: changing
    // it first makes what this set shows its own.
    if (((ownSlots() | shownSlots()) >> index & 1) == 0) return;
    changing();
    if (!isLent(index)) header_value_give(ownValue(index));
    wellKnown_[index] = nullptr;
    usedSlots_ &= ~(uint64_t{1} << index);
    lentSlots_ &= ~(uint64_t{1} << index);
    slicedSlots_ &= ~(uint64_t{1} << index);
    shadowed_ |= uint64_t{1} << index;
}

void HTTPHeaderSet::removeSlots(uint64_t slots) {
    constexpr uint64_t kSlots = ((uint64_t{1} << (HTTP_HDR_MAX + 1)) - 1) & ~uint64_t{1};
    slots &= kSlots;
    const uint64_t held = slots & (ownSlots() | shownSlots());
    if (held == 0) return;
    changing();
    for (uint64_t used = held & usedSlots_ & ~lentSlots_; used != 0; used &= used - 1) {
        const unsigned index = static_cast<unsigned>(__builtin_ctzll(used));
        header_value_give(wellKnown_[index]);
        wellKnown_[index] = nullptr;
    }
    usedSlots_ &= ~held;
    lentSlots_ &= ~held;
    slicedSlots_ &= ~held;
    shadowed_ |= held;
}

void HTTPHeaderSet::lend(uint32_t index, const ZUTF8String_7_0_0& value) {
    if (!validIndex(index)) return;
    changing();
    const uint64_t bit = uint64_t{1} << index;
    if ((usedSlots_ & ~lentSlots_ & bit) != 0) header_value_give(wellKnown_[index]);
    // Only read through the set, never written: see ownLent.
    wellKnown_[index] = const_cast<ZUTF8String_7_0_0*>(&value);
    usedSlots_ |= bit;
    lentSlots_ |= bit;
    slicedSlots_ &= ~bit;
    shadowed_ |= bit;
}

void HTTPHeaderSet::lend(const HTTPHeaderName& name, const ZUTF8String_7_0_0& value) {
    if (name.slot() != 0) {
        lend(name.slot(), value);
        return;
    }
    if (name.empty()) return;
    changing();
    adoptShownNamed();
    if (lentNamedCount_ == kLentNamed) {
        put(name, value.getChars());
        return;
    }
    // Only read through the set, never written: see ownLentNamed.
    auto* lent = const_cast<ZUTF8String_7_0_0*>(&value);
    if (ZUTF8String_7_0_0* held = named_.find(name.key(), name.hash())) {
        // Replaced where it stands, as put would change it in place.
        giveNamed(held);
        named_.put(name.key(), lent);
    } else {
        named_.findOrPut(name.key(), name.hash(), [lent] { return lent; });
    }
    lentNamed_[lentNamedCount_++] = lent;
}

void HTTPHeaderSet::giveNamed(ZUTF8String_7_0_0* value) {
    for (uint8_t i = 0; i < lentNamedCount_; ++i) {
        if (lentNamed_[i] == value) {
            lentNamed_[i] = lentNamed_[--lentNamedCount_];
            return;
        }
    }
    header_value_give(value);
}

void HTTPHeaderSet::ownLentNamedSlowly() {
    int32_t left = named_.memberCount;
    for (uint32_t bucket = 0; left > 0 && bucket < named_.bucketCount; ++bucket) {
        for (NamedTable::Node* node = named_.buckets[bucket]; node != nullptr; node = node->next) {
            --left;
            if (!isLentNamed(node->value)) continue;
            ZUTF8String_7_0_0* value = header_value_take();
            value->assign(node->value->view());
            node->value = value;
        }
    }
    lentNamedCount_ = 0;
}

void HTTPHeaderSet::ownLent(uint32_t index) {
    ZUTF8String_7_0_0* value = header_value_take();
    value->assign(wellKnown_[index]->view());
    wellKnown_[index] = value;
    lentSlots_ &= ~(uint64_t{1} << index);
}

// --- by name ---------------------------------------------------------------

// The key is looked up or copied into the table at once: one string of the
// thread serves every set, and a long name costs no heap call once seen.
ZUTF8String_7_0_0& HTTPHeaderSet::scratchKey() {
    thread_local ZUTF8String_7_0_0 key;
    return key;
}

const ZUTF8String_7_0_0& HTTPHeaderSet::namedKey(const char* name) {
    ZUTF8String_7_0_0& key = scratchKey();
    key = name;
    lRWtoLower(key);
    return key;
}

const ZUTF8String_7_0_0& HTTPHeaderSet::namedKey(std::string_view name) {
    // Lower-cased on the stack and appended, so the thread's key string
    // keeps its buffer from name to name.
    ZUTF8String_7_0_0& key = scratchKey();
    key = "";
    char lowered[128];
    if (name.size() > sizeof lowered) {
        key.append(name);
        lRWtoLower(key);
        return key;
    }
    lRWtoLower(name, lowered);
    key.append(std::string_view(lowered, name.size()));
    return key;
}

const ZUTF8String_7_0_0& HTTPHeaderSet::namedKey(std::string_view name, uint32_t* hash) {
    // Lowered and hashed in one pass, on the stack, then appended: the
    // thread's key string keeps its buffer from name to name.
    ZUTF8String_7_0_0& key = scratchKey();
    char lowered[128];
    if (name.size() > sizeof lowered) {
        key.assign(name);
        lRWtoLower(key);
        *hash = ZUTF8Text_7_0_0::hashText(key.view());
        return key;
    }
    *hash = lRWtoLowerHashed(name, lowered);
    key.assign(std::string_view(lowered, name.size()));
    return key;
}

ZUTF8String_7_0_0* HTTPHeaderSet::namedOrMake(const char* name) { return namedOrMakeKey(namedKey(name)); }

ZUTF8String_7_0_0* HTTPHeaderSet::namedOrMakeKey(const ZUTF8String_7_0_0& key) {
    // The value found or made may be changed.
    changing();
    adoptShownNamed();
    ownLentNamed();
    ZUTF8String_7_0_0* value = named_.find(key);
    if (value == nullptr) {
        value = header_value_take();
        named_.put(key, value);
    }
    return value;
}

ZUTF8String_7_0_0* HTTPHeaderSet::getZString(const char* name) {
    if (name == nullptr) return nullptr;
    if (uint32_t index = getHeaderIndex(name)) return getZString(index);
    const ZUTF8String_7_0_0& key = namedKey(name);
    if (namedRead().memberCount == 0 || namedRead().find(key) == nullptr) return nullptr;
    // Found: the caller may change it, so it is this set's own from now on.
    changing();
    adoptShownNamed();
    ownLentNamed();
    return named_.find(key);
}

const char* HTTPHeaderSet::get(const char* name) {
    if (name == nullptr) return nullptr;
    if (uint32_t index = getHeaderIndex(name)) return get(index);
    if (namedRead().memberCount == 0) return nullptr;
    ZUTF8String_7_0_0* value = namedRead().find(namedKey(name));
    return value != nullptr ? value->getChars() : nullptr;
}

ZUTF8String_7_0_0* HTTPHeaderSet::getOrMake(const char* name) {
    if (name == nullptr) return nullptr;
    if (uint32_t index = getHeaderIndex(name)) return getOrMake(index);
    return namedOrMake(name);
}

void HTTPHeaderSet::put(const char* name, const char* text) {
    if (name == nullptr) return;
    if (uint32_t index = getHeaderIndex(name)) {
        put(index, text);
        return;
    }
    // A text that is a shown value stays valid: taking the shown table
    // over copies it and leaves the shown set as it was.
    *namedOrMake(name) = text;
}

void HTTPHeaderSet::put(const char* name, const char* first, const char* second) {
    if (name == nullptr) return;
    if (uint32_t index = getHeaderIndex(name)) {
        put(index, first, second);
        return;
    }
    if (ZUTF8String_7_0_0* value = namedOrMake(name)) {
        *value = first;
        if (second != nullptr) value->append(second);
    }
}

void HTTPHeaderSet::putNumber(const char* name, uint64_t number) {
    put(name, std::to_string(number).c_str());
}

void HTTPHeaderSet::append(const char* name, const char* text, uint8_t keep) {
    if (name == nullptr) return;
    if (uint32_t index = getHeaderIndex(name)) {
        append(index, text, keep);
        return;
    }
    join(*namedOrMake(name), text);
}

void HTTPHeaderSet::remove(const char* name) {
    if (name == nullptr) return;
    if (uint32_t index = getHeaderIndex(name)) {
        remove(index);
        return;
    }
    const ZUTF8String_7_0_0& key = namedKey(name);
    if (named_.memberCount == 0 && namedOwn_) return;
    changing();
    // A shown table is taken over only when it has the name.
    if (!namedOwn_) {
        if (base_->named_.find(key) == nullptr) return;
        adoptShownNamed();
    }
    giveNamed(named_.findAndRemove(key));
}

void HTTPHeaderSet::remove(const HTTPHeaderName& name) {
    if (name.slot() != 0) {
        remove(name.slot());
        return;
    }
    // Most messages carry no header outside the well-known slots.
    if (name.empty() || namedRead().memberCount == 0) return;
    changing();
    if (!namedOwn_) {
        if (base_->named_.find(name.key(), name.hash()) == nullptr) return;
        adoptShownNamed();
    }
    giveNamed(named_.findAndRemove(name.key(), name.hash()));
}

const char* HTTPHeaderSet::get(const HTTPHeaderName& name) {
    if (name.slot() != 0) return get(name.slot());
    if (name.empty() || namedRead().memberCount == 0) return nullptr;
    ZUTF8String_7_0_0* value = namedRead().find(name.key(), name.hash());
    return value != nullptr ? value->getChars() : nullptr;
}

void HTTPHeaderSet::put(const HTTPHeaderName& name, const char* text) {
    if (name.slot() != 0) {
        put(name.slot(), text);
        return;
    }
    if (name.empty()) return;
    // As namedOrMakeKey, with one look-up under the hash made once.
    changing();
    adoptShownNamed();
    ownLentNamed();
    *named_.findOrPut(name.key(), name.hash(), [] { return header_value_take(); }) = text;
}

// --- whole set ---------------------------------------------------------------

void HTTPHeaderSet::removeAll() {
    // Most sets are empty when they are emptied (a kept request emptied as
    // it is given back, and again as it is next filled; a message's set as
    // it ends after its values were taken): nothing to give back, nothing
    // shown, nothing showing this one.
    if ((usedSlots_ | slicedSlots_) == 0 && named_.memberCount == 0 && head_ == nullptr && base_ == nullptr &&
        views_ == nullptr)
        return;
    changing();
    stopShowing();
    // Every value goes back to the thread in one call: the slots in use,
    // then the named ones.
    constexpr size_t kBatch = 64;
    ZUTF8String_7_0_0* batch[kBatch];
    size_t count = 0;
    for (uint64_t used = usedSlots_ & ~lentSlots_; used != 0; used &= used - 1) {
        const unsigned index = static_cast<unsigned>(__builtin_ctzll(used));
        batch[count++] = wellKnown_[index];
        wellKnown_[index] = nullptr;
    }
    usedSlots_ = 0;
    lentSlots_ = 0;
    if (named_.memberCount > 0) {
        // A few named headers in many buckets: the walk ends with the last.
        int32_t left = named_.memberCount;
        for (uint32_t bucket = 0; bucket < named_.bucketCount && left > 0; ++bucket) {
            for (NamedTable::Node* node = named_.buckets[bucket]; node != nullptr; node = node->next) {
                --left;
                ZUTF8String_7_0_0* value = node->value;
                node->value = nullptr;
                if (isLentNamed(value)) continue;
                if (count == kBatch) {
                    header_value_give_all(batch, count);
                    count = 0;
                }
                batch[count++] = value;
            }
        }
        named_.clear(0);
        lentNamedCount_ = 0;
    }
    if (count != 0) header_value_give_all(batch, count);
    dropHead();
}

void HTTPHeaderSet::copyFrom(HTTPHeaderSet& other) {
    if (&other == this) return;
    removeAll();
    // A set showing another has its values in two places: one first.
    if (other.base_ != nullptr) other.adoptAll();
    for (uint64_t used = other.usedSlots_; used != 0; used &= used - 1) {
        const unsigned index = static_cast<unsigned>(__builtin_ctzll(used));
        wellKnown_[index] = header_value_take();
        *wellKnown_[index] = *other.wellKnown_[index];
    }
    usedSlots_ = other.usedSlots_;
    if (other.slicedSlots_ != 0) {
        head_ = other.head_;
        head_->hold();
        slicedSlots_ = other.slicedSlots_;
        for (uint64_t sliced = slicedSlots_; sliced != 0; sliced &= sliced - 1) {
            const unsigned index = static_cast<unsigned>(__builtin_ctzll(sliced));
            sliced_[index] = other.sliced_[index];
        }
    }
    copyNamed(other.named_);
}

void HTTPHeaderSet::copyNamed(const NamedTable& other) {
    if (other.memberCount == 0) return;
    // Both tables have the same buckets, and a bucket's newest entry is its
    // head: inserting each chain from its tail keeps the other set's order,
    // and with it the order the headers are written in.
    // Chains are short: a longer one than the array holds goes through a
    // vector.
    constexpr size_t kShortChain = 16;
    NamedTable::Node* shortChain[kShortChain];
    std::vector<NamedTable::Node*> longChain;
    for (uint32_t bucket = 0; bucket < other.bucketCount; ++bucket) {
        size_t length = 0;
        for (NamedTable::Node* node = other.buckets[bucket]; node != nullptr; node = node->next) ++length;
        NamedTable::Node** chain = shortChain;
        if (length > kShortChain) {
            longChain.resize(length);
            chain = longChain.data();
        }
        size_t at = 0;
        for (NamedTable::Node* node = other.buckets[bucket]; node != nullptr; node = node->next)
            chain[at++] = node;
        while (at > 0) {
            NamedTable::Node* node = chain[--at];
            ZUTF8String_7_0_0* value = header_value_take();
            *value = *node->value;
            named_.put(node->key, value);
        }
    }
}

uint64_t HTTPHeaderSet::getSize() {
    uint64_t size = 0;
    HTTPHeaderSetIterator it(*this);
    while (it.moveNext()) size += it.getHeaderName()->length() + it.getHeaderValueView().size();
    return size;
}
