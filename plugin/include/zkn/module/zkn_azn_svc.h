/* An authorization service a module asks the daemon to hand to the
 * authorization runtime at start-up: its kind, name (compared without regard
 * to case) and definition, passed on as "name=definition". */
#ifndef ZKN_AZN_SVC_H
#define ZKN_AZN_SVC_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

class ZKNAznSvc : public ZKNAllocated {
public:
    enum svc_kind_e : uint32_t {
        kEntitlements = 0,
        kPrivilegeAttribute = 1,
        kCredentialModification = 2,
        kAdministration = 3,
    };

    ZKNAznSvc(svc_kind_e kind, const ZKNStringRef& name, const ZKNStringRef& definition);
    ZKNAznSvc(svc_kind_e kind, const char* name, const char* definition);
    ZKNAznSvc(const ZKNAznSvc& other);
    ZKNAznSvc& operator=(const ZKNAznSvc&) = delete;

    bool valid() const { return m_valid; }
    svc_kind_e kind() const { return m_kind; }
    const ZKNString& name() const { return m_name; }
    const ZKNString& definition() const { return m_definition; }
    /* "name=definition"; false when memory runs out. */
    bool text(ZKNString* out) const;
    /* Names equal ignoring case. */
    bool matches(const ZKNAznSvc& other) const;

private:
    svc_kind_e m_kind;
    ZKNString m_name;
    ZKNString m_definition;
    bool m_valid = true;
};

using ZKNAznSvcSet = ZKNSet<ZKNAznSvc>;

#endif
