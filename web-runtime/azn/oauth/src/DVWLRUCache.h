// A bounded map in order of use: the most recently used entry first, the
// least recently used one evicted when the map holds more than its maximum.
// Not locked: its owner guards it.
#ifndef OAUTH_DVWLRUCACHE_H
#define OAUTH_DVWLRUCACHE_H

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

template <typename K, typename V>
class DVWLRUCache {
public:
    explicit DVWLRUCache(uint32_t maximum = 0) : maximum_(maximum) {}

    void setMaxSize(uint32_t maximum) {
        maximum_ = maximum;
        trim();
    }
    uint32_t getMaxSize() const { return maximum_; }

    // The value (moved to the front), or null.
    V* find(const K& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->second;
    }
    void insert(const K& key, V value) {
        remove(key);
        entries_.emplace_front(key, std::move(value));
        index_[key] = entries_.begin();
        trim();
    }
    void remove(const K& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return;
        entries_.erase(it->second);
        index_.erase(it);
    }
    void clear() {
        entries_.clear();
        index_.clear();
    }
    // Calls `look` with the value of the key (when present), without moving
    // it in the order of use.
    template <typename Look>
    void forEachValue(const K& key, Look look) const {
        const auto it = index_.find(key);
        if (it != index_.end()) look(it->second->second);
    }
    // The keys, most recently used first.
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(entries_.size());
        for (const auto& [k, v] : entries_) out.push_back(k);
        return out;
    }
    size_t size() const { return entries_.size(); }

private:
    void trim() {
        while (entries_.size() > maximum_) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
    }

    std::list<std::pair<K, V>> entries_;
    std::map<K, typename std::list<std::pair<K, V>>::iterator> index_;
    uint32_t maximum_;
};

#endif
