// Attribute lists behind the azn_attrlist_ handles: named, typed,
// multi-valued entries kept in the order added.
#ifndef KV_AZN_ATTR_LIST_H
#define KV_AZN_ATTR_LIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "azn.h"

namespace kvazn {

struct PobjValue {
    std::string name;
    unsigned type = 0;
    std::string description;
    unsigned policyAttachable = 0;
};
bool operator==(const PobjValue& a, const PobjValue& b);
using Bytes = std::vector<unsigned char>;
using AttrValue = std::variant<std::string, Bytes, unsigned long, PobjValue>;

struct AttrEntry {
    std::string name;
    std::vector<AttrValue> values;
};

class AttrList {
public:
    void add(std::string_view name, AttrValue value);
    void set(std::string_view name, AttrValue value);  // replaces every value
    void erase(std::string_view name);
    const AttrEntry* find(std::string_view name) const;
    const std::string* string(std::string_view name, unsigned index = 0) const;
    const unsigned long* ulong(std::string_view name, unsigned index = 0) const;
    const std::vector<AttrEntry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    // Drops every entry; the room for them stays.
    void clear() { entries_.clear(); }
    std::size_t room() const { return entries_.capacity(); }
    bool operator==(const AttrList& other) const;

private:
    std::vector<AttrEntry> entries_;
};

// Handle objects carry a tag so that a stale or foreign handle is refused
// instead of being used.
constexpr uint64_t kListTag = 0x4b56415a4e4c5354ull;   // "KVAZNLST"
constexpr uint64_t kCredsTag = 0x4b56415a4e435244ull;  // "KVAZNCRD"

struct ListObject {
    uint64_t tag = kListTag;
    AttrList list;
};

ListObject* listFromHandle(azn_attrlist_h_t handle);
azn_attrlist_h_t newListHandle(AttrList list = {});
// Ends a handle's object (its tag cleared, so the handle is refused from
// now on).
void deleteListObject(ListObject* object);

azn_status_t status(unsigned major, unsigned minor = 0);
char* dupString(std::string_view text);

}  // namespace kvazn

#endif
