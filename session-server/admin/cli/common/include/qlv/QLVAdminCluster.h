// What the administration tools show of a session management server: its
// realms and signing key, read in one call and freed with the holder, and
// times in the one form both tools print.
#ifndef QLV_QLVADMINCLUSTER_H
#define QLV_QLVADMINCLUSTER_H

#include <stdint.h>
#include <time.h>

#include <string>

#include "dvqlv/dv_vuruz_admin.h"

class QLVAdminCluster {
public:
    QLVAdminCluster() = default;
    ~QLVAdminCluster() {
        dv_vuruz_admin_free_info_t r{DV_VURUZ_ADMIN_FREE_REALMS, count_, &realms_};
        dv_vuruz_admin_free(&r);
        dv_vuruz_admin_free_info_t k{DV_VURUZ_ADMIN_FREE_STRING, 0, &key_.key_id};
        dv_vuruz_admin_free(&k);
    }
    QLVAdminCluster(const QLVAdminCluster&) = delete;
    QLVAdminCluster& operator=(const QLVAdminCluster&) = delete;

    // 0 or the client's status; what a failed call left is freed all the same.
    unsigned long fetch(void* handle, const dv_vuruz_admin_sec_info_t* who) {
        return dv_vuruz_admin_get_cluster_info(handle, who, &count_, &realms_, &key_);
    }

    int count() const { return count_; }
    const dv_vuruz_admin_realm_info_t& realm(int index) const { return realms_[index]; }
    const dv_vuruz_admin_key_info_t& key() const { return key_; }

private:
    int count_ = 0;
    dv_vuruz_admin_realm_info_t* realms_ = nullptr;
    dv_vuruz_admin_key_info_t key_{};
};

// Seconds since the epoch as "YYYY-MM-DD-hh:mm:ss UTC" ("" when out of range).
inline std::string qlvAdminUtcTime(uint64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm broken {};
    char buffer[128];
    if (gmtime_r(&t, &broken) == nullptr || strftime(buffer, sizeof buffer, "%Y-%m-%d-%H:%M:%S UTC", &broken) == 0)
        return "";
    return buffer;
}

#endif
