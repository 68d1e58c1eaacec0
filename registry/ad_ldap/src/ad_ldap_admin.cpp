// The adapter's administration context and the provider entries that go
// through the administration interface.
#include "adldap/ad_ldap_admin.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "adldap/ad_ldap_helpers.h"
#include "adldap/ad_ldap_pool.h"
#include "kv/kv_trace.h"
#include "ytadmin.h"
#include "ytadmin_user.h"

namespace adldap {
namespace {

constexpr unsigned long kBadUser = 30, kBadGroup = 31;

// The format attribute makes the compiler check each call's arguments against its format string.
// Text beyond 2399 characters is cut by vsnprintf, and the line is dropped quietly when no trace
// component can be had.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    char line[2400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    kv_trace_component_public* c = nullptr;
    if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr) kv_trace(c, __FILE__, __LINE__, 6, "%s", line);
}

// Zeroes the characters before clear(), which by itself only resets the length.
void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Runs call with the handle's context under its mutex, the context made
// first when the handle has none and has an administration identity.
// call returns the interface's result (1 success) and its response.
unsigned long withAdmin(RegistryHandle& h, const char* what,
                        const std::function<int(ytadmin_context*, ytadmin_response**)>& call) {
    if (!h.admin) return kAdBadArgument;
    // The lock is held from the check for a context through the call and the reading of its
    // response, so two threads can't both create a context, and ui_delete_ytadmin_ctx can't free
    // one that is in use.
    std::lock_guard lock(h.admin->mutex);
    // The context is made on first use and then kept in the handle for later calls. If creation
    // fails, the context stays null, so the next call tries again.
    if (h.admin->context == nullptr && h.hasYtadminUser) {
        const unsigned long st = ui_create_ytadmin_ctx(&h);
        if (st != 0) {
            trace("ui_create_ytadmin_ctx() returned error 0x%lX", st);
            return st;
        }
    }
    // The response belongs to this function: the callback only fills it in, the error trace reads
    // it, and it is freed once on both the success and the failure path.
    ytadmin_response* response = nullptr;
    const int ok = call(h.admin->context, &response);
    unsigned long st = 0;
    if (ok != 1) {
        st = ui_trace_ytadmin_error(response);
        // A refused call must never look like success. With an empty response
        // ui_trace_ytadmin_error returns 0, which is replaced here.
        if (st == 0) st = kAdBadArgument;  // a failure without a message
        trace("%s failed with error 0x%lX", what, st);
    }
    ytadmin_free(response);
    return st;
}

unsigned long notImplemented(const char* name) {
    trace("%s is not implemented!", name);
    return 1;
}

}  // namespace

// Traces every message of the response and returns the code of the last one, so with codes 5 and
// then 9 the caller gets 9. A null or empty response gives 0, which both callers turn into
// kAdBadArgument when the operation itself failed.
unsigned long ui_trace_ytadmin_error(const ytadmin_response* response) {
    unsigned long last = 0;
    const unsigned long n = response != nullptr ? ytadmin_response_getcount(response) : 0;
    for (unsigned long i = 0; i < n; ++i) {
        last = ytadmin_response_getcode(response, i);
        const char* text = ytadmin_response_getmessage(response, i);
        trace("0x%lX ( %lu ): %s", last, last, text != nullptr ? text : "");
    }
    return last;
}

// Checks the identity, builds the login name and the domain path, and stores the new context in
// h->admin->context. It takes no lock itself; withAdmin calls it with the admin mutex already
// held. An existing context is not looked at here, so the caller must have found the field null,
// or the old one would be lost.
unsigned long ui_create_ytadmin_ctx(RegistryHandle* h) {
    if (h == nullptr) {
        trace("NULL registry handle is passed in.");
        return kAdBadArgument;
    }
    if (!h->hasYtadminUser) {
        trace("ytadmin_user is NULL. It's needed to create an ytadmin context.");
        return kAdBadArgument;
    }
    if (h->ytadminId.empty() || h->ytadminPwd.empty()) {
        trace("ytadmin_user ID or password is invalid.  They must not be NULL");
        return kAdBadArgument;
    }
    if (!h->admin) return kAdBadArgument;
    std::string id = h->ytadminId;
    if (h->multiDomain != 0 && id.find('@') == std::string::npos) {
        std::string dotted = ui_dc_to_dot(h->primaryDC);
        std::transform(dotted.begin(), dotted.end(), dotted.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        id += "@" + dotted;
    }
    // The management domain for the default registry domain; another one
    // is named after the local-domain path.
    const std::string path = h->ytadminDomain.empty() || strcasecmp(h->ytadminDomain.c_str(), "default") == 0
                                 ? std::string("/DomainManagement/")
                                 : "/DomainLocal/" + h->ytadminDomain;
    // The password is decoded only for this one call and wiped right after it, before the result
    // is looked at, so no return path can skip the wipe.
    std::string password = decodeSecret(h->ytadminPwd);
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    const int ok = ytadmin_context_createdefault2(id.c_str(), password.c_str(), path.c_str(), &context, &response);
    wipe(password);
    unsigned long st = 0;
    if (ok != 1) {
        trace("ytadmin_context_createdefault2 failed");
        st = ui_trace_ytadmin_error(response);
        if (st == 0) st = kAdBadArgument;
        // A failed creation may still have handed back a context. It is deleted and freed here
        // because it is never stored in the handle, where ui_delete_ytadmin_ctx would find it.
        if (context != nullptr) {
            ytadmin_response* ignored = nullptr;
            ytadmin_context_delete(context, &ignored);
            ytadmin_free(ignored);
            ytadmin_free(context);
        }
    } else {
        h->admin->context = context;
    }
    ytadmin_free(response);
    return st;
}

// Takes the admin mutex, so it waits for a running withAdmin call to finish. The pointer is reset
// after the free, which makes a second call harmless and lets withAdmin build a new context later.
void ui_delete_ytadmin_ctx(RegistryHandle& h) {
    if (!h.admin) return;
    std::lock_guard lock(h.admin->mutex);
    if (h.admin->context != nullptr) {
        ytadmin_response* ignored = nullptr;
        ytadmin_context_delete(h.admin->context, &ignored);
        ytadmin_free(ignored);
        ytadmin_free(h.admin->context);
        h.admin->context = nullptr;
    }
}

// The callback gets the context from withAdmin, which also does the locking, the lazy creation and
// the mapping of a failure to a status.
unsigned long AD_LDAP_AdminSetPassword(RegistryHandle& h, const std::string& userId, const std::string& password) {
    return withAdmin(h, "ytadmin_user_setpassword", [&](ytadmin_context* c, ytadmin_response** r) {
        return ytadmin_user_setpassword(c, userId.c_str(), password.c_str(), r);
    });
}

unsigned long AD_LDAP_DeleteKVUser(RegistryHandle& h, const std::string& userId) {
    trace("AD user delete pending for %s", userId.c_str());
    const unsigned long st = withAdmin(h, "ytadmin_user_delete2", [&](ytadmin_context* c, ytadmin_response** r) {
        return ytadmin_user_delete2(c, userId.c_str(), 1, r);
    });
    trace("delete completion code=%d.", static_cast<int>(st));
    return st;
}

// The checks run in a fixed order: an invalid user id gives 30 even when the password is missing
// too, and only then does a null password or an empty registry_uid give kAdBadArgument. The
// directory object is named by registry_uid, while user_id fills the three other name arguments.
unsigned long rspi_create_user(void* handle, const AdUser& user, const std::string* password) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    if (ui_invalidate_id(user.user_id, h, kUser) != 0) return kBadUser;
    if (password == nullptr || user.registry_uid.empty()) return kAdBadArgument;
    return withAdmin(h, "ytadmin_user_create3", [&](ytadmin_context* c, ytadmin_response** r) {
        return ytadmin_user_create3(c, user.user_id.c_str(), user.registry_uid.c_str(), user.user_id.c_str(),
                                    user.user_id.c_str(), password->c_str(), 0, nullptr, 0, 0, r);
    });
}

unsigned long rspi_add_group_member(void* handle, const std::vector<std::string>& groupIds,
                                    const std::vector<std::string>& userIds) {
    if (handle == nullptr) return kAdBadArgument;
    RegistryHandle& h = *static_cast<RegistryHandle*>(handle);
    // The user is checked before the group, so when both are invalid the status is 30 and not 31.
    // The empty() tests come first because front() on an empty vector is undefined.
    if (userIds.empty() || ui_invalidate_id(userIds.front(), h, kUser) != 0) return kBadUser;
    if (groupIds.empty() || ui_invalidate_id(groupIds.front(), h, kGroup) != 0) return kBadGroup;
    // The interface takes an array of C strings; this single pointer serves as an array of one and
    // stays valid because userIds outlives the call.
    const char* first = userIds.front().c_str();
    return withAdmin(h, "ytadmin_group_addmembers", [&](ytadmin_context* c, ytadmin_response** r) {
        return ytadmin_group_addmembers(c, groupIds.front().c_str(), 1, &first, r);
    });
}

}  // namespace adldap

extern "C" {
unsigned long rspi_delete_user(void*, bexa_user*) { return adldap::notImplemented("rspi_delete_user"); }
unsigned long rspi_enable_user(void*, bexa_user*) { return adldap::notImplemented("rspi_enable_user"); }
unsigned long rspi_disable_user(void*, bexa_user*) { return adldap::notImplemented("rspi_disable_user"); }
}
