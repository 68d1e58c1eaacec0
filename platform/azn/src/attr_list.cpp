/*
 * Implements the C calls on attribute lists over the AttrList class, along with the status words
 * and release calls they share. A handle is the address of a ListObject cast to a number;
 * listFromHandle turns it back and checks the tag before a call touches the list. Adding goes
 * through addValue and reading a value through getValue, where handle and name are checked. Values
 * are copied on the way in and out, and what a getter allocates comes from malloc or calloc to
 * match the release calls. Deleted list objects are kept per thread for reuse.
 */
#include "attr_list.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>


namespace kvazn {

// A status word keeps the major code in its upper half and the minor code in
// its lower half. A failure without a minor code gets a placeholder minor in
// a range of its own, so that a caller that keeps only the lower 32 bits
// still sees a failure; azn_error_minor reports it as 0. Small raw numbers
// (below 0x100) that plug-ins return are read as major codes.
constexpr unsigned long kPlaceholderMinor = 0x10050000ul;

// Two zeros mean success and stay 0. As an example, major 5 alone gives 0x0000000510050005, and
// major 5 with minor 7 gives 0x0000000500000007.
azn_status_t status(unsigned major, unsigned minor) {
    if (major == 0 && minor == 0) return 0;
    unsigned long low = minor != 0 ? minor : (kPlaceholderMinor | (major & 0xffu));
    return (static_cast<unsigned long>(major) << 32) | low;
}

// Allocated with malloc because the release calls use std::free. The result is null when memory
// runs out, and the caller owns it otherwise.
char* dupString(std::string_view text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// A name that is already present gains a further value at the end of its entry, so names stay
// unique and values keep the order they were added in.
void AttrList::add(std::string_view name, AttrValue value) {
    for (auto& entry : entries_) {
        if (entry.name == name) {
            entry.values.push_back(std::move(value));
            return;
        }
    }
    // Built in place: an initializer list would copy the value.
    if (entries_.empty()) entries_.reserve(8);
    // The reserve above does nothing for a reused list that still has at least that much room. The
    // reference stays good through the lines below because entries_ does not grow again in this
    // call.
    AttrEntry& entry = entries_.emplace_back();
    entry.name.assign(name);
    entry.values.reserve(2);
    entry.values.push_back(std::move(value));
}

// An existing entry keeps its place in the list and ends with just this value; a new name goes to
// the end.
void AttrList::set(std::string_view name, AttrValue value) {
    for (auto& entry : entries_) {
        if (entry.name == name) {
            entry.values.clear();
            entry.values.push_back(std::move(value));
            return;
        }
    }
    entries_.push_back(AttrEntry{std::string(name), {std::move(value)}});
}

// An absent name changes nothing, and the remaining entries keep their order.
void AttrList::erase(std::string_view name) {
    std::erase_if(entries_, [&](const AttrEntry& e) { return e.name == name; });
}

// The pointer leads into entries_, so it must not be used after an entry is added or erased.
const AttrEntry* AttrList::find(std::string_view name) const {
    for (const auto& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Null stands for three cases: no such name, an index past the last value, or a value of another
// type. The pointer is borrowed from the list.
const std::string* AttrList::string(std::string_view name, unsigned index) const {
    const AttrEntry* e = find(name);
    if (e == nullptr || index >= e->values.size()) return nullptr;
    return std::get_if<std::string>(&e->values[index]);
}

const unsigned long* AttrList::ulong(std::string_view name, unsigned index) const {
    const AttrEntry* e = find(name);
    if (e == nullptr || index >= e->values.size()) return nullptr;
    return std::get_if<unsigned long>(&e->values[index]);
}

bool operator==(const PobjValue& a, const PobjValue& b) {
    return a.name == b.name && a.type == b.type && a.description == b.description &&
           a.policyAttachable == b.policyAttachable;
}

// Order counts: two lists with the same entries added in a different order are not equal.
bool AttrList::operator==(const AttrList& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name != other.entries_[i].name || entries_[i].values != other.entries_[i].values)
            return false;
    }
    return true;
}

// Filters out numbers that cannot be the address of a heap object before anything is read through
// them. Where max_align_t is aligned to 16, 4096 and 4112 pass while 4100 and 0 do not.
bool plausibleHandle(unsigned long handle) {
    return handle >= 4096 && handle % alignof(std::max_align_t) == 0;
}

// A credentials handle carries kCredsTag and so gives null here, as does a list whose tag
// deleteListObject has cleared.
ListObject* listFromHandle(azn_attrlist_h_t handle) {
    if (!plausibleHandle(handle)) return nullptr;
    auto* object = reinterpret_cast<ListObject*>(handle);
    return object->tag == kListTag ? object : nullptr;
}

namespace {

// Every request makes and deletes a few lists (a decision's query and its
// answer, say): a thread keeps some it deleted, emptied but with their room
// for entries, and makes its next ones from them without a heap call.
struct KeptLists {
    // With eight objects kept, a further deleted list is freed.
    static constexpr std::size_t kCount = 8;
    // A list that grew past this many entries goes back to the heap.
    static constexpr std::size_t kMaxRoom = 16;
    // The first count slots hold objects this struct owns. They are used as a stack, so the list
    // deleted last is handed out first.
    ListObject* lists[kCount] = {};
    std::size_t count = 0;
    ~KeptLists() {
        // Set before the objects are freed, so that a list deleted later in the thread's exit does
        // not reach for this struct again.
        gone() = true;
        for (std::size_t i = 0; i < count; ++i) delete lists[i];
        count = 0;
    }
    // Set once the thread's keeping is gone (its exit): lists deleted after
    // that go straight back.
    static bool& gone() {
        // A plain bool has no destructor, so it can still be read after the kept lists of the
        // thread are destroyed.
        thread_local bool flag = false;
        return flag;
    }
    // Built on a thread's first use. Callers test gone() first, since the object must not be
    // touched after its destructor has run.
    static KeptLists& mine() {
        thread_local KeptLists kept;
        return kept;
    }
};

}  // namespace

// Takes a kept object if the thread has one and allocates otherwise. The caller owns the handle
// and ends it with deleteListObject; 0 means that no memory was left.
azn_attrlist_h_t newListHandle(AttrList list) {
    ListObject* object = nullptr;
    if (!KeptLists::gone()) {
        KeptLists& kept = KeptLists::mine();
        if (kept.count > 0) object = kept.lists[--kept.count];
    }
    if (object != nullptr) {
        // The tag was cleared when the object was kept, and without it listFromHandle would refuse
        // the new handle.
        object->tag = kListTag;
        // An empty list keeps the kept one's room.
        if (!list.empty()) object->list = std::move(list);
        return reinterpret_cast<azn_attrlist_h_t>(object);
    }
    // The nothrow form turns a failed allocation of the object into handle 0, which the C calls
    // report as AZN_S_FAILURE.
    object = new (std::nothrow) ListObject;
    if (object == nullptr) return 0;
    object->list = std::move(list);
    return reinterpret_cast<azn_attrlist_h_t>(object);
}

// The object must not be used after this call: it is either freed or waiting to become another
// list.
void deleteListObject(ListObject* object) {
    object->tag = 0;
    // Emptied before it is kept, because newListHandle relies on a kept object holding no entries.
    // Clearing leaves the capacity as it was, so the room test below still sees how far the list
    // had grown: room for 16 is kept, room for 17 is not.
    object->list.clear();
    if (!KeptLists::gone() && object->list.room() <= KeptLists::kMaxRoom) {
        KeptLists& kept = KeptLists::mine();
        if (kept.count < KeptLists::kCount) {
            // The object joins the lists of the thread that deletes it, which need not be the one
            // that made it.
            kept.lists[kept.count++] = object;
            return;
        }
    }
    delete object;
}

}  // namespace kvazn

using namespace kvazn;

namespace {

// On success the out pointer refers to the value inside the list, so the callers copy from it
// before they return. On failure it is left untouched. An unknown name and an index past the last
// value give the same status.
azn_status_t getValue(azn_attrlist_h_t handle, const char* name, unsigned index, const AttrValue** out) {
    ListObject* object = listFromHandle(handle);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    const AttrEntry* entry = object->list.find(name);
    if (entry == nullptr || index >= entry->values.size()) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    *out = &entry->values[index];
    return 0;
}

// Unlike the lookups, which refuse just a null name, adding also refuses an empty one.
azn_status_t addValue(azn_attrlist_h_t handle, const char* name, AttrValue value) {
    ListObject* object = listFromHandle(handle);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (name == nullptr || *name == '\0') return status(AZN_S_INVALID_ATTR_NAME);
    object->list.add(name, std::move(value));
    return 0;
}

bool knownCodeSet(azn_code_set_t cs) { return cs == AZN_CODE_SET_LOCAL || cs == AZN_CODE_SET_UTF8; }

}  // namespace

extern "C" {

azn_status_t azn_util_errcode(unsigned int major, unsigned int minor) { return status(major, minor); }

// A status word of 0x0000000510050005 gives 5 from its upper half. A raw 0x0d has an empty upper
// half and is itself the major code, 13.
unsigned int azn_error_major(azn_status_t s) {
    if ((s >> 32) == 0 && s < 0x100) return static_cast<unsigned>(s);
    return static_cast<unsigned>(s >> 32);
}

unsigned int azn_error_minor(azn_status_t s) {
    if ((s >> 32) == 0 && s < 0x100) return 0;
    unsigned long low = s & 0xffffffffu;
    // Compares all but the lowest byte, which holds part of the major code in a placeholder. So
    // 0x10050005 reads as no minor code, while a real minor such as 7 is returned as it is.
    if ((s >> 32) != 0 && (low & ~0xfful) == kPlaceholderMinor) return 0;
    return static_cast<unsigned>(low);
}

// Accepts lists and credentials alike. The tag is read from the first eight bytes, so it has to
// stay the first member of a handle object, as it is in ListObject.
int azn_util_handle_is_valid(unsigned long handle) {
    if (!plausibleHandle(handle)) return 0;
    uint64_t tag = *reinterpret_cast<const uint64_t*>(handle);
    return tag == kListTag || tag == kCredsTag ? 1 : 0;
}

// The caller's pointer is set to null afterwards, so releasing the same variable twice does
// nothing the second time.
azn_status_t azn_release_string(azn_string_t* text) {
    if (text == nullptr) return status(AZN_S_INVALID_STRING_REF);
    std::free(*text);
    *text = nullptr;
    return 0;
}

azn_status_t azn_release_strings(azn_string_t** texts) {
    if (texts == nullptr) return status(AZN_S_INVALID_STRING_REF);
    if (*texts != nullptr) {
        // The array ends with a null pointer, which azn_attrlist_get_names provides. The strings
        // go first, since the array is needed to reach them.
        for (azn_string_t* p = *texts; *p != nullptr; ++p) std::free(*p);
        std::free(*texts);
    }
    *texts = nullptr;
    return 0;
}

azn_status_t azn_release_buffer(azn_buffer_t* buffer) {
    if (buffer == nullptr) return status(AZN_S_INVALID_BUFFER);
    if (*buffer != nullptr) {
        // The bytes are a separate block from the descriptor and must be freed while the
        // descriptor can still be read.
        std::free((*buffer)->value);
        std::free(*buffer);
    }
    *buffer = nullptr;
    return 0;
}

azn_status_t azn_release_pobj(azn_pobj_t** pobj) {
    if (pobj == nullptr) return status(AZN_S_INVALID_POBJ_VALUE);
    if (*pobj != nullptr) {
        // Name and description are blocks of their own, either of which may be null, and std::free
        // accepts that.
        std::free((*pobj)->name);
        std::free((*pobj)->desc);
        std::free(*pobj);
    }
    *pobj = nullptr;
    return 0;
}

azn_status_t azn_attrlist_create(azn_attrlist_h_t* list) {
    if (list == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    *list = newListHandle();
    return *list != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_attrlist_delete(azn_attrlist_h_t* list) {
    if (list == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    ListObject* object = listFromHandle(*list);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    // Once the object is ended the caller's handle becomes 0, which plausibleHandle refuses.
    deleteListObject(object);
    *list = 0;
    return 0;
}

// The list is passed by value, so the new handle gets its own copy of every entry and later
// changes to one list do not show in the other.
azn_status_t azn_attrlist_copy(azn_attrlist_h_t from, azn_attrlist_h_t* to) {
    ListObject* object = listFromHandle(from);
    if (object == nullptr || to == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    *to = newListHandle(object->list);
    return *to != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_attrlist_add_entry(azn_attrlist_h_t list, azn_const_string_t name, azn_const_string_t value) {
    // Checked here because a std::string must not be built from a null pointer. A null value is
    // therefore reported ahead of a bad handle or name.
    if (value == nullptr) return status(AZN_S_INVALID_STRING_VALUE);
    return addValue(list, name, std::string(value));
}

azn_status_t azn_attrlist_add_entry_ulong(azn_attrlist_h_t list, azn_const_string_t name, unsigned long value) {
    return addValue(list, name, value);
}

azn_status_t azn_attrlist_add_entry_buffer(azn_attrlist_h_t list, azn_const_string_t name, azn_buffer_t value) {
    // An empty buffer may come with a null value pointer; a null pointer with a length above 0 is
    // refused.
    if (value == nullptr || (value->length > 0 && value->value == nullptr)) return status(AZN_S_INVALID_BUFFER);
    const auto* bytes = static_cast<const unsigned char*>(value->value);
    return addValue(list, name, Bytes(bytes, bytes + value->length));
}

azn_status_t azn_attrlist_add_entry_pobj(azn_attrlist_h_t list, azn_const_string_t name, const azn_pobj_t* value) {
    if (value == nullptr || value->name == nullptr) return status(AZN_S_INVALID_POBJ_VALUE);
    // Name and description are copied, so the caller keeps its record. A missing description is
    // stored as an empty text and reads back as one.
    return addValue(list, name,
                    PobjValue{value->name, value->type, value->desc != nullptr ? value->desc : "",
                              value->policy_attachable});
}

azn_status_t azn_attrlist_add_entry_using_code_sets(azn_attrlist_h_t list, azn_code_set_t name_cs,
                                                    azn_const_string_t name, azn_code_set_t value_cs,
                                                    azn_const_string_t value) {
    // Texts are kept as given: the proxies run in UTF-8 throughout.
    if (!knownCodeSet(name_cs) || !knownCodeSet(value_cs)) return status(AZN_S_INVALID_CODE_SET);
    return azn_attrlist_add_entry(list, name, value);
}

azn_status_t azn_attrlist_delete_entry(azn_attrlist_h_t list, azn_const_string_t name) {
    ListObject* object = listFromHandle(list);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    // AttrList::erase is silent about an absent name, so the lookup comes first to report it. The
    // erase then drops all values under the name.
    if (object->list.find(name) == nullptr) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    object->list.erase(name);
    return 0;
}

// An absent name is no error here: the count is 0 and the call succeeds.
azn_status_t azn_attrlist_name_get_num(azn_attrlist_h_t list, azn_const_string_t name, unsigned int* count) {
    ListObject* object = listFromHandle(list);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    if (count == nullptr) return status(AZN_S_INVALID_INTEGER_REF);
    const AttrEntry* entry = object->list.find(name);
    *count = entry != nullptr ? static_cast<unsigned>(entry->values.size()) : 0;
    return 0;
}

azn_status_t azn_attrlist_get_num_names(azn_attrlist_h_t list, unsigned int* count) {
    ListObject* object = listFromHandle(list);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (count == nullptr) return status(AZN_S_INVALID_INTEGER_REF);
    *count = static_cast<unsigned>(object->list.entries().size());
    return 0;
}

azn_status_t azn_attrlist_name_get_num_using_code_set(azn_attrlist_h_t list, azn_code_set_t name_cs,
                                                      azn_const_string_t name, unsigned int* count) {
    if (!knownCodeSet(name_cs)) return status(AZN_S_INVALID_CODE_SET);
    return azn_attrlist_name_get_num(list, name, count);
}

azn_status_t azn_attrlist_get_names(azn_attrlist_h_t list, azn_string_t** names) {
    ListObject* object = listFromHandle(list);
    if (object == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (names == nullptr) return status(AZN_S_INVALID_STRING_REF);
    const auto& entries = object->list.entries();
    // One more slot than there are names: calloc zeroes it, and that null pointer marks the end
    // for azn_release_strings.
    auto* out = static_cast<azn_string_t*>(std::calloc(entries.size() + 1, sizeof(azn_string_t)));
    if (out == nullptr) return status(AZN_S_FAILURE);
    for (size_t i = 0; i < entries.size(); ++i) out[i] = dupString(entries[i].name);
    *names = out;
    return 0;
}

azn_status_t azn_attrlist_get_entry_type(azn_attrlist_h_t list, azn_const_string_t name, unsigned int index,
                                         int* type) {
    const AttrValue* value = nullptr;
    azn_status_t st = getValue(list, name, index, &value);
    if (st != 0) return st;
    if (type == nullptr) return status(AZN_S_INVALID_INTEGER_REF);
    // Indexed by the position of the type in AttrValue, so the two orders must match: an unsigned
    // long is the third alternative, index 2, and gives AZN_TYPE_ULONG. A new alternative needs
    // its entry here.
    static const int kTypes[] = {AZN_TYPE_STRING, AZN_TYPE_BUFFER, AZN_TYPE_ULONG, AZN_TYPE_POBJ};
    *type = kTypes[value->index()];
    return 0;
}

// The caller gets its own copy and frees it with azn_release_string. A value of another type is
// refused, not converted.
azn_status_t azn_attrlist_get_entry_string_value(azn_attrlist_h_t list, azn_const_string_t name,
                                                 unsigned int index, azn_string_t* out) {
    const AttrValue* value = nullptr;
    azn_status_t st = getValue(list, name, index, &value);
    if (st != 0) return st;
    if (out == nullptr) return status(AZN_S_INVALID_STRING_REF);
    const auto* text = std::get_if<std::string>(value);
    if (text == nullptr) return status(AZN_S_INVALID_STRING_VALUE);
    *out = dupString(*text);
    return *out != nullptr ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_attrlist_get_entry_ulong_value(azn_attrlist_h_t list, azn_const_string_t name,
                                                unsigned int index, unsigned long* out) {
    const AttrValue* value = nullptr;
    azn_status_t st = getValue(list, name, index, &value);
    if (st != 0) return st;
    if (out == nullptr) return status(AZN_S_INVALID_INTEGER_REF);
    const auto* number = std::get_if<unsigned long>(value);
    // A value of another type shares its status with a null out pointer.
    if (number == nullptr) return status(AZN_S_INVALID_INTEGER_REF);
    *out = *number;
    return 0;
}

azn_status_t azn_attrlist_get_entry_buffer_value(azn_attrlist_h_t list, azn_const_string_t name,
                                                 unsigned int index, azn_buffer_t* out) {
    const AttrValue* value = nullptr;
    azn_status_t st = getValue(list, name, index, &value);
    if (st != 0) return st;
    if (out == nullptr) return status(AZN_S_INVALID_BUFFER);
    const auto* bytes = std::get_if<Bytes>(value);
    if (bytes == nullptr) return status(AZN_S_INVALID_BUFFER);
    auto* desc = static_cast<azn_buffer_t>(std::malloc(sizeof(azn_buffer_desc)));
    // One spare NUL byte, so that a buffer holding text can be read as text.
    auto* data = static_cast<unsigned char*>(std::malloc(bytes->size() + 1));
    // Both blocks are requested before the test, so a failure of either one frees the other;
    // freeing a null pointer does nothing.
    if (desc == nullptr || data == nullptr) {
        std::free(desc);
        std::free(data);
        return status(AZN_S_FAILURE);
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes->empty()) std::memcpy(data, bytes->data(), bytes->size());
    data[bytes->size()] = 0;
    // The length leaves out the spare NUL, so 3 stored bytes give length 3 in a block of 4.
    desc->length = bytes->size();
    desc->value = data;
    *out = desc;
    return 0;
}

azn_status_t azn_attrlist_get_entry_pobj_value(azn_attrlist_h_t list, azn_const_string_t name,
                                               unsigned int index, azn_pobj_t** out) {
    const AttrValue* value = nullptr;
    azn_status_t st = getValue(list, name, index, &value);
    if (st != 0) return st;
    if (out == nullptr) return status(AZN_S_INVALID_POBJ_VALUE);
    const auto* pobj = std::get_if<PobjValue>(value);
    if (pobj == nullptr) return status(AZN_S_INVALID_POBJ_VALUE);
    // The record and its two strings are three allocations, which azn_release_pobj frees together.
    auto* record = static_cast<azn_pobj_t*>(std::calloc(1, sizeof(azn_pobj_t)));
    if (record == nullptr) return status(AZN_S_FAILURE);
    record->name = dupString(pobj->name);
    record->type = pobj->type;
    record->desc = dupString(pobj->description);
    record->policy_attachable = pobj->policyAttachable;
    *out = record;
    return 0;
}

azn_status_t azn_attrlist_get_entry_using_code_sets(azn_attrlist_h_t list, azn_code_set_t name_cs,
                                                    azn_const_string_t name, unsigned int index,
                                                    azn_code_set_t value_cs, azn_string_t* value) {
    // The code sets are checked and then play no further part: the text comes back as it was
    // stored.
    if (!knownCodeSet(name_cs) || !knownCodeSet(value_cs)) return status(AZN_S_INVALID_CODE_SET);
    return azn_attrlist_get_entry_string_value(list, name, index, value);
}

}  // extern "C"
