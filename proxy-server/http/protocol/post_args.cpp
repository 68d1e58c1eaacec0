// Form arguments of a request.
#include "http/post_args.h"

#include <string>

#include "http/http_header_table.h"

namespace {

// Keeps a list of values under each argument name, together with a running total over all names.
// Writes and look-ups both turn the name into a key held in the shared scratch_ member, so even
// read calls change the set, and concurrent use of one set needs outside locking.
constexpr uint32_t kExpectedNames = 11;

}  // namespace

HTTPPostArgsSet::HTTPPostArgsSet(uint8_t keepCase, uint8_t multiValue)
    : args_(true, kExpectedNames), keepCase_(keepCase), multiValue_(multiValue) {}

HTTPPostArgsSet::~HTTPPostArgsSet() = default;

// The returned reference is to scratch_, so it holds only until the next call of key.
const ZUTF8String_7_0_0& HTTPPostArgsSet::key(const char* name) {
    scratch_ = name;
    if (!keepCase_) lRWtoLower(scratch_);
    return scratch_;
}

void HTTPPostArgsSet::put(const char* name, const char* value) {
    if (name == nullptr) return;
    const ZUTF8String_7_0_0& k = key(name);
    Values* values = args_.find(k);
    if (values == nullptr) {
        values = new Values();
        args_.put(k, values);
    }
    // Without multiValue_ a new value replaces the old: putting a=1, then a=2 takes the total from
    // 1 to 0 and back to 1, while with it the total becomes 2.
    if (!multiValue_) {
        valueCount_ -= static_cast<int32_t>(values->list.size());
        values->list.clear();
    }
    values->list.emplace_back(value);
    ++valueCount_;
}

void HTTPPostArgsSet::putNumber(const char* name, uint64_t number) {
    put(name, std::to_string(number).c_str());
}

ZUTF8String_7_0_0* HTTPPostArgsSet::getZString(const char* name, int32_t n) {
    // Negative n must be refused before the cast to size_t would make it huge.
    if (name == nullptr || n < 0) return nullptr;
    Values* values = args_.find(key(name));
    if (values == nullptr || static_cast<size_t>(n) >= values->list.size()) return nullptr;
    // Points into the stored list; do not keep it across a later change to that name.
    return &values->list[static_cast<size_t>(n)];
}

const char* HTTPPostArgsSet::get(const char* name, int32_t n) {
    ZUTF8String_7_0_0* value = getZString(name, n);
    return value != nullptr ? value->getChars() : nullptr;
}

int32_t HTTPPostArgsSet::getNumValues(const char* name) {
    if (name == nullptr) return 0;
    Values* values = args_.find(key(name));
    return values != nullptr ? static_cast<int32_t>(values->list.size()) : 0;
}

void HTTPPostArgsSet::remove(const char* name) {
    if (name == nullptr) return;
    Values* values = args_.findAndRemove(key(name));
    if (values == nullptr) return;
    // Counted off before the delete, while the list still exists.
    valueCount_ -= static_cast<int32_t>(values->list.size());
    delete values;
}

void HTTPPostArgsSet::clear() {
    args_.clear(1);
    valueCount_ = 0;
}
