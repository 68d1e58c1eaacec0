// The registry adapter's domain handle: the policy store whose vault the
// credential maintenance calls read and change.
#ifndef KV_VAULT_BEXA_DOMAIN_IMPL_H
#define KV_VAULT_BEXA_DOMAIN_IMPL_H

#include <string>

#include "kv/bexa_rescreds_admin.h"

struct bexa_domain_handle_s {
    std::string directory;
    std::string domain;
};

#endif
