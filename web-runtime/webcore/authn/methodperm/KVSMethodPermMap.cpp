#include "webcore/KVSMethodPermMap.h"

#include <cstring>
#include <new>

#include "azn.h"
#include "webcore/dvwazn.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr char kDefaultEntry[] = "<default>";
constexpr char kValidationEntry[] = "<validation>";

}  // namespace

KVSMethodPermMap::KVSMethodPermMap() : table_(true, 23) {}

KVSMethodPermMap::~KVSMethodPermMap() {
    if (lockMade_) pthread_rwlock_destroy(&iterationLock_);
}

unsigned long KVSMethodPermMap::initialize(const char* path, const kvw_config_interface_s* cfg, const char* stanza,
                                           const char* qualifier) {
    kvw_stanza_pair_t* pairs = nullptr;
    if (!cfg->load_stanza(path, stanza, qualifier, &pairs)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2055E);
        return QNFWA2055E;
    }
    unsigned long status = 0;
    for (kvw_stanza_pair_t* p = pairs; p != nullptr && p->name != nullptr; ++p) {
        if (p->value == nullptr || *p->value == '\0') {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2008E, stanza, p->name);
            status = QNFYT0166E;
            break;
        }
        if (std::strcmp(p->name, kDefaultEntry) == 0) {
            default_ = p->value;
        } else if (std::strcmp(p->name, kValidationEntry) == 0) {
            validation_ = *p->value == '/' ? std::string(p->value) : "/" + std::string(p->value);
        } else {
            auto* permission = new (std::nothrow) std::string(p->value);
            if (permission == nullptr) {
                status = QNFWA0150E;
                break;
            }
            table_.put(p->name, permission);  // a method named again keeps the later string
        }
    }
    cfg->release_stanza_data(pairs);
    if (status != 0) return status;
    if (default_.empty()) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2054E);
        return QNFWA2054E;
    }
    if (pthread_rwlock_init(&iterationLock_, nullptr) != 0) return QNFWA0150E;
    lockMade_ = true;
    iterLock();
    iterReset();
    iterUnlock();
    return 0;
}

const char* KVSMethodPermMap::getPermBits(const char* method) const {
    if (method != nullptr) {
        const std::string* permission = table_.find(method);
        if (permission != nullptr) return permission->c_str();
    }
    return default_.c_str();
}

unsigned long KVSMethodPermMap::validatePerms(const char* stanza) const {
    azn_creds_h_t creds = 0;
    azn_status_t rc = azn_creds_create(&creds);
    if (rc != 0) return rc;
    char identity[128] = {};
    azn_buffer_desc buffer{sizeof identity, identity};
    rc = dvw_azn_id_get_creds2(nullptr, YT_UNAUTH, &buffer, creds);
    if (rc == 0) rc = azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", "0");
    if (rc != 0) {
        azn_creds_delete(&creds);
        return rc;
    }
    unsigned long last = 0;
    const auto check = [&](const char* method, const char* permission) {
        int allowed = 0;
        const azn_status_t st = dvw_azn_decision_access_allowed(creds, validation_.c_str(), permission, &allowed);
        if (st != 0) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0204E, permission, method,
                       stanza != nullptr ? stanza : "");
            last = st;
        }
    };
    for (std::uint32_t b = 0; b < table_.bucketCount; ++b) {
        for (auto* n = table_.buckets[b]; n != nullptr; n = n->next) check(n->key.c_str(), n->value->c_str());
    }
    check(kDefaultEntry, default_.c_str());
    azn_creds_delete(&creds);
    return last;
}

void KVSMethodPermMap::iterReset() {
    bucket_ = 0;
    node_ = nullptr;
    restart_ = true;
}

int KVSMethodPermMap::iterNext(const char** method, const char** permission) {
    if (restart_) {
        restart_ = false;
        bucket_ = 0;
        node_ = table_.bucketCount > 0 ? table_.buckets[0] : nullptr;
    } else if (node_ != nullptr) {
        node_ = node_->next;
    }
    while (node_ == nullptr && bucket_ + 1 < table_.bucketCount) node_ = table_.buckets[++bucket_];
    if (node_ == nullptr) return 0;
    *method = node_->key.c_str();
    *permission = node_->value->c_str();
    return 1;
}

extern "C" {

unsigned long kvsMethodPermMap_initialize(const char* path, const kvw_config_interface_s* cfg, const char* stanza,
                                          const char* qualifier, KVSMethodPermMap** map) {
    *map = nullptr;
    auto* made = new (std::nothrow) KVSMethodPermMap();
    if (made == nullptr) return QNFWA0150E;
    const unsigned long status = made->initialize(path, cfg, stanza, qualifier);
    if (status != 0) {
        delete made;
        return status;
    }
    *map = made;
    return 0;
}

unsigned long kvsMethodPermMap_shutdown(KVSMethodPermMap* map) {
    delete map;
    return 0;
}

const char* kvsMethodPermMap_getPermBits(const KVSMethodPermMap* map, const char* method) {
    return map->getPermBits(method);
}

const char* kvsMethodPermMap_getDefaultPermission(const KVSMethodPermMap* map) {
    return map->getDefaultPermission();
}

unsigned long kvsMethodPermMap_validatePerms(const KVSMethodPermMap* map, const char* stanza) {
    return map->validatePerms(stanza);
}

void kvsMethodPermMap_iterLock(KVSMethodPermMap* map) { map->iterLock(); }
void kvsMethodPermMap_iterUnlock(KVSMethodPermMap* map) { map->iterUnlock(); }
void kvsMethodPermMap_iterReset(KVSMethodPermMap* map) { map->iterReset(); }
int kvsMethodPermMap_iterNext(KVSMethodPermMap* map, const char** method, const char** permission) {
    return map->iterNext(method, permission);
}

}  // extern "C"
