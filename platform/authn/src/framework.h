// The framework's process-wide state: the mechanism table with its loaded
// modules, the levels, and the serviceability component it logs through.
#ifndef KV_AUTHN_FRAMEWORK_H
#define KV_AUTHN_FRAMEWORK_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_pam.h"
#include "kv/kv_svc.h"

// One configured mechanism. Never freed: selected mechanisms and handles
// may point at it for the life of the process.
struct ytpam_mech {
    std::string name;        // the mechanism (an alias is resolved)
    std::string configured;  // the name as configured
    std::string library;
    std::vector<std::string> args;
    std::vector<const char*> argv;
    kv_pam_sm_entry_t init = nullptr;
    kv_pam_sm_entry_t authenticate = nullptr;
    kv_pam_sm_entry_t chauthtok = nullptr;
};

namespace kvauthn {

struct Table {
    std::vector<const ytpam_mech*> mechanisms;
    std::vector<std::string> levels;  // method names, in level order
    // Extended-credential tags of the base configuration: (tag, registry
    // attribute), read when the table is loaded.
    std::vector<std::pair<std::string, std::string>> tags;
    const ytpam_mech* find(std::string_view name) const;
};

// The tags of [ldap-ext-cred-tags-41] in the base configuration file.
std::vector<std::pair<std::string, std::string>> readCredentialTags();

// The current table (an empty one before ytauthn_init).
std::shared_ptr<const Table> currentTable();

// The framework's serviceability component, registered on first use.
kv_svc_handle_t svcHandle();

// Compares mechanism names without regard to ASCII case.
bool sameName(std::string_view a, std::string_view b);

// The "YT-STATUS" a module published, or `fallback` when it published none.
unsigned long publishedStatus(const kv_pam_handle_t* handle, unsigned long fallback);

}  // namespace kvauthn

#endif
