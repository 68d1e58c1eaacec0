// A vault file kept loaded and read again when it changes on disk (edits
// reach a running server without a restart). Look-ups copy their answer
// under the mutex.
#ifndef KV_VAULT_LIVE_VAULT_H
#define KV_VAULT_LIVE_VAULT_H

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "kv/kv_vault_key.h"
#include "kv/kv_vault_store.h"

namespace kvvault {

class LiveVault {
public:
    explicit LiveVault(const std::string& directory)
        : path_(vaultPath(directory)), keyPath_(vaultKeyPath(directory)) {}
    // Reads the file when it changed. false with the reason when it cannot
    // be read; the last good contents are then kept out of use.
    bool refresh(std::string& error);
    enum class Answer { Found, NoUser, NoResource, StoreError };
    Answer lookup(const std::string& user, const std::string& resource, ResourceCredential& out);

private:
    bool refreshLocked(std::string& error);
    std::string path_;
    std::string keyPath_;
    std::mutex mutex_;
    VaultStore store_;
    bool loaded_ = false;
    std::string fingerprint_;
};

}  // namespace kvvault

#endif
