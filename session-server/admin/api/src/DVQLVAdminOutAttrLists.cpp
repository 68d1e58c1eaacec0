#include "DVQLVAdminOutAttrLists.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"

unsigned long DVQLVAdminOutAttrLists::search(Context& c, bool advance) {
    if (answer_ == nullptr) return WMPSC0152E;
    if (advance) {
        if (c.group < 0 || c.group >= answer_->count) return WMPSC0152E;
        if (++c.index >= answer_->outAttrs[c.group]->count) {
            if (!c.allGroups) return WMPSC0152E;
            ++c.group;
            c.index = 0;
        }
    }
    while (c.group >= 0 && c.group < answer_->count) {
        const dvqlv_admin::AttributeList* list = answer_->outAttrs[c.group];
        for (; list != nullptr && c.index < list->count; ++c.index) {
            dvqlv_admin::Attribute* a = list->attributes[c.index];
            if (a != nullptr && a->name != nullptr && strcmp(a->name, c.name) == 0) {
                c.found = a;
                return 0;
            }
        }
        c.index = 0;
        if (!c.allGroups) return WMPSC0152E;
        ++c.group;
    }
    return WMPSC0152E;
}

unsigned long DVQLVAdminOutAttrLists::findAttr(const char* request, const char* name, bool optional, bool allGroups,
                                               Context* context) {
    Context& c = context != nullptr ? *context : default_;
    c.name = name;
    c.request = request;
    c.index = 0;
    c.allGroups = allGroups;
    c.found = nullptr;
    if (allGroups || c.group < 0) c.group = 0;
    if (search(c, false) == 0) return 0;
    c.name = nullptr;
    c.request = nullptr;
    c.found = nullptr;
    c.index = 0;
    if (allGroups) c.group = 0;
    if (optional) return WMPSC0152E;
    KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0306E, request, name);
    return WMPSC0307E;
}

unsigned long DVQLVAdminOutAttrLists::findNextAttr(Context* context) {
    Context& c = context != nullptr ? *context : default_;
    if (c.name == nullptr) return WMPSC0152E;
    return search(c, true);
}

unsigned long DVQLVAdminOutAttrLists::getValues(char*** values, int* count, Context* context) {
    Context& c = context != nullptr ? *context : default_;
    if (c.found == nullptr) return WMPSC0152E;
    *values = c.found->values;
    *count = c.found->count;
    return 0;
}

int DVQLVAdminOutAttrLists::nValues(Context* context) {
    Context& c = context != nullptr ? *context : default_;
    return c.found != nullptr ? c.found->count : 0;
}

unsigned long DVQLVAdminOutAttrLists::badValue(const Context& c) {
    KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0304E, c.request ? c.request : "",
               c.name ? c.name : "");
    return WMPSC0305E;
}

unsigned long DVQLVAdminOutAttrLists::getValue(int index, uint64_t* value, Context* context) {
    Context& c = context != nullptr ? *context : default_;
    if (c.found == nullptr || index < 0 || index >= c.found->count || c.found->values[index] == nullptr)
        return badValue(c);
    const char* text = c.found->values[index];
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text, &end, 0);
    // A sign is no part of an unsigned answer number.
    if (*text == '\0' || *text == '-' || *text == '+' || *text == ' ' || *end != '\0' || errno == ERANGE)
        return badValue(c);
    *value = v;
    return 0;
}

unsigned long DVQLVAdminOutAttrLists::getValue(int index, int64_t* value, Context* context) {
    Context& c = context != nullptr ? *context : default_;
    if (c.found == nullptr || index < 0 || index >= c.found->count || c.found->values[index] == nullptr ||
        c.found->values[index][0] == '\0')
        return badValue(c);
    long v = 0;
    if (dvs_strtol(c.found->values[index], 10, &v) != 0) return badValue(c);
    *value = v;
    return 0;
}

unsigned long DVQLVAdminOutAttrLists::getValues(uint64_t* values, int* count, Context* context) {
    Context& c = context != nullptr ? *context : default_;
    const int wanted = *count;
    *count = 0;
    for (int i = 0; i < wanted && c.found != nullptr && i < c.found->count; ++i) {
        if (const unsigned long st = getValue(i, &values[i], &c); st != 0) return st;
        ++*count;
    }
    return 0;
}

unsigned long DVQLVAdminOutAttrLists::getValues(int64_t* values, int* count, Context* context) {
    Context& c = context != nullptr ? *context : default_;
    const int wanted = *count;
    *count = 0;
    for (int i = 0; i < wanted && c.found != nullptr && i < c.found->count; ++i) {
        if (const unsigned long st = getValue(i, &values[i], &c); st != 0) return st;
        ++*count;
    }
    return 0;
}
