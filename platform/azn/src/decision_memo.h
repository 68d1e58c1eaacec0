// Decisions a credential has had, kept for it and for every copy reading the
// same attributes (a session's requests, the anonymous requests of one
// client): the answer of a decision that depends on nothing but the
// credential, the object, the operation and the policy is asked of the
// engine once per policy generation. A change of the credential leaves its
// decisions behind (the changed credential starts without any); a policy
// replaced changes the generation, under which nothing was kept.
//
// Every request of the credential looks its decision up here, on every
// serving thread at once (all anonymous requests share one credential's
// memo), while answers are kept only on the engine's rarer misses. So the
// kept answers are one table that is never changed once published: a
// keeper copies it, changes the copy and publishes that, and a reader takes
// no lock. The table a reader looks through is announced in the reader's
// thread slot first; a replaced table is freed once no slot names it (kept
// aside until then, and at the latest with the memo).
#ifndef KV_AZN_DECISION_MEMO_H
#define KV_AZN_DECISION_MEMO_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "attr_list.h"
#include "azn.h"

namespace kvazn {

class DecisionMemo {
public:
    static constexpr unsigned kCount = 8;

    DecisionMemo() = default;
    DecisionMemo(const DecisionMemo&) = delete;
    DecisionMemo& operator=(const DecisionMemo&) = delete;
    ~DecisionMemo();

    // The kept answer of the operation on the object under the generation:
    // the permission, and what the decision added to the permission
    // information (added to perminfo). False when none is kept.
    bool find(unsigned long generation, std::string_view object, std::string_view operation, int* permission,
              AttrList& perminfo);
    // Keeps an answer; the oldest kept goes first.
    void keep(unsigned long generation, std::string_view object, std::string_view operation, int permission,
              const AttrList& perminfo);

    void hold() { holders_.fetch_add(1, std::memory_order_relaxed); }
    // Lets the memo go; the last holder deletes it.
    void release() {
        if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    struct Entry {
        bool used = false;
        unsigned long generation = 0;
        int permission = AZN_C_NOT_PERMITTED;
        std::string object;
        std::string operation;
        AttrList perminfo;
    };
    struct Table {
        Entry entries[kCount];
        unsigned next = 0;
    };

    static bool findIn(const Table* table, unsigned long generation, std::string_view object,
                       std::string_view operation, int* permission, AttrList& perminfo);
    // With keeper_ held: frees the replaced tables no reader names.
    void freeUnread();

    std::atomic<uint32_t> holders_{1};
    std::atomic<const Table*> table_{nullptr};  // owned
    // Keepers one at a time; readers never take it (but a thread that has
    // no slot to announce its table in reads under it).
    std::mutex keeper_;
    std::vector<const Table*> replaced_;  // under keeper_, owned
};

// How many decisions this thread asked of the engine, not of a memo.
unsigned long engineDecisionsOfThisThread();

}  // namespace kvazn

#endif
