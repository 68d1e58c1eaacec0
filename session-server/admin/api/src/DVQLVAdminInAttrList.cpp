/*
 * Collects request attributes in a pointer array that is sized once, at the first add, so the
 * capacity must be complete by then. Adding to a name already present extends its values instead
 * of making a second entry, which lets callers send a list value by value. Names and values are
 * copied, and an attribute enters the list only when it is complete.
 */
#include "DVQLVAdminInAttrList.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "dvs/dvs_services.h"
#include "wsc_msgs.h"

namespace {

unsigned long noMemory() {
    KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0151E);
    return WMPSC0151E;
}

}  // namespace

void DVQLVAdminInAttrList::clear() {
    dvqlv_admin::releaseFields(&list_);
    capacity_ = 0;
}

unsigned long DVQLVAdminInAttrList::addAttribute(const char* name, const char* const* values, int count) {
    if (list_.attributes == nullptr) {
        if (capacity_ <= 0) return WMPSC0151E;
        list_.attributes = new (std::nothrow) dvqlv_admin::Attribute*[static_cast<size_t>(capacity_)]();
        if (list_.attributes == nullptr) return noMemory();
        list_.count = 0;
    }
    if (list_.count == capacity_) return WMPSC0151E;
    dvqlv_admin::Attribute* attribute = nullptr;
    for (int i = 0; i < list_.count; ++i)
        if (std::strcmp(list_.attributes[i]->name, name) == 0) attribute = list_.attributes[i];
    const bool created = attribute == nullptr;
    if (created) {
        attribute = new (std::nothrow) dvqlv_admin::Attribute();
        if (attribute == nullptr || (attribute->name = strdup(name)) == nullptr) {
            delete attribute;
            return noMemory();
        }
    }
    const int old = attribute->count;
    // The extra slot keeps the size above zero even when old and count are both 0, where realloc
    // may return null.
    auto* grown = static_cast<char**>(std::realloc(attribute->values, sizeof(char*) * static_cast<size_t>(old + count + 1)));
    if (grown == nullptr) {
        if (created) dvqlv_admin::release(attribute);
        return noMemory();
    }
    attribute->values = grown;
    for (int i = 0; i < count; ++i) {
        attribute->values[old + i] = strdup(values[i] != nullptr ? values[i] : "");
        if (attribute->values[old + i] == nullptr) {
            // Only the new copies are freed here; count still has its old value, so an existing
            // attribute keeps its earlier values.
            for (int j = 0; j < i; ++j) std::free(attribute->values[old + j]);
            if (created) dvqlv_admin::release(attribute);
            return noMemory();
        }
    }
    attribute->count = old + count;
    if (created) list_.attributes[list_.count++] = attribute;
    return 0;
}

unsigned long DVQLVAdminInAttrList::addAttribute(const char* name, long number) {
    char text[80];
    // Negating as unsigned also covers the smallest long, whose absolute value a long cannot hold.
    // For example, -26 becomes "-0x1a" and 0 becomes "0x0".
    const unsigned long magnitude = number < 0 ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    dvs_snprintf(text, sizeof text, number < 0 ? "-0x%lx" : "0x%lx", magnitude);
    return addAttribute(name, text);
}
