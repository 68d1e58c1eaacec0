// The policy store's lock file: every edit (policyctl's, the administration
// calls') loads, changes and writes the store while it holds the lock, so
// that two edits never interleave and one never undoes the other.
#ifndef KV_AZN_STORE_LOCK_H
#define KV_AZN_STORE_LOCK_H

#include <string>

namespace kvazn {

class StoreLock {
  public:
    // Waits for the lock of the store in the directory.
    explicit StoreLock(const std::string& directory);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    // false when the lock file could not be opened (errno says why).
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace kvazn

#endif
