// The attributes of one administration request: names with their values, in
// the order first added, with room for a fixed number of distinct names.
#ifndef DVQLV_DVQLVADMININATTRLIST_H
#define DVQLV_DVQLVADMININATTRLIST_H

#include "VUruzAdminTypes.h"

class DVQLVAdminInAttrList {
public:
    DVQLVAdminInAttrList() = default;
    ~DVQLVAdminInAttrList() { clear(); }
    DVQLVAdminInAttrList(const DVQLVAdminInAttrList&) = delete;
    DVQLVAdminInAttrList& operator=(const DVQLVAdminInAttrList&) = delete;

    int capacity() const { return capacity_; }
    void incNumAttributes(int n) { capacity_ += n; }
    void setNumAttributes(int n) {
        if (capacity_ != 0) clear();
        capacity_ += n;
    }
    void clear();

    // 0, or 0x38c52097 (also, unreported, when the list is full).
    unsigned long addAttribute(const char* name, const char* const* values, int count);
    unsigned long addAttribute(const char* name, const char* value) { return addAttribute(name, &value, 1); }
    // Numbers travel as "0x..." or "-0x..." of the absolute value.
    unsigned long addAttribute(const char* name, long number);

    dvqlv_admin::AttributeList* list() { return &list_; }

private:
    dvqlv_admin::AttributeList list_;
    int capacity_ = 0;
};

#endif
