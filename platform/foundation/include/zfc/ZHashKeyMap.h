// A map from objects to objects, keyed by the keys' hash and equality. The
// map clones each key it stores; values are held by pointer and deleted by
// the map when it owns them.
#ifndef ZFC_ZHASHKEYMAP_H
#define ZFC_ZHASHKEYMAP_H

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

#include "zfc/ZObject.h"

class ZHashKeyMap_7_0_0 : public ZObject_7_0_0 {
public:
    explicit ZHashKeyMap_7_0_0(std::size_t initialBuckets = 16, bool ownsValues = true);
    ZHashKeyMap_7_0_0(const ZHashKeyMap_7_0_0&) = delete;
    ZHashKeyMap_7_0_0& operator=(const ZHashKeyMap_7_0_0&) = delete;
    ~ZHashKeyMap_7_0_0() override;

    // Stores the value under a copy of the key and returns the value it
    // replaces (already deleted, and so NULL, when the map owns values).
    // A key that cannot clone itself is refused: false.
    bool put(const ZObject_7_0_0& key, ZObject_7_0_0* value, ZObject_7_0_0** replaced = nullptr);
    ZObject_7_0_0* get(const ZObject_7_0_0& key) const;
    bool containsKey(const ZObject_7_0_0& key) const { return map_.count(&key) != 0; }
    // Removes the entry, deleting the value when owning; false when absent.
    bool remove(const ZObject_7_0_0& key);
    // Removes the entry and hands its value back undeleted.
    ZObject_7_0_0* detach(const ZObject_7_0_0& key);
    std::size_t size() const { return map_.size(); }
    bool isEmpty() const { return map_.empty(); }
    void clear();

    // Visits every entry (in no particular order); the map must not change meanwhile.
    void forEach(const std::function<void(const ZObject_7_0_0& key, ZObject_7_0_0* value)>& visit) const;

private:
    struct Hash {
        std::size_t operator()(const ZObject_7_0_0* k) const { return k->hash(); }
    };
    struct Equal {
        bool operator()(const ZObject_7_0_0* a, const ZObject_7_0_0* b) const { return a->equals(*b); }
    };
    struct Entry {
        std::unique_ptr<ZObject_7_0_0> key;
        ZObject_7_0_0* value;
    };

    std::unordered_map<const ZObject_7_0_0*, Entry, Hash, Equal> map_;
    bool owns_;
};

#endif
