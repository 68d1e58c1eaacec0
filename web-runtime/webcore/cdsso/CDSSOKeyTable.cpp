// The process-wide key table.
#include "webcore/cdsso/CDSSOKeyTable.h"

#include <cstring>

// Keeps named keys in one list for the whole process, searched from the front. Names may repeat:
// the oldest entry wins, and removing it uncovers the next. Removed keys move to retired_
// undeleted, so pointers that getEntry gave out earlier stay valid.
CDSSOKeyTable* CDSSOKeyTable::getInstance() {
    static CDSSOKeyTable* instance = new CDSSOKeyTable();
    return instance;
}

CDSSOKey* CDSSOKeyTable::getEntry(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const Entry& e : entries_) {
        if (e.name == name) return e.key;
    }
    return nullptr;
}

void CDSSOKeyTable::addEntry(const char* name, CDSSOKey* key) {
    entries_.push_back(Entry{name != nullptr ? name : "", key});
}

void CDSSOKeyTable::removeEntry(const char* name) {
    if (name == nullptr) return;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            retired_.push_back(it->key);
            entries_.erase(it);
            return;
        }
    }
}

void CDSSOKeyTable::removeAll() {
    for (const Entry& e : entries_) retired_.push_back(e.key);
    entries_.clear();
}
