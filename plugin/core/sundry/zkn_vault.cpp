#include "zkn/zkn_vault.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "azn.h"
#include "kv/bexa_registry.h"
#include "kv/bexa_rescreds.h"
#include "kv/olq.h"
#include "kv/vyn.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_status_maps.h"

namespace {

constexpr int kRecords = 10;
constexpr unsigned long kServerDown = OLQ_S_UNAVAILABLE;  // the LDAP "server down" code

struct Slot {
    pthread_mutex_t mutex;
    void* connection = nullptr;
    void* handle = nullptr;
    Vyn_binding_t binding = nullptr;
    int flags = 0;
};

struct Record {
    Slot slots[2];
    Record* next = nullptr;
};

struct Pool {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    Record* free = nullptr;
    int freeCount = 0;
    int references = 0;
};

Pool pool;
pthread_once_t poolOnce = PTHREAD_ONCE_INIT;
void makePoolMutex() { pthread_mutex_init(&pool.mutex, nullptr); }

void closeSlot(Slot& slot) {
    if (slot.binding != nullptr) Vyn_close(slot.binding);
    if (slot.handle != nullptr) olq_handle_release(slot.handle);
    slot.binding = nullptr;
    slot.handle = nullptr;
    slot.connection = nullptr;
}

// Opens the slot's binding, asking the registry library whether to try
// again while the connection is lost.
uint32_t openBinding(Slot& slot, unsigned long& code) {
    uint32_t status = zkn_map_vyn_error(Vyn_open_sec_domain(slot.connection, zkn_get_dv_domain_name(), &slot.binding));
    while (status == DVZIC0845E && olq_handle_retry(&slot.connection, slot.handle, &code))
        status = zkn_map_vyn_error(Vyn_open_sec_domain(slot.connection, zkn_get_dv_domain_name(), &slot.binding));
    if (code != 0) return DVZIC0845E;
    return status;
}

uint32_t lookUp(Slot& slot, const char* userDn, const char* resource, char** user, char** password) {
    unsigned long code = 0;
    if (slot.handle == nullptr &&
        olq_handle_get(slot.flags | 4, &slot.connection, &slot.handle) != 0)
        return DVZIC0845E;
    if (slot.connection == nullptr) {
        code = kServerDown;
        olq_handle_retry(&slot.connection, slot.handle, &code);
        if (code != 0) return DVZIC0845E;
    }
    if (slot.binding == nullptr) {
        const uint32_t status = openBinding(slot, code);
        if (status != 0) return status;
    }
    for (;;) {
        const uint32_t status = zkn_map_vyn_error(Vyn_getCredential(slot.binding, userDn, resource, user, password));
        if (status != DVZIC0845E) return status;
        // The connection went since the last look-up: reopen and ask again.
        Vyn_close(slot.binding);
        slot.binding = nullptr;
        code = kServerDown;
        bool reopened = false;
        uint32_t openStatus = DVZIC0845E;
        while (!reopened && olq_handle_retry(&slot.connection, slot.handle, &code)) {
            openStatus = zkn_map_vyn_error(Vyn_open_sec_domain(slot.connection, zkn_get_dv_domain_name(), &slot.binding));
            reopened = openStatus == 0;
            if (!reopened && openStatus != DVZIC0845E) return openStatus;
        }
        if (!reopened) return code != 0 ? DVZIC0845E : openStatus;
    }
}

}  // namespace

uint32_t zkn_vyn_init(void) {
    pthread_once(&poolOnce, makePoolMutex);
    pthread_mutex_lock(&pool.mutex);
    uint32_t status = 0;
    if (++pool.references == 1) {
        pool.free = nullptr;
        pool.freeCount = 0;
        pthread_cond_init(&pool.cond, nullptr);
        for (int i = 0; i < kRecords && status == 0; ++i) {
            auto* record = new (std::nothrow) Record;
            if (record == nullptr) {
                status = DVZIC0012E;
                break;
            }
            record->slots[0].flags = 3;
            record->slots[1].flags = 1;
            for (Slot& slot : record->slots) pthread_mutex_init(&slot.mutex, nullptr);
            record->next = pool.free;
            pool.free = record;
            ++pool.freeCount;
        }
    }
    pthread_mutex_unlock(&pool.mutex);
    return status;
}

uint32_t zkn_vyn_term(void) {
    pthread_once(&poolOnce, makePoolMutex);
    pthread_mutex_lock(&pool.mutex);
    if (pool.references == 0 || --pool.references > 0) {
        pthread_mutex_unlock(&pool.mutex);
        return 0;
    }
    // Waiters see the count at 0 and leave; records in use come back.
    pthread_cond_broadcast(&pool.cond);
    while (pool.freeCount < kRecords) pthread_cond_wait(&pool.cond, &pool.mutex);
    while (pool.free != nullptr) {
        Record* record = pool.free;
        pool.free = record->next;
        for (Slot& slot : record->slots) {
            closeSlot(slot);
            pthread_mutex_destroy(&slot.mutex);
        }
        delete record;
    }
    pool.freeCount = 0;
    pthread_mutex_unlock(&pool.mutex);
    pthread_cond_destroy(&pool.cond);
    return 0;
}

uint32_t zkn_get_vyn_credential(const char* userDn, const char* resource, char** user, char** password) {
    pthread_once(&poolOnce, makePoolMutex);
    pthread_mutex_lock(&pool.mutex);
    Record* record = nullptr;
    while (pool.references > 0 && pool.free == nullptr) pthread_cond_wait(&pool.cond, &pool.mutex);
    if (pool.references == 0) {
        pthread_mutex_unlock(&pool.mutex);
        return DVZIC0856E;
    }
    record = pool.free;
    pool.free = record->next;
    --pool.freeCount;
    pthread_mutex_unlock(&pool.mutex);

    Slot& slot = record->slots[1];
    pthread_mutex_lock(&slot.mutex);
    const uint32_t status = lookUp(slot, userDn, resource, user, password);
    pthread_mutex_unlock(&slot.mutex);

    pthread_mutex_lock(&pool.mutex);
    record->next = pool.free;
    pool.free = record;
    ++pool.freeCount;
    pthread_cond_broadcast(&pool.cond);
    pthread_mutex_unlock(&pool.mutex);
    return status;
}

uint32_t zkn_construct_vynuser_dn(const char* user, char** dn) {
    *dn = nullptr;
    char* userDn = nullptr;
    const unsigned long code = olq_get_dn_utf8(nullptr, user, &userDn);
    if (code != 0) {
        free(userDn);
        switch (code) {
            case 1: case 14: case 51: case 52: case 53: case 81:
                return DVZIC0845E;
            default:
                return DVZIC0833E;
        }
    }
    const size_t size = strlen(user) + strlen(userDn != nullptr ? userDn : "") + 20;
    *dn = static_cast<char*>(malloc(size));
    if (*dn != nullptr) snprintf(*dn, size, "cn=%s,%s", user, userDn != nullptr ? userDn : "");
    free(userDn);
    return *dn != nullptr ? 0 : DVZIC0012E;
}

namespace {

// The resource group whose member list names the resource exactly; empty
// when no group does.
std::string groupHolding(bexa_resgroup_list_t* groups, const char* resource) {
    for (const bexa_resgroup_t* g = bexa_first_resgroup(groups); g != nullptr; g = bexa_next_resgroup(groups))
        for (int i = 0; i < g->member_count; ++i)
            if (strcmp(g->members[i], resource) == 0) return g->name;
    return {};
}

// The adapter's answer for the resource ("r:" + resource), or for the first
// resource group that holds it ("g:" + group). No groups at all: no
// credential, and no failure.
uint32_t adapterCredential(bexa_handle_t* handle, const char* user, const char* resource, char** resourceUser,
                           char** resourcePassword) {
    std::string request = std::string("r:") + resource;
    bexa_user_t who{user, "Default"};
    bexa_rescred_t answer{};
    answer.resource = request.c_str();
    if (bexa_get_rescreds(handle, &who, &answer) != 0) {
        bexa_resgroup_list_t* groups = nullptr;
        if (bexa_get_resgroups(handle, &groups) != 0) return DVZIC0832W;
        const bool none = bexa_resgroup_count(groups) == 0;
        const std::string group = none ? std::string() : groupHolding(groups, resource);
        bexa_resgroups_free(groups);
        if (none) return 0;
        if (group.empty()) return DVZIC0832W;
        request = "g:" + group;
        answer = bexa_rescred_t{};
        answer.resource = request.c_str();
        if (bexa_get_rescreds(handle, &who, &answer) != 0) return DVZIC0832W;
    }
    if (answer.user_id != nullptr) *resourceUser = strdup(answer.user_id);
    if (answer.password != nullptr) *resourcePassword = strdup(answer.password);
    bexa_rescred_free(&answer);
    return 0;
}

}  // namespace

uint32_t zkn_vyn_resource_cred_show(const char* user, const char* resource, char** resourceUser,
                                    char** resourcePassword) {
    const int type = zkn_determine_registry_type();
    if (type == 2) return DVZIC0861E;
    *resourceUser = nullptr;
    *resourcePassword = nullptr;
    if (type == 0) {
        char* entry = nullptr;
        uint32_t status = zkn_construct_vynuser_dn(user, &entry);
        if (status != 0) return status;
        char* foundUser = nullptr;
        char* foundPassword = nullptr;
        status = zkn_get_vyn_credential(entry, resource, &foundUser, &foundPassword);
        free(entry);
        if (status == 0) {
            *resourceUser = foundUser;
            *resourcePassword = foundPassword;
        }
        return status;
    }
    // The adapter's resource credentials ("r:" + resource).
    bexa_handle_t* handle = nullptr;
    if (azn_get_bexa_handle(&handle) != 0 || handle == nullptr) return DVZIC0832W;
    return adapterCredential(handle, user, resource, resourceUser, resourcePassword);
}
