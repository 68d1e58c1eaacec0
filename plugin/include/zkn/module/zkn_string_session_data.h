/* A ready-made kind of session data holding one string, for modules that
 * keep one value per session. Its value stays in this process: it is never
 * marshalled and never taken over. Objects come from the class-wide
 * allocator, which must exist (initializeAllocator) before the first one is
 * made. */
#ifndef ZKN_MODULE_STRING_SESSION_DATA_H
#define ZKN_MODULE_STRING_SESSION_DATA_H

#include <stddef.h>
#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/zkn_strings.h"

class ZKNStringSessionData : public ZKNSessionData {
public:
    /* Both names are referred to, not copied. */
    ZKNStringSessionData(const ZKNStringRef& type, const ZKNStringRef& instance);
    ~ZKNStringSessionData() override = default;

    /* From the class allocator; null when it has no memory. The pair is
     * declared together so that a new-expression (and its clean-up when the
     * constructor throws) names this class's own deallocation. */
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* object) noexcept;

    /* Replaces the value by a copy; false (old value kept) when it cannot
     * grow. Does not mark the object changed. */
    bool set(const ZKNStringRefT<char>& value);
    const ZKNStringRef& get() const;
    ZKNString* getString() { return &m_value; }
    const ZKNString* getString() const { return &m_value; }
    void deleteMe() override;

    /* Takes one reference on the class allocator, creating it with the
     * first; 0, 0x35f0200c or the allocator's initialisation status. The
     * allocator is never destroyed: objects can outlive a reload. */
    static uint32_t initializeAllocator();
    /* Drops one reference (the allocator itself stays). */
    static void releaseAllocator();

    static ZKNAllocator* m_allocator;
    static int m_allocatorReferences;

private:
    ZKNString m_value;
    mutable ZKNStringRef m_ref;
};

#endif
