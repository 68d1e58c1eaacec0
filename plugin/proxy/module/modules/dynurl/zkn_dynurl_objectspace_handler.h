// The dynamic URL module's objects in the object space: every configured
// object below the virtual host's branch, and the containers on the way to
// them, so that an administrator can attach policy to them. Types: 1 a
// configured object, 2 a container of one, 5 both.
#ifndef ZKN_DYNURL_OBJECTSPACE_HANDLER_H
#define ZKN_DYNURL_OBJECTSPACE_HANDLER_H

#include <stdint.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "zkn/admin/zkn_objectspace_task_manager.h"
#include "zkn_dynurl_module.h"

class ZKNDynURLObjectspaceTaskHandler : public ZKNObjectspaceTaskHandler {
public:
    /* Registered under the name. */
    explicit ZKNDynURLObjectspaceTaskHandler(const ZKNStringRef& name);

    uint32_t initialize();
    /* The full names (branch and entry name) of the entries, each once.
     * 0, 0x35f02010 before initialize. */
    uint32_t loadObjects(const std::vector<ZKNDynURLEntry>& entries, const std::string& branch);
    unsigned long objectShow(const ZKNStringRef& path, ZKNObjectspaceEntry& entry) override;
    unsigned long objectList(const ZKNStringRef& path, ZKNObjectspaceTable& table) override;

    /* The path tests: s lies below p (s equal to p only when p ends in
     * "/"); s is a direct child of p; the length of the prefix of s naming
     * p's child on the way to s (-1 when none). */
    static bool matchDescendant(const std::string& p, const std::string& s);
    static bool matchChild(const std::string& p, const std::string& s);
    static int childLength(const std::string& p, const std::string& s);

private:
    unsigned long record(ZKNObjectspaceTable& table, const std::string& name, ZKNObjectspaceEntry::objectTypes type);

    std::shared_mutex m_lock;
    std::vector<std::string> m_names;
    bool m_initialized = false;
};

#endif
