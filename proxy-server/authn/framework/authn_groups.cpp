#include "authn/authn_groups.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "credscache/KXCredsCacheEntry.h"
#include "http/server/h_s_t.h"
#include "junctions/client_ident.h"
#include "server/config/kx_config.h"

namespace {

std::atomic<int> questions{0};

struct SpecialGroup {
    const char* shortName;
    // The registry's name of the group. The local policy store names its
    // groups by these very words, so the resolution is the identity.
    const char* fullName;
};

constexpr SpecialGroup kSpecialGroups[] = {
    {"torvaxd-servers", "torvaxd-servers"},
    {"vortane-mpa-servers", "vortane-mpa-servers"},
    {"su-admins", "su-admins"},
    {"su-excluded", "su-excluded"},
    {"securitygroup", "securitygroup"},
};

const char* full_name_of(const char* shortName) {
    if (shortName == nullptr) return nullptr;
    for (const SpecialGroup& g : kSpecialGroups) {
        if (std::strcmp(g.shortName, shortName) == 0) return g.fullName;
    }
    return nullptr;
}

}  // namespace

void get_group_full_name(const char* shortName, char** fullName) {
    const char* full = full_name_of(shortName);
    *fullName = full != nullptr ? strdup(full) : nullptr;
}

int is_group_member_questions() {
    return questions.load(std::memory_order_relaxed);
}

int is_group_member(const char* shortName, azn_creds_h_t creds) {
    questions.fetch_add(1, std::memory_order_relaxed);
    const char* full = full_name_of(shortName);
    if (full == nullptr || creds == 0) return 0;
    unsigned long status = 0;
    char** groups = client_creds_get_group_list(creds, &status, nullptr);
    int member = 0;
    for (char** g = groups; g != nullptr && *g != nullptr && member == 0; ++g) {
        if (strcasecmp(*g, full) == 0) member = 1;
    }
    client_creds_free_group_list(groups);
    return member;
}

char* get_user_name(azn_creds_h_t creds) {
    azn_string_t value = nullptr;
    if (creds == 0 || azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &value) !=
                          AZN_S_COMPLETE) {
        return nullptr;
    }
    char* copy = strdup(value);
    azn_release_string(&value);
    return copy;
}

int client_can_delegate(KXCredsCacheEntry* entry) {
    return entry != nullptr && entry->getCanDelegate() != 0 ? 1 : 0;
}

bool mpa_session_unmarked(KXCredsCacheEntry* entry) {
    return kxcfg.mpa_mpa && entry != nullptr && entry->getMpaType() == 0 && entry->hasCreds() &&
           is_group_member("vortane-mpa-servers", entry->getCredsNoCopy()) != 0;
}

void handle_first_mpa_request(h_s_t* h, KXCredsCacheEntry* entry) {
    if (entry == nullptr || entry->getMpaType() != 0 || !entry->hasCreds()) return;
    if (is_group_member("vortane-mpa-servers", entry->getCredsNoCopy()) == 0) return;
    entry->setMpaType(KX_MPA_SESSION_TYPE);
    h->first_multiplexed_request = 1;
}
