/*
 * Maps object keys to object values. Each entry owns a clone of its key and the map is keyed by
 * the pointer to that clone, so the caller's key need live only for the call. Values are deleted
 * on replacement, removal and clearing only when the map owns them; detach always hands the value
 * over.
 */
#include "zfc/ZHashKeyMap.h"

ZHashKeyMap_7_0_0::ZHashKeyMap_7_0_0(std::size_t initialBuckets, bool ownsValues)
    : map_(initialBuckets == 0 ? 1 : initialBuckets), owns_(ownsValues) {}

ZHashKeyMap_7_0_0::~ZHashKeyMap_7_0_0() { clear(); }

bool ZHashKeyMap_7_0_0::put(const ZObject_7_0_0& key, ZObject_7_0_0* value,
                            ZObject_7_0_0** replaced) {
    if (replaced != nullptr) *replaced = nullptr;
    auto found = map_.find(&key);
    if (found != map_.end()) {
        ZObject_7_0_0* old = found->second.value;
        found->second.value = value;
        if (old != value) {
            if (owns_) {
                delete old;
            } else if (replaced != nullptr) {
                *replaced = old;
            }
        }
        return true;
    }
    // A key that cannot clone itself is refused, and the value then stays with the caller even
    // when the map owns its values.
    std::unique_ptr<ZObject_7_0_0> copy(key.clone());
    if (!copy) return false;
    // Taken before the move below, which leaves copy empty.
    const ZObject_7_0_0* stored = copy.get();
    map_.emplace(stored, Entry{std::move(copy), value});
    return true;
}

ZObject_7_0_0* ZHashKeyMap_7_0_0::get(const ZObject_7_0_0& key) const {
    auto found = map_.find(&key);
    return found != map_.end() ? found->second.value : nullptr;
}

ZObject_7_0_0* ZHashKeyMap_7_0_0::detach(const ZObject_7_0_0& key) {
    auto found = map_.find(&key);
    if (found == map_.end()) return nullptr;
    ZObject_7_0_0* value = found->second.value;
    map_.erase(found);  // frees the key copy after the map stops using it
    return value;
}

bool ZHashKeyMap_7_0_0::remove(const ZObject_7_0_0& key) {
    auto found = map_.find(&key);
    if (found == map_.end()) return false;
    ZObject_7_0_0* value = found->second.value;
    map_.erase(found);
    if (owns_) delete value;
    return true;
}

void ZHashKeyMap_7_0_0::clear() {
    if (owns_) {
        for (auto& [key, entry] : map_) delete entry.value;
    }
    map_.clear();
}

void ZHashKeyMap_7_0_0::forEach(
    const std::function<void(const ZObject_7_0_0& key, ZObject_7_0_0* value)>& visit) const {
    for (const auto& [key, entry] : map_) visit(*entry.key, entry.value);
}
