// The registry kind, the adapter's handle, group look-ups and options over
// the registry of the open store.
#include "kv/bexa_registry.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kv/kv_ldap_directory.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

namespace {

std::mutex optionMutex;
std::string options[3];
bool optionSet[3];

char* copyText(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

extern "C" {

int bexa_is_registry(void) {
    auto registry = kvreg::adapterRegistry();
    return registry != nullptr && registry->settings().type != "native" ? 1 : 0;
}

char* olq_dn_to_group2(const char* domain, const char* dn, unsigned long* code) {
    (void)domain;
    unsigned long ignored = 0;
    unsigned long& status = code != nullptr ? *code : ignored;
    status = OLQ_S_BAD_ARGUMENT;
    if (dn == nullptr) return nullptr;
    auto registry = kvreg::adapterRegistry();
    if (registry == nullptr) {
        status = OLQ_S_NOT_CONFIGURED;
        return nullptr;
    }
    for (const kvreg::Group& g : registry->groups()) {
        if (kvreg::sameDistinguishedName(g.registryId, dn)) {
            status = 0;
            return copyText(g.name);
        }
    }
    status = BEXA_S_GROUP_NOT_FOUND;
    return nullptr;
}

int bexa_check_multidomain(const void* reserved, char** text) {
    (void)reserved;
    if (text != nullptr) *text = copyText("Default");
    return 0;
}

unsigned long olq_set_option(int option, const char* value) {
    if (option < 1 || option > 2 || value == nullptr) return OLQ_S_BAD_ARGUMENT;
    std::lock_guard lock(optionMutex);
    options[option] = value;
    optionSet[option] = true;
    return 0;
}

const char* olq_get_option(int option) {
    if (option < 1 || option > 2) return nullptr;
    std::lock_guard lock(optionMutex);
    return optionSet[option] ? options[option].c_str() : nullptr;
}

namespace {
std::atomic<int> noUserPolicy{0};
std::atomic<int> sameSuffix{0};
}  // namespace

void olq_enable_no_user_policy(void) { noUserPolicy = 1; }
void olq_enable_usergroup_same_suffix(void) { sameSuffix = 1; }
int olq_no_user_policy_enabled(void) { return noUserPolicy.load(); }
int olq_usergroup_same_suffix_enabled(void) { return sameSuffix.load(); }

void olq_handle_register_logger_fn(olq_logger_fn logger) {
    if (logger == nullptr) {
        kvreg::LdapDirectory::setStateLogger([](const std::string& server, bool up) {
            std::fprintf(stderr, "registry: directory server %s %s\n", server.c_str(),
                         up ? "answers again" : "does not answer");
        });
        return;
    }
    kvreg::LdapDirectory::setStateLogger([logger](const std::string& server, bool up) { logger(up ? 1 : 0, server.c_str()); });
}

namespace {
struct olq_handle {
    int retriesLeft = 3;
    // With a directory: the connection handed out, bound on its own.
    std::unique_ptr<kvreg::LdapConnection> ldap;
};
const char* storeDirectory() { return kvreg_adapter_directory(); }

// A fresh bound connection to the store's directory in the handle; the
// classic LDAP code of the failure otherwise.
unsigned long connectDirectory(olq_handle& h, const kvreg::LdapDirectory& shared) {
    auto c = std::make_unique<kvreg::LdapConnection>();
    kvreg::LdapSettings one = shared.settings();
    one.maxConnections = 1;
    c->directory = std::make_shared<kvreg::LdapDirectory>(one, shared.storeDirectory());
    unsigned long status = 0;
    c->lease = c->directory->lease(status);
    if (!c->lease) return status != 0 ? status : OLQ_S_UNAVAILABLE;
    h.ldap = std::move(c);
    return 0;
}
}  // namespace

unsigned long olq_handle_get(int flags, void** connection, void** handle) {
    (void)flags;
    if (connection == nullptr || handle == nullptr) return OLQ_S_BAD_ARGUMENT;
    *connection = nullptr;
    *handle = nullptr;
    if (storeDirectory() == nullptr) return OLQ_S_NOT_CONFIGURED;
    auto h = std::unique_ptr<olq_handle>(new (std::nothrow) olq_handle);
    if (h == nullptr) return OLQ_S_NO_MEMORY;
    if (auto dir = kvreg::adapterDirectory()) {
        if (unsigned long st = connectDirectory(*h, *dir); st != 0) return st;
        *connection = h->ldap.get();
    } else {
        *connection = const_cast<char*>(storeDirectory());
    }
    *handle = h.release();
    return 0;
}

int olq_handle_retry(void** connection, void* handle, unsigned long* code) {
    auto* h = static_cast<olq_handle*>(handle);
    if (h == nullptr || connection == nullptr || code == nullptr) return 0;
    // A caller that starts over from "server down" gets a fresh set.
    if (*code == OLQ_S_UNAVAILABLE) h->retriesLeft = 3;
    if (h->retriesLeft <= 0 || storeDirectory() == nullptr) {
        if (*code == 0) *code = OLQ_S_UNAVAILABLE;
        return 0;
    }
    --h->retriesLeft;
    if (auto dir = kvreg::adapterDirectory()) {
        // The old connection is dropped (it broke), a new one bound.
        if (h->ldap != nullptr) h->ldap->lease.broken();
        h->ldap.reset();
        if (unsigned long st = connectDirectory(*h, *dir); st != 0) {
            *code = st;
            *connection = nullptr;
            return 0;
        }
        *connection = h->ldap.get();
    } else {
        h->ldap.reset();
        *connection = const_cast<char*>(storeDirectory());
    }
    *code = 0;
    return 1;
}

void olq_handle_release(void* handle) { delete static_cast<olq_handle*>(handle); }

}  // extern "C"
