// The registry adapter's handle: the vault of one policy store directory.
#ifndef KV_VAULT_BEXA_HANDLE_IMPL_H
#define KV_VAULT_BEXA_HANDLE_IMPL_H

#include <string>

#include "kv/bexa_rescreds.h"
#include "live_vault.h"

struct bexa_handle_s {
    std::string directory;
    kvvault::LiveVault vault;
    explicit bexa_handle_s(const char* dir) : directory(dir), vault(dir) {}
};

#endif
