#include "ReplayRecord.h"

#include <openssl/evp.h>

bool ReplayRecord::firstUse(const std::string& content, std::time_t now, std::time_t until) {
    Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    while (!byExpiry_.empty() && byExpiry_.begin()->first < now) {
        auto found = seen_.find(byExpiry_.begin()->second);
        if (found != seen_.end() && found->second == byExpiry_.begin()->first) seen_.erase(found);
        byExpiry_.erase(byExpiry_.begin());
    }
    if (!seen_.emplace(digest, until).second) return false;
    byExpiry_.emplace(until, digest);
    return true;
}
