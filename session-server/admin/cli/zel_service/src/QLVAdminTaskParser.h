// Task texts matched against a task's usage grammar. A grammar's words are
// literals (matched case-blind, and may be abbreviated) or parameter
// positions ("<name>" required, "[...]" optional groups); the match
// strength ranks the tasks for a text.
#ifndef QLV_QLVADMINTASKPARSER_H
#define QLV_QLVADMINTASKPARSER_H

#include <stdint.h>

#include "zfc/ZArrayList.h"
#include "zfc/ZUTF8ConstString.h"
#include "zfc/ZUTF8String.h"

// 0: the first word does not fit; 1: leading words fit, then not, or the
// count is wrong; 2: as 1 after an option word ("-..."); 3: every word fits,
// one abbreviated; 4: every word fits exactly.
typedef int qlv_task_match_strength;

class QLVAdminTaskParser {
public:
    virtual ~QLVAdminTaskParser() = default;
    virtual unsigned long initialize(const ZUTF8ConstString_7_0_0& grammar) = 0;
    virtual unsigned long matchCommand(ZArrayList_7_0_0& words, qlv_task_match_strength* strength) = 0;
};

class QLVAdminTaskUsageParser : public QLVAdminTaskParser {
public:
    QLVAdminTaskUsageParser() : pattern_(10, true) {}
    unsigned long initialize(const ZUTF8ConstString_7_0_0& grammar) override;
    unsigned long matchCommand(ZArrayList_7_0_0& words, qlv_task_match_strength* strength) override;

private:
    ZArrayList_7_0_0 pattern_;  // literal words, "" for a parameter position
    int32_t required_ = 0;
};

#endif
