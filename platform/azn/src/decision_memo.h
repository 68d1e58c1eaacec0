// Decisions a credential has had, kept for it and for every copy reading the
// same attributes (a session's requests, the anonymous requests of one
// client): the answer of a decision that depends on nothing but the
// credential, the object, the operation and the policy is asked of the
// engine once per policy generation. A change of the credential leaves its
// decisions behind (the changed credential starts without any); a policy
// replaced changes the generation, under which nothing was kept.
#ifndef KV_AZN_DECISION_MEMO_H
#define KV_AZN_DECISION_MEMO_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "attr_list.h"
#include "azn.h"

namespace kvazn {

class DecisionMemo {
public:
    static constexpr unsigned kCount = 8;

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
    std::atomic<uint32_t> holders_{1};
    // Requests of one session decide on several threads at once.
    std::mutex mutex_;
    Entry entries_[kCount];
    unsigned next_ = 0;
};

// How many decisions this thread asked of the engine, not of a memo.
unsigned long engineDecisionsOfThisThread();

}  // namespace kvazn

#endif
