// The classic LDAP client interface of libkvldapclient with faults on
// demand: the real library is opened privately (RTLD_LOCAL) by its path and
// every entry point forwards to it; a rule makes chosen calls fail with a
// chosen result code and server message, as a directory would answer.
#define LDAP_DEPRECATED 1
#include "kv_ldapfault.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kv/kv_ldapclient.h"

// Control calls get C linkage and default visibility, so dlsym finds them under their plain names
// even if the library is built with hidden symbols.
#define FAULT_API extern "C" __attribute__((visibility("default")))

namespace {

// The handle is a function static: the first forwarded call loads the library, and concurrent
// first calls wait for that one load. A failed load ends the process, since no forward could be
// answered without it.
void* realLibrary() {
    static void* handle = dlopen(KV_LDAPCLIENT_REAL, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "ldapfault: cannot load %s: %s\n", KV_LDAPCLIENT_REAL, dlerror());
        std::abort();
    }
    return handle;
}

// The first parameter has no name because only its type matters: a null pointer of the wanted
// function type lets the compiler deduce F. Looking the name up through the handle finds the real
// function and not the wrapper of the same name here.
template <typename F>
F resolve(F, const char* name) {
    return reinterpret_cast<F>(dlsym(realLibrary(), name));
}
// Each expansion is a lambda of its own with its own static, so dlsym runs once per place of use.
// The pointer type comes from the declaration in the headers, which keeps a forward in step with
// its prototype.
#define REAL(name)                                                                     \
    ([]() {                                                                            \
        static const auto f = resolve(static_cast<decltype(&::name)>(nullptr), #name); \
        return f;                                                                      \
    }())

// A rule is live state: fault counts skip and times down in place. A times of -1 is never counted
// down, and a rule that has reached 0 stays in the list without effect until kvldapfault_clear.
struct Rule {
    std::string call, match, message;
    int code = 0, skip = 0, times = -1;
};

// Holds a copy of the rule's code and text, so the record does not depend on the rules vector,
// whose elements move when it grows.
struct Injected {
    int code = 0;
    std::string message;
};

// Guards all the tables below. It is released before a call is forwarded, so a slow directory does
// not hold up other threads.
std::mutex mutex;
std::vector<Rule> rules;
std::map<std::string, int> calls, hits;
std::map<std::string, std::string> lastNames;  // the DN, base or host of each call's last use
std::map<LDAP*, Injected> injected;  // the last failure a rule gave, per connection

// A null text contains nothing. That is why fault tests for an empty match first: a rule without
// match text must also catch a call whose name is null, such as an anonymous bind.
bool contains(const char* text, const std::string& part) { return text != nullptr && std::strstr(text, part.c_str()) != nullptr; }

// The rule that fails this call, if any (its counts taken); 0 otherwise.
// A call that passes clears what an earlier fault left on its connection.
int fault(const char* call, LDAP* ld, const char* first, const char* second, std::string* message) {
    std::lock_guard lock(mutex);
    // Counted before the rules are looked at, so kvldapfault_calls includes the calls that fail as
    // well as those that pass.
    ++calls[call];
    lastNames[call] = first != nullptr ? first : "";
    // Rules are tried in the order they were added, and the first that fires ends the search,
    // leaving the counts of later rules untouched.
    for (Rule& r : rules) {
        if (r.call != call || r.times == 0) continue;
        if (!r.match.empty() && !contains(first, r.match) && !contains(second, r.match)) continue;
        // A rule still skipping lets the search go on, so one call can lower the skip of several
        // rules. With skip 2 and times 1, the first two matching calls pass, the third fails and
        // the fourth passes again.
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.times > 0) --r.times;
        ++hits[call];
        // Remembered for ldap_get_lderrno, because the real library never sees the failed call.
        // The init calls pass a null connection and leave no record.
        if (ld != nullptr) injected[ld] = Injected{r.code, r.message};
        if (message != nullptr) *message = r.message;
        // The wrappers take a non-zero value as the failure, so a rule stops a call only when its
        // code is not 0.
        return r.code;
    }
    if (ld != nullptr) injected.erase(ld);
    return 0;
}

}  // namespace

// Null texts are stored as empty ones. An empty match selects every call of that name, but an
// empty call name selects none, as each wrapper passes its own name to an exact comparison.
FAULT_API void kvldapfault_add(const char* call, const char* match, int code, const char* message, int skip,
                               int times) {
    std::lock_guard lock(mutex);
    Rule r;
    r.call = call != nullptr ? call : "";
    r.match = match != nullptr ? match : "";
    r.message = message != nullptr ? message : "";
    r.code = code;
    r.skip = skip;
    r.times = times;
    rules.push_back(r);
}

// Dropping the injected records as well sends ldap_get_lderrno back to the real library for every
// connection. Message pointers it gave out from those records end here.
FAULT_API void kvldapfault_clear(void) {
    std::lock_guard lock(mutex);
    rules.clear();
    calls.clear();
    hits.clear();
    lastNames.clear();
    injected.clear();
}

FAULT_API int kvldapfault_calls(const char* call) {
    std::lock_guard lock(mutex);
    // Uses find and not the index operator, so asking about a call that was never made adds no
    // entry.
    auto it = calls.find(call != nullptr ? call : "");
    return it == calls.end() ? 0 : it->second;
}

FAULT_API int kvldapfault_hits(const char* call) {
    std::lock_guard lock(mutex);
    auto it = hits.find(call != nullptr ? call : "");
    return it == hits.end() ? 0 : it->second;
}

// A call not made since the last clear gives 0 even for an empty name, which tells "never called"
// from "called with a null name".
FAULT_API int kvldapfault_last_name_is(const char* call, const char* name) {
    std::lock_guard lock(mutex);
    auto it = lastNames.find(call != nullptr ? call : "");
    return it != lastNames.end() && name != nullptr && it->second == name ? 1 : 0;
}

extern "C" {

// Calls that rules can fail.
int ldap_simple_bind_s(LDAP* ld, LDAP_CONST char* who, LDAP_CONST char* passwd) {
    // Only the DN is offered to the rules, not the password. On a fault the directory is not
    // contacted.
    if (int rc = fault("ldap_simple_bind_s", ld, who, nullptr, nullptr)) return rc;
    return REAL(ldap_simple_bind_s)(ld, who, passwd);
}
int ldap_search_s(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter, char** attrs, int attrsonly,
                  LDAPMessage** res) {
    // Base and filter are both offered, so a rule matches when either contains its text.
    if (int rc = fault("ldap_search_s", ld, base, filter, nullptr)) {
        // Callers may free the result even after a failed search, so it must not keep an old
        // pointer.
        if (res != nullptr) *res = nullptr;
        return rc;
    }
    return REAL(ldap_search_s)(ld, base, scope, filter, attrs, attrsonly, res);
}
int ldap_search_ext(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter, char** attrs, int attrsonly,
                    LDAPControl** s, LDAPControl** c, struct timeval* timeout, int sizelimit, int* msgid) {
    // On a fault nothing is sent and msgid is not written, so the caller must check the result
    // before using it.
    if (int rc = fault("ldap_search_ext", ld, base, filter, nullptr)) return rc;
    return REAL(ldap_search_ext)(ld, base, scope, filter, attrs, attrsonly, s, c, timeout, sizelimit, msgid);
}
int ldap_search_ext_s(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter, char** attrs,
                      int attrsonly, LDAPControl** s, LDAPControl** c, struct timeval* timeout, int sizelimit,
                      LDAPMessage** res) {
    if (int rc = fault("ldap_search_ext_s", ld, base, filter, nullptr)) {
        if (res != nullptr) *res = nullptr;
        return rc;
    }
    return REAL(ldap_search_ext_s)(ld, base, scope, filter, attrs, attrsonly, s, c, timeout, sizelimit, res);
}
int ldap_modify_ext_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** mods, LDAPControl** s, LDAPControl** c) {
    // The DN alone is matched; the changes themselves cannot select a rule.
    if (int rc = fault("ldap_modify_ext_s", ld, dn, nullptr, nullptr)) return rc;
    return REAL(ldap_modify_ext_s)(ld, dn, mods, s, c);
}
int ldap_modify_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** mods) {
    if (int rc = fault("ldap_modify_s", ld, dn, nullptr, nullptr)) return rc;
    return REAL(ldap_modify_s)(ld, dn, mods);
}
int ldap_add_ext_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** attrs, LDAPControl** s, LDAPControl** c) {
    if (int rc = fault("ldap_add_ext_s", ld, dn, nullptr, nullptr)) return rc;
    return REAL(ldap_add_ext_s)(ld, dn, attrs, s, c);
}
int ldap_delete_ext_s(LDAP* ld, LDAP_CONST char* dn, LDAPControl** s, LDAPControl** c) {
    if (int rc = fault("ldap_delete_ext_s", ld, dn, nullptr, nullptr)) return rc;
    return REAL(ldap_delete_ext_s)(ld, dn, s, c);
}
LDAP* ldap_init(LDAP_CONST char* host, int port) {
    // The host takes the place of the DN. Any non-zero code becomes a null handle, so the rule's
    // code and message reach no caller this way.
    if (fault("ldap_init", nullptr, host, nullptr, nullptr) != 0) return nullptr;
    return REAL(ldap_init)(host, port);
}
LDAP* ldap_ssl_init(char* host, int port, char* label) {
    if (fault("ldap_ssl_init", nullptr, host, nullptr, nullptr) != 0) return nullptr;
    return REAL(ldap_ssl_init)(host, port, label);
}

// The error of the last operation: a rule's failure while it stands.
int ldap_get_lderrno(LDAP* ld, char** m, char** s) {
    {
        // The lock covers the look-up alone; the inner block ends before the call is forwarded.
        std::lock_guard lock(mutex);
        auto it = injected.find(ld);
        if (it != injected.end()) {
            if (m != nullptr) *m = nullptr;
            // Points into the stored record and must not be freed. It lasts until the next
            // rule-checked call on this connection, its unbind or kvldapfault_clear.
            if (s != nullptr) *s = it->second.message.empty() ? nullptr : it->second.message.data();
            return it->second.code;
        }
    }
    return REAL(ldap_get_lderrno)(ld, m, s);
}
// Goes through the wrapper above and not to the real function, which would not know of an injected
// failure.
int ldap_get_errno(LDAP* ld) { return ldap_get_lderrno(ld, nullptr, nullptr); }
int ldap_unbind(LDAP* ld) {
    {
        // The record goes before the real unbind frees the handle: a later connection may get the
        // same address and would otherwise inherit this failure.
        std::lock_guard lock(mutex);
        injected.erase(ld);
    }
    return REAL(ldap_unbind)(ld);
}
int ldap_unbind_s(LDAP* ld) {
    {
        std::lock_guard lock(mutex);
        injected.erase(ld);
    }
    return REAL(ldap_unbind_s)(ld);
}

// Calls passed on as they are.
int ldap_add_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** attrs) { return REAL(ldap_add_s)(ld, dn, attrs); }
void ldap_ber_free(BerElement* ber, int freebuf) { REAL(ldap_ber_free)(ber, freebuf); }
int ldap_compare_ext(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* attr, struct berval* value, LDAPControl** s,
                     LDAPControl** c, int* msgid) {
    return REAL(ldap_compare_ext)(ld, dn, attr, value, s, c, msgid);
}
int ldap_compare_s(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* attr, LDAP_CONST char* value) {
    return REAL(ldap_compare_s)(ld, dn, attr, value);
}
int ldap_count_attributes(LDAP* ld, LDAPMessage* entry) { return REAL(ldap_count_attributes)(ld, entry); }
int ldap_count_entries(LDAP* ld, LDAPMessage* chain) { return REAL(ldap_count_entries)(ld, chain); }
int ldap_count_messages(LDAP* ld, LDAPMessage* chain) { return REAL(ldap_count_messages)(ld, chain); }
int ldap_count_values(char** values) { return REAL(ldap_count_values)(values); }
int ldap_count_values_len(struct berval** values) { return REAL(ldap_count_values_len)(values); }
int ldap_delete_s(LDAP* ld, LDAP_CONST char* dn) { return REAL(ldap_delete_s)(ld, dn); }
char* ldap_err2string(int err) { return REAL(ldap_err2string)(err); }
char** ldap_explode_dn(LDAP_CONST char* dn, int notypes) { return REAL(ldap_explode_dn)(dn, notypes); }
char* ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ber) {
    return REAL(ldap_first_attribute)(ld, entry, ber);
}
LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* chain) { return REAL(ldap_first_entry)(ld, chain); }
void ldap_free_urldesc(LDAPURLDesc* desc) { REAL(ldap_free_urldesc)(desc); }
char* ldap_get_dn(LDAP* ld, LDAPMessage* entry) { return REAL(ldap_get_dn)(ld, entry); }
char* ldap_get_locale(LDAP* ld) { return REAL(ldap_get_locale)(ld); }
int ldap_set_locale(LDAP* ld, const char* locale) { return REAL(ldap_set_locale)(ld, locale); }
int ldap_get_option(LDAP* ld, int option, void* out) { return REAL(ldap_get_option)(ld, option, out); }
char** ldap_get_values(LDAP* ld, LDAPMessage* entry, LDAP_CONST char* attr) {
    return REAL(ldap_get_values)(ld, entry, attr);
}
struct berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, LDAP_CONST char* attr) {
    return REAL(ldap_get_values_len)(ld, entry, attr);
}
// Memory handed out by the real library goes back to that same library, which keeps allocation and
// release matched.
void ldap_memfree(void* p) { REAL(ldap_memfree)(p); }
int ldap_msgfree(LDAPMessage* lm) { return REAL(ldap_msgfree)(lm); }
char* ldap_next_attribute(LDAP* ld, LDAPMessage* entry, BerElement* ber) {
    return REAL(ldap_next_attribute)(ld, entry, ber);
}
LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry) { return REAL(ldap_next_entry)(ld, entry); }
// Rules act on ldap_search_ext when the search is sent; the answers collected here come unchanged
// from the real library.
int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** result) {
    return REAL(ldap_result)(ld, msgid, all, timeout, result);
}
int ldap_result2error(LDAP* ld, LDAPMessage* r, int freeit) { return REAL(ldap_result2error)(ld, r, freeit); }
int ldap_sasl_bind_s(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* mechanism, struct berval* cred,
                     LDAPControl** s, LDAPControl** c, struct berval** servercred) {
    return REAL(ldap_sasl_bind_s)(ld, dn, mechanism, cred, s, c, servercred);
}
int ldap_server_free_list(void* list) { return REAL(ldap_server_free_list)(list); }
int ldap_server_locate(void* request, void* reply) { return REAL(ldap_server_locate)(request, reply); }
int ldap_set_option(LDAP* ld, int option, LDAP_CONST void* value) { return REAL(ldap_set_option)(ld, option, value); }
int ldap_set_rebind_proc(LDAP* ld, LDAP_REBIND_PROC* proc, void* params) {
    return REAL(ldap_set_rebind_proc)(ld, proc, params);
}
// Only the synchronous bind is open to rules; this one is always forwarded.
int ldap_simple_bind(LDAP* ld, LDAP_CONST char* who, LDAP_CONST char* passwd) {
    return REAL(ldap_simple_bind)(ld, who, passwd);
}
int ldap_ssl_set_fips_mode_np(int on) { return REAL(ldap_ssl_set_fips_mode_np)(on); }
int ldap_ssl_set_suiteb_mode(int mode) { return REAL(ldap_ssl_set_suiteb_mode)(mode); }
int ldap_ssl_set_extn_sigalg(LDAP* ld, const char* algorithms) { return REAL(ldap_ssl_set_extn_sigalg)(ld, algorithms); }
int ldap_ssl_client_init(const char* keyring, const char* keyring_pw, int timeout, int* failure_reason) {
    return REAL(ldap_ssl_client_init)(keyring, keyring_pw, timeout, failure_reason);
}
int ldap_url_parse(LDAP_CONST char* url, LDAPURLDesc** desc) { return REAL(ldap_url_parse)(url, desc); }
void ldap_value_free(char** values) { REAL(ldap_value_free)(values); }
void ldap_value_free_len(struct berval** values) { REAL(ldap_value_free_len)(values); }
int ldap_xlate_local_to_utf8(char* buffer, unsigned long* length, int flag) {
    return REAL(ldap_xlate_local_to_utf8)(buffer, length, flag);
}
int ldap_xlate_utf8_to_local(char* buffer, unsigned long* length, int flag) {
    return REAL(ldap_xlate_utf8_to_local)(buffer, length, flag);
}

}  // extern "C"
