/* One item of per-session state kept by a session's data manager under an
 * integer key. An object can write itself into a marshal table, read itself
 * back, and take over the contents of another object of its kind. Objects
 * are created over an allocator (the word in front of the object names it),
 * so `new (allocator) Kind(...)` makes one and deleteMe returns it. */
#ifndef ZKN_MODULE_SESSION_DATA_H
#define ZKN_MODULE_SESSION_DATA_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"

class ZKNSession;
class ZKNSessionDataStrings;

class ZKNSessionData : public ZKNAllocated {
public:
    /* How far an object or a marshalled entry travels: 0 stays in this
     * process; 2, 3 and 4 go to the session server. As the priority argument
     * of a marshal-table add, 0 means "the table's current priority". */
    enum ReplicationPriority : uint32_t {
        kNotReplicated = 0,
        kReplicated = 2,
        kReplicatedSession = 3,
        kReplicatedJustAuthenticated = 4
    };

    /* Both names are referred to, not copied: their text must outlive the
     * object (normally static names of the kind). */
    ZKNSessionData(const ZKNStringRef& type, const ZKNStringRef& instance);
    ZKNSessionData(const ZKNSessionData&) = delete;
    ZKNSessionData& operator=(const ZKNSessionData&) = delete;
    virtual ~ZKNSessionData();

    virtual void changed();
    virtual bool hasChanged() const;
    virtual void commitChange();
    virtual ReplicationPriority getReplicationPriority() const;
    /* Writes the object's entries under the table's current prefix and
     * priority; the base writes nothing. */
    virtual uint32_t getData(ZKNSessionDataStrings& table) const;
    /* Reads the entries back; an absent entry keeps the field's value. */
    virtual uint32_t setData(const ZKNSessionDataStrings& table);
    virtual void deleteMe();
    virtual uint32_t clearData();
    /* Takes over the contents of another object of the same kind; the base
     * answers "not supported". */
    virtual uint32_t import(const ZKNSessionData* other);
    /* Copies this object's contents into another object of the same kind. */
    virtual uint32_t clone(ZKNSessionData* target) const;

    bool matchType(const ZKNStringRef& type, const ZKNStringRef& instance) const;

    const ZKNStringRef& getTypeName() const { return m_typeName; }
    const ZKNStringRef& getInstanceName() const { return m_instanceName; }
    ZKNSession* getSession() const { return m_session; }
    /* Set by the data manager that holds the object. */
    void setSession(ZKNSession* session) { m_session = session; }

protected:
    ZKNStringRef m_typeName;
    ZKNStringRef m_instanceName;
    ZKNSession* m_session;
    bool m_changed;
};

#endif
