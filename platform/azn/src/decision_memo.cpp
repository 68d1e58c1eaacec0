#include "decision_memo.h"

namespace kvazn {

bool DecisionMemo::find(unsigned long generation, std::string_view object, std::string_view operation,
                        int* permission, AttrList& perminfo) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
        if (!e.used || e.generation != generation || e.object != object || e.operation != operation) continue;
        *permission = e.permission;
        for (const AttrEntry& entry : e.perminfo.entries())
            for (const auto& value : entry.values) perminfo.add(entry.name, value);
        return true;
    }
    return false;
}

void DecisionMemo::keep(unsigned long generation, std::string_view object, std::string_view operation,
                        int permission, const AttrList& perminfo) {
    std::lock_guard lock(mutex_);
    Entry* slot = nullptr;
    for (Entry& e : entries_) {
        // An answer of an older generation is never asked for again.
        if (e.used && e.generation != generation) e.used = false;
        if (slot == nullptr && !e.used) slot = &e;
    }
    if (slot == nullptr) {
        slot = &entries_[next_];
        next_ = (next_ + 1) % kCount;
    }
    slot->used = true;
    slot->generation = generation;
    slot->permission = permission;
    slot->object.assign(object);
    slot->operation.assign(operation);
    slot->perminfo = perminfo;
}

}  // namespace kvazn
