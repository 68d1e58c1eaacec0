/* The factory of one kind of session data: it knows the kind's type and
 * instance names (own copies) and makes fresh objects with the kind's
 * default values. */
#ifndef ZKN_MODULE_SESSION_DATA_CREATOR_H
#define ZKN_MODULE_SESSION_DATA_CREATOR_H

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"

class ZKNSessionData;

class ZKNSessionDataCreator {
public:
    /* The allocator serves the objects createData makes (null: the C heap). */
    ZKNSessionDataCreator(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNAllocator* allocator = nullptr);
    ZKNSessionDataCreator(const ZKNSessionDataCreator&) = delete;
    ZKNSessionDataCreator& operator=(const ZKNSessionDataCreator&) = delete;
    virtual ~ZKNSessionDataCreator() = default;

    /* A new object of the kind, or null when none can be made. */
    virtual ZKNSessionData* createData() const = 0;

    const ZKNStringRef& getTypeName() const { return m_typeRef; }
    const ZKNStringRef& getInstanceName() const { return m_instanceRef; }
    ZKNAllocator* getAllocator() const { return m_allocator; }

protected:
    ZKNString m_type;
    ZKNString m_instance;
    ZKNStringRef m_typeRef;
    ZKNStringRef m_instanceRef;
    ZKNAllocator* m_allocator;
};

#endif
