/* One object of the protected object space as the administration service
 * shows it: its full name and, for each object-space handler that reported
 * it, that handler's record (description, object type, whether a policy may
 * be attached). The entry tells whether the handlers agree, words the
 * warning when they do not, and makes the authorization API's object
 * record when they do. Entries live for one administration request. */
#ifndef ZKN_OBJECTSPACE_ENTRY_H
#define ZKN_OBJECTSPACE_ENTRY_H

#include <vector>

#include "azn.h"
#include "zkn/zkn_strings.h"

class ZKNObjectspaceEntry {
public:
    enum objectTypes {
        zkn_no_type = 0,
        zkn_leaf = 1,            // a file
        zkn_container = 2,       // a directory
        zkn_container_compat = 3,
        zkn_program = 4,
        zkn_leaf_container = 5,  // a leaf with objects below it
        zkn_other = 6
    };
    struct ZKNObjectspaceEntryData {
        ZKNString description;
        objectTypes type = zkn_no_type;
        bool policyAttachable = true;
    };

    ZKNObjectspaceEntry() = default;
    ZKNObjectspaceEntry(const ZKNStringRef& name, const ZKNStringRef& description, objectTypes type, bool attachable,
                        const ZKNString& handlerName);
    /* The name of other and other's record of the handler. */
    ZKNObjectspaceEntry(ZKNObjectspaceEntry& other, const ZKNString& handlerName);
    ZKNObjectspaceEntry(const ZKNObjectspaceEntry&) = delete;
    ZKNObjectspaceEntry& operator=(const ZKNObjectspaceEntry&) = delete;

    /* Adds or replaces the handler's record. The first record fixes the
     * name; a record of another name is refused (0x35f02035). */
    unsigned long set(const ZKNStringRef& name, const ZKNStringRef& description, objectTypes type, bool attachable,
                      const ZKNString& handlerName);
    /* Copies other's record of the handler. */
    unsigned long set(ZKNObjectspaceEntry& other, const ZKNString& handlerName);

    /* 0x35f02010 while there is no record. */
    unsigned long getName(ZKNStringRef& name) const;
    unsigned long getName(ZKNString& name) const;
    /* 0x35f02035 when the handler has no record. */
    unsigned long getDescription(ZKNStringRef& description, const ZKNString& handlerName) const;
    /* 0 without a record. */
    objectTypes getType(const ZKNString& handlerName) const;
    /* true without a record. */
    bool getPolicyAttachable(const ZKNString& handlerName) const;
    unsigned long changeType(objectTypes type, const ZKNString& handlerName);

    /* A record has a type other than 0. */
    bool hasData() const;
    static bool conflictingTypes(objectTypes a, objectTypes b);
    /* The type code the warning shows. */
    static int getConflictType(objectTypes type);
    /* The type code of the authorization object record. */
    static int getAznType(objectTypes type);
    /* A listing program's code (2 file, 3 program, 4 directory) as a type. */
    static objectTypes convertToNewType(int code);
    /* The records disagree. */
    bool conflictingUsage() const;
    /* Appends the warning (0x35f02456) for the first record that disagrees
     * with the first one; 0x35f02035 and nothing when none does. */
    unsigned long getConflictMessage(ZKNString& text, const char* locale) const;
    /* The object record, valid until the entry changes; null when the
     * records disagree or there is none. */
    const azn_pobj_t* getAznObject();

    int recordCount() const;

private:
    struct Record {
        ZKNString handler;
        ZKNObjectspaceEntryData data;
    };
    static constexpr unsigned kBuckets = 3;

    Record* find(const ZKNString& handlerName);
    const Record* find(const ZKNString& handlerName) const;
    /* The records in iteration order: bucket by bucket, newest first. */
    std::vector<const Record*> ordered() const;

    ZKNString m_name;
    bool m_named = false;
    std::vector<std::vector<Record>> m_records = std::vector<std::vector<Record>>(kBuckets);
    azn_pobj_t m_object{};
};

#endif
