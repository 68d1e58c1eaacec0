#include "live_vault.h"

#include <sys/stat.h>

namespace kvvault {
namespace {

std::string fingerprintOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_mode);
}

}  // namespace

bool LiveVault::refresh(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return refreshLocked(error);
}

bool LiveVault::refreshLocked(std::string& error) {
    // The key file takes part in the fingerprint: a key that comes (or
    // changes) after the vault was read makes the next look-up read again.
    std::string now = fingerprintOf(path_) + "/" + fingerprintOf(keyPath_);
    if (loaded_ && now == fingerprint_) return true;
    VaultKey key;
    std::string keyError;
    const bool haveKey = key.load(keyPath_, keyError);
    // A key that exists but cannot be used is an error even before a sealed
    // password needs it.
    if (!haveKey && !key.missing()) {
        error = keyError;
        loaded_ = false;
        return false;
    }
    VaultStore fresh;
    unsigned line = 0;
    if (!fresh.load(path_, haveKey ? &key : nullptr, error, line)) {
        if (line != 0) error += " (line " + std::to_string(line) + ")";
        loaded_ = false;
        return false;
    }
    store_ = std::move(fresh);
    fingerprint_ = now;
    loaded_ = true;
    return true;
}

LiveVault::Answer LiveVault::lookup(const std::string& user, const std::string& resource, ResourceCredential& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string error;
    if (!refreshLocked(error)) return Answer::StoreError;
    if (const ResourceCredential* c = store_.find(user, resource)) {
        out = *c;
        return Answer::Found;
    }
    return store_.hasUser(user) ? Answer::NoResource : Answer::NoUser;
}

}  // namespace kvvault
