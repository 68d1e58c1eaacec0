// The writers' lock of a vault file. A change to the vault reads the file,
// changes it and writes it back; two writers at once (two password updates,
// vaultctl) would each write back what they read and lose the other's
// change. Writers therefore hold an exclusive lock on "<vault file>.lock"
// (mode 0600) from their read to their write. Readers take none: a write
// replaces the file in one rename, so they see the old or the new file.
#ifndef KV_VAULT_LOCK_H
#define KV_VAULT_LOCK_H

#include <string>

namespace kvvault {

class VaultLock {
public:
    VaultLock() = default;
    VaultLock(const VaultLock&) = delete;
    VaultLock& operator=(const VaultLock&) = delete;
    ~VaultLock() { release(); }

    // Waits for the lock of the vault file. false with the reason when the
    // lock file cannot be made or locked.
    bool acquire(const std::string& vaultFile, std::string& error);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::string vaultLockPath(const std::string& vaultFile);

}  // namespace kvvault

#endif
