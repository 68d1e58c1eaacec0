#include "decision_memo.h"

#include <algorithm>

namespace kvazn {

namespace {

// One slot per thread that reads memos, naming the table it looks through
// (null between look-ups). Slots are taken on a thread's first look-up and
// given back when it ends; a keeper reads the slots below the highest ever
// taken.
constexpr unsigned kReaderSlots = 512;

struct alignas(64) ReaderSlot {
    std::atomic<const void*> reading{nullptr};
    std::atomic<bool> taken{false};
};

ReaderSlot g_slots[kReaderSlots];
std::atomic<unsigned> g_slotsInUse{0};

thread_local ReaderSlot* t_slot = nullptr;
thread_local bool t_slotSought = false;

struct SlotOwner {
    ReaderSlot* slot = nullptr;
    ~SlotOwner() {
        if (slot == nullptr) return;
        // What the ending thread still decides reads under the lock.
        t_slot = nullptr;
        slot->reading.store(nullptr, std::memory_order_release);
        slot->taken.store(false, std::memory_order_release);
    }
};

ReaderSlot* slotOfThisThread() {
    if (t_slot != nullptr || t_slotSought) return t_slot;
    t_slotSought = true;
    thread_local SlotOwner owner;
    for (unsigned i = 0; i < kReaderSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
        // Counted before this thread ever names a table in it (a keeper
        // reads the count after it replaced a table).
        unsigned inUse = g_slotsInUse.load();
        while (inUse < i + 1 && !g_slotsInUse.compare_exchange_weak(inUse, i + 1)) {
        }
        owner.slot = &g_slots[i];
        t_slot = owner.slot;
        break;
    }
    return t_slot;
}

bool readBySomeone(const void* table) {
    const unsigned inUse = g_slotsInUse.load();
    for (unsigned i = 0; i < inUse; ++i)
        if (g_slots[i].reading.load() == table) return true;
    return false;
}

}  // namespace

DecisionMemo::~DecisionMemo() {
    // The last holder: nobody reads any of them any more.
    delete table_.load(std::memory_order_acquire);
    for (const Table* table : replaced_) delete table;
}

bool DecisionMemo::findIn(const Table* table, unsigned long generation, std::string_view object,
                          std::string_view operation, int* permission, AttrList& perminfo) {
    if (table == nullptr) return false;
    for (const Entry& e : table->entries) {
        if (!e.used || e.generation != generation || e.object != object || e.operation != operation) continue;
        *permission = e.permission;
        for (const AttrEntry& entry : e.perminfo.entries())
            for (const auto& value : entry.values) perminfo.add(entry.name, value);
        return true;
    }
    return false;
}

bool DecisionMemo::find(unsigned long generation, std::string_view object, std::string_view operation,
                        int* permission, AttrList& perminfo) {
    ReaderSlot* slot = slotOfThisThread();
    if (slot == nullptr) {
        std::lock_guard lock(keeper_);
        return findIn(table_.load(std::memory_order_acquire), generation, object, operation, permission, perminfo);
    }
    // Named in the slot, then seen to be still the memo's: a keeper that
    // replaces it afterwards finds it named and leaves it be.
    const Table* table = table_.load(std::memory_order_acquire);
    for (;;) {
        if (table == nullptr) return false;
        slot->reading.store(table);
        const Table* now = table_.load();
        if (now == table) break;
        table = now;
    }
    const bool found = findIn(table, generation, object, operation, permission, perminfo);
    slot->reading.store(nullptr, std::memory_order_release);
    return found;
}

void DecisionMemo::keep(unsigned long generation, std::string_view object, std::string_view operation,
                        int permission, const AttrList& perminfo) {
    std::lock_guard lock(keeper_);
    const Table* old = table_.load(std::memory_order_relaxed);
    auto* fresh = old != nullptr ? new Table(*old) : new Table;
    Entry* slot = nullptr;
    for (Entry& e : fresh->entries) {
        // An answer of an older generation is never asked for again.
        if (e.used && e.generation != generation) e.used = false;
        if (slot == nullptr && !e.used) slot = &e;
    }
    if (slot == nullptr) {
        slot = &fresh->entries[fresh->next];
        fresh->next = (fresh->next + 1) % kCount;
    }
    slot->used = true;
    slot->generation = generation;
    slot->permission = permission;
    slot->object.assign(object);
    slot->operation.assign(operation);
    slot->perminfo = perminfo;
    table_.store(fresh);
    if (old != nullptr) replaced_.push_back(old);
    freeUnread();
}

void DecisionMemo::freeUnread() {
    replaced_.erase(std::remove_if(replaced_.begin(), replaced_.end(),
                                   [](const Table* table) {
                                       if (readBySomeone(table)) return false;
                                       delete table;
                                       return true;
                                   }),
                    replaced_.end());
}

}  // namespace kvazn
