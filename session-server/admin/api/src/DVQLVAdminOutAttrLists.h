// The answer of one administration request and searches over its result
// groups: the first or next attribute of a name, in one group or across
// all, and its values as texts or numbers.
#ifndef DVQLV_DVQLVADMINOUTATTRLISTS_H
#define DVQLV_DVQLVADMINOUTATTRLISTS_H

#include <stdint.h>

#include "VUruzAdminTypes.h"

class DVQLVAdminOutAttrLists {
public:
    // One search position.
    struct Context {
        const char* name = nullptr;     // the wanted attribute
        const char* request = nullptr;  // for messages
        int group = -1;                 // -1 before the first search
        int index = 0;
        bool allGroups = false;
        dvqlv_admin::Attribute* found = nullptr;
    };

    DVQLVAdminOutAttrLists() = default;
    ~DVQLVAdminOutAttrLists() { dvqlv_admin::release(answer_); }
    DVQLVAdminOutAttrLists(const DVQLVAdminOutAttrLists&) = delete;
    DVQLVAdminOutAttrLists& operator=(const DVQLVAdminOutAttrLists&) = delete;

    // Takes the answer over.
    void setAnswer(dvqlv_admin::VUruzExecuteResponse* answer) {
        dvqlv_admin::release(answer_);
        answer_ = answer;
    }
    const dvqlv_admin::VUruzExecuteResponse* answer() const { return answer_; }
    int nLists() const { return answer_ != nullptr ? answer_->count : 0; }

    // 0; 0x38c52098 when an optional attribute is missing; 0x38c52133 (after
    // reporting 0x38c52132) when a required one is.
    unsigned long findAttr(const char* request, const char* name, bool optional, bool allGroups, Context* context = nullptr);
    unsigned long findNextAttr(Context* context = nullptr);

    unsigned long getValues(char*** values, int* count, Context* context = nullptr);
    int nValues(Context* context = nullptr);
    // Unsigned values: C rules of base 0, consumed whole; signed values:
    // strict decimal. 0, or 0x38c52131 (after reporting 0x38c52130).
    unsigned long getValue(int index, uint64_t* value, Context* context = nullptr);
    unsigned long getValue(uint64_t* value, Context* context = nullptr) { return getValue(0, value, context); }
    unsigned long getValue(int index, int64_t* value, Context* context = nullptr);
    unsigned long getValue(int64_t* value, Context* context = nullptr) { return getValue(0, value, context); }
    // Up to *count values in order; *count becomes the number converted.
    unsigned long getValues(uint64_t* values, int* count, Context* context = nullptr);
    unsigned long getValues(int64_t* values, int* count, Context* context = nullptr);

private:
    unsigned long search(Context& c, bool advance);
    unsigned long badValue(const Context& c);

    dvqlv_admin::VUruzExecuteResponse* answer_ = nullptr;
    Context default_;
};

#endif
