// One object as the object-space handlers reported it.
#include "zkn/admin/zkn_objectspace_entry.h"

#include <string.h>

#include <new>

#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_handler.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_string_compare.h"

namespace {

// The lengths are compared first, so memcmp never reads beyond the shorter text. The comparison is
// by bytes, so upper and lower case differ.
bool sameText(const char* a, int aLength, const char* b, int bLength) {
    return aLength == bLength && memcmp(a, b, static_cast<size_t>(aLength)) == 0;
}

// find and set must reduce the hash with the same bucket count, or a stored record would not be
// found again.
unsigned bucketOf(const ZKNString& handler, unsigned buckets) {
    return zkn_hash_reduce(zkn_string_hasher.hash(handler.getData(), static_cast<size_t>(handler.getLen())), buckets);
}

}  // namespace

// A constructor cannot return set's status. If set fails, the entry has no record and getName
// answers DVZIC0016E.
ZKNObjectspaceEntry::ZKNObjectspaceEntry(const ZKNStringRef& name, const ZKNStringRef& description, objectTypes type,
                                         bool attachable, const ZKNString& handlerName) {
    set(name, description, type, attachable, handlerName);
}

// Takes over only the record that other holds under handlerName, not those of its other handlers.
// The name is copied first, so the check in set compares it with itself.
ZKNObjectspaceEntry::ZKNObjectspaceEntry(ZKNObjectspaceEntry& other, const ZKNString& handlerName) {
    ZKNStringRef name;
    if (other.getName(name) == 0) {
        m_name.set(name.getData(), name.getLen());
        m_named = true;
    }
    set(other, handlerName);
}

// Each handler has at most one record, because set looks here before it inserts. The pointer is
// good only until the next insertion into the same bucket.
ZKNObjectspaceEntry::Record* ZKNObjectspaceEntry::find(const ZKNString& handlerName) {
    for (Record& r : m_records[bucketOf(handlerName, kBuckets)])
        if (sameText(r.handler.getData(), r.handler.getLen(), handlerName.getData(), handlerName.getLen())) return &r;
    return nullptr;
}

// The cast lets both versions share one lookup; the non-const one changes nothing itself.
const ZKNObjectspaceEntry::Record* ZKNObjectspaceEntry::find(const ZKNString& handlerName) const {
    return const_cast<ZKNObjectspaceEntry*>(this)->find(handlerName);
}

// The order is by bucket, and within a bucket the newest record comes first. It therefore depends
// on the hash of the handler names and not on the order in which handlers reported. The pointers
// lead into the buckets, so no record may be added while the result is in use.
std::vector<const ZKNObjectspaceEntry::Record*> ZKNObjectspaceEntry::ordered() const {
    std::vector<const Record*> out;
    for (const auto& bucket : m_records)
        for (const Record& r : bucket) out.push_back(&r);
    return out;
}

int ZKNObjectspaceEntry::recordCount() const {
    int n = 0;
    for (const auto& bucket : m_records) n += static_cast<int>(bucket.size());
    return n;
}

// The first call fixes the entry's name. A later call with another name gets DVZIC0053E and
// changes nothing: after "/a", a report for "/b" is refused. A second report from the same handler
// replaces its record, and one from another handler adds a record beside it.
unsigned long ZKNObjectspaceEntry::set(const ZKNStringRef& name, const ZKNStringRef& description, objectTypes type,
                                       bool attachable, const ZKNString& handlerName) {
    if (!m_named) {
        if (m_name.set(name.getData(), name.getLen()) == 0) return DVZIC0012E;
        m_named = true;
    }
    if (!sameText(name.getData(), name.getLen(), m_name.getData(), m_name.getLen())) return DVZIC0053E;
    if (Record* r = find(handlerName)) {
        // The text is copied into a local first, so a failed copy returns while the old
        // description, type and flag are all still in place.
        ZKNString copy;
        if (copy.set(description.getData(), description.getLen()) == 0) return DVZIC0012E;
        r->data.description = copy;
        r->data.type = type;
        r->data.policyAttachable = attachable;
        return 0;
    }
    try {
        Record record;
        if (record.handler.set(handlerName.getData(), handlerName.getLen()) == 0 ||
            record.data.description.set(description.getData(), description.getLen()) == 0)
            return DVZIC0012E;
        record.data.type = type;
        record.data.policyAttachable = attachable;
        auto& bucket = m_records[bucketOf(handlerName, kBuckets)];
        // Inserting may allocate and throw; the catch below turns that into a status. Placing the
        // record in front is what gives ordered() its newest-first order within a bucket.
        bucket.insert(bucket.begin(), std::move(record));
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNObjectspaceEntry::set(ZKNObjectspaceEntry& other, const ZKNString& handlerName) {
    ZKNStringRef name;
    if (other.getName(name) != 0) name.set("", 0);
    if (!m_named) {
        if (m_name.set(name.getData(), name.getLen()) == 0) return DVZIC0012E;
        m_named = true;
    }
    if (!sameText(name.getData(), name.getLen(), m_name.getData(), m_name.getLen())) return DVZIC0053E;
    ZKNStringRef description;
    // The status is kept rather than tested here because the two cases below treat it differently.
    const unsigned long described = other.getDescription(description, handlerName);
    if (Record* r = find(handlerName)) {
        r->data.type = other.getType(handlerName);
        r->data.policyAttachable = other.getPolicyAttachable(handlerName);
        if (described != 0) return described;
        return r->data.description.set(description.getData(), description.getLen()) != 0 ? 0 : DVZIC0012E;
    }
    if (described != 0) return DVZIC0012E;
    return set(name, description, other.getType(handlerName), other.getPolicyAttachable(handlerName), handlerName);
}

unsigned long ZKNObjectspaceEntry::getName(ZKNStringRef& name) const {
    // The record count decides, not m_named: a set that failed after storing the name leaves a
    // name without any record.
    if (recordCount() == 0) return DVZIC0016E;
    name.set(m_name.getData(), m_name.getLen());
    return 0;
}

unsigned long ZKNObjectspaceEntry::getName(ZKNString& name) const {
    if (recordCount() == 0) return DVZIC0016E;
    return name.set(m_name.getData(), m_name.getLen()) != 0 ? 0 : DVZIC0012E;
}

unsigned long ZKNObjectspaceEntry::getDescription(ZKNStringRef& description, const ZKNString& handlerName) const {
    const Record* r = find(handlerName);
    if (r == nullptr) return DVZIC0053E;
    description.set(r->data.description.getData(), r->data.description.getLen());
    return 0;
}

// An unknown handler reads as zkn_no_type here and as attachable in getPolicyAttachable, so these
// two cannot tell it from a record holding those values. getDescription can, since it returns
// DVZIC0053E.
ZKNObjectspaceEntry::objectTypes ZKNObjectspaceEntry::getType(const ZKNString& handlerName) const {
    const Record* r = find(handlerName);
    return r != nullptr ? r->data.type : zkn_no_type;
}

bool ZKNObjectspaceEntry::getPolicyAttachable(const ZKNString& handlerName) const {
    const Record* r = find(handlerName);
    return r == nullptr || r->data.policyAttachable;
}

unsigned long ZKNObjectspaceEntry::changeType(objectTypes type, const ZKNString& handlerName) {
    Record* r = find(handlerName);
    if (r == nullptr) return DVZIC0053E;
    r->data.type = type;
    return 0;
}

// Records of zkn_no_type do not count, so an entry can have records and still no data.
bool ZKNObjectspaceEntry::hasData() const {
    for (const Record* r : ordered())
        if (r->data.type != zkn_no_type) return true;
    return false;
}

// Two typed reports agree only when both are containers of either kind. Leaf against leaf
// conflicts just as leaf against container does, while zkn_no_type agrees with everything.
bool ZKNObjectspaceEntry::conflictingTypes(objectTypes a, objectTypes b) {
    if (a == zkn_no_type || b == zkn_no_type) return false;
    const bool containerA = a == zkn_container || a == zkn_container_compat;
    const bool containerB = b == zkn_container || b == zkn_container_compat;
    return !(containerA && containerB);
}

// These are the numbers shown in the conflict message. Several types share one: both containers
// give 4, and zkn_leaf_container gives 2 like zkn_leaf.
int ZKNObjectspaceEntry::getConflictType(objectTypes type) {
    switch (type) {
        case zkn_no_type: return 0;
        case zkn_leaf: return 2;
        case zkn_container: return 4;
        case zkn_container_compat: return 4;
        case zkn_program: return 3;
        case zkn_leaf_container: return 2;
        case zkn_other: return 16;
    }
    return 0;
}

// Differs from getConflictType for one type only: zkn_leaf_container becomes 4, the container
// number, instead of 2.
int ZKNObjectspaceEntry::getAznType(objectTypes type) {
    return type == zkn_leaf_container ? 4 : getConflictType(type);
}

// Not a full inverse of getConflictType: zkn_container_compat gives 4 and comes back as
// zkn_container, and codes other than 2, 3 and 4, including 0, become zkn_other.
ZKNObjectspaceEntry::objectTypes ZKNObjectspaceEntry::convertToNewType(int code) {
    switch (code) {
        case 3: return zkn_program;
        case 4: return zkn_container;
        case 2: return zkn_leaf;
        default: return zkn_other;
    }
}

bool ZKNObjectspaceEntry::conflictingUsage() const {
    // Starting from zkn_no_type means the first record cannot conflict, so an entry with no record
    // or just one gives false.
    objectTypes previous = zkn_no_type;
    for (const Record* r : ordered()) {
        if (conflictingTypes(previous, r->data.type)) return true;
        previous = r->data.type;
    }
    return false;
}

unsigned long ZKNObjectspaceEntry::getConflictMessage(ZKNString& text, const char* locale) const {
    if (!conflictingUsage()) return DVZIC0053E;
    const std::vector<const Record*> records = ordered();
    const Record* reference = records.front();
    // Names one pair only, the first record and the first one that conflicts with it. With
    // containers A and B and leaf C in that order, B is passed over and the message names A with 4
    // and C with 2.
    for (size_t i = 1; i < records.size(); ++i) {
        if (!conflictingTypes(reference->data.type, records[i]->data.type)) continue;
        return ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(
            text, static_cast<int>(DVZIC1110W), locale, m_name.getNullTermData(), reference->handler.getNullTermData(),
            getConflictType(reference->data.type), records[i]->handler.getNullTermData(),
            getConflictType(records[i]->data.type));
    }
    return DVZIC0053E;
}

// Returns null for an entry without records or with a conflict, so callers have to test the
// result. The object is a member holding bare pointers obtained from the entry's strings: use it
// before the entry changes or is destroyed, and before the next call overwrites it.
const azn_pobj_t* ZKNObjectspaceEntry::getAznObject() {
    if (recordCount() == 0 || conflictingUsage()) return nullptr;
    const std::vector<const Record*> records = ordered();
    const Record* chosen = records.front();
    for (const Record* r : records)
        if (r->data.type == zkn_no_type) {
            chosen = r;
            break;
        }
    m_object.name = const_cast<char*>(m_name.getNullTermData());
    m_object.type = static_cast<unsigned int>(getAznType(chosen->data.type));
    m_object.desc = const_cast<char*>(chosen->data.description.getNullTermData());
    m_object.policy_attachable = chosen->data.policyAttachable ? 1u : 0u;
    return &m_object;
}
