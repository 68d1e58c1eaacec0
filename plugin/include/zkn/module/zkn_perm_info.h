/* A permission-information attribute that a module wants the authorization
 * decision to return, with the extended attributes it asks the
 * authorization client for (1 the protected-object policy's, 2 the ACL's,
 * 4 the protected object's). Names compare without regard to case, so the
 * process-wide set keeps one entry per name. */
#ifndef ZKN_PERM_INFO_H
#define ZKN_PERM_INFO_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

class ZKNPermInfo : public ZKNAllocated {
public:
    enum : uint32_t { kPopAttrs = 1u, kAclAttrs = 2u, kObjectAttrs = 4u };

    ZKNPermInfo() = default;
    /* Copies the name; check valid() for memory. */
    ZKNPermInfo(const ZKNStringRef& name, uint32_t flags);
    ZKNPermInfo(const char* name, uint32_t flags);
    ZKNPermInfo(const ZKNPermInfo& other);
    ZKNPermInfo& operator=(const ZKNPermInfo&) = delete;

    bool valid() const { return m_valid; }
    const ZKNString& name() const { return m_name; }
    uint32_t flags() const { return m_flags; }
    /* Same length, equal ignoring case. */
    bool matches(const ZKNPermInfo& other) const;

private:
    ZKNString m_name;
    uint32_t m_flags = 0;
    bool m_valid = true;
};

using ZKNPermInfoSet = ZKNSet<ZKNPermInfo>;

#endif
