// The mechanism table: [authentication-mechanisms] entries ("mechanism =
// library [& arguments]") turned into loaded modules, each initialised once.
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <sstream>

#include "framework.h"
#include "ias_msgs.h"
#include "kv/kv_msg.h"
#include "kv/ytauthn.h"

namespace kvauthn {
namespace {

kv_svc_subcomp_t svcTable[] = {
    {"general", "kvauthn.ias.general", static_cast<unsigned>(ias_general_descr), 0},
    {nullptr, nullptr, 0, 0},
};

std::mutex tableMutex;
// The pointer is replaced as a whole and the table behind it is const, so a thread that took its
// own copy keeps reading the table it started with.
std::shared_ptr<const Table> table;  // guarded by tableMutex

// Names the configuration may use for a mechanism of another name.
std::string_view canonicalName(std::string_view name) {
    if (sameName(name, "cert-ssl")) return "ssl";
    if (sameName(name, "cert-cdas")) return "certificate";
    if (sameName(name, "token-cdas")) return "token-card";
    return name;
}

std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

void report(unsigned long code, const char* library, const char* mechanism, const char* detail) {
    KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, code, library, mechanism, detail);
}

// Loads the module of one entry; its pam_sm_init runs when the library was
// not loaded for an earlier entry. 0 or the failure status.
unsigned long load(ytpam_mech& m, std::vector<void*>& initialised) {
    // RTLD_NOW makes an unresolved symbol fail here rather than during a request, and RTLD_LOCAL
    // keeps a module's symbols out of the lookup for libraries loaded later.
    void* library = dlopen(m.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        report(QNFIA0165E, m.library.c_str(), m.configured.c_str(), why != nullptr ? why : "");
        return QNFIA0160E;
    }
    // The lookups go through this library's own handle, so modules can use the same function
    // names. Only pam_sm_authenticate is required; the other two stay null when missing, and their
    // callers test for that.
    m.authenticate = reinterpret_cast<kv_pam_sm_entry_t>(dlsym(library, "pam_sm_authenticate"));
    m.chauthtok = reinterpret_cast<kv_pam_sm_entry_t>(dlsym(library, "pam_sm_chauthtok"));
    m.init = reinterpret_cast<kv_pam_sm_entry_t>(dlsym(library, "pam_sm_init"));
    if (m.authenticate == nullptr) {
        report(QNFIA0166E, m.library.c_str(), m.configured.c_str(), "pam_sm_authenticate");
        dlclose(library);
        return QNFIA0160E;
    }
    // dlopen returns the same handle for a library that is already loaded, so equal pointers mean
    // the same module. The entry points of m are already set at this point and pam_sm_init is not
    // repeated: with two entries for one library, only the first entry's arguments reach it.
    for (void* done : initialised) {
        if (done == library) {
            dlclose(library);  // one reference is enough
            return 0;
        }
    }
    initialised.push_back(library);
    if (m.init == nullptr) return 0;
    kv_pam_handle_t* handle = nullptr;
    // This handle lives for one call and carries no user, only the mechanism name. kv_pam_end also
    // runs the cleanups of any data the module attached during initialisation.
    if (kv_pam_start(&m, nullptr, nullptr, &handle) != KV_PAM_SUCCESS) return QNFIA0111E;
    kv_pam_set_item(handle, KV_PAM_MECHANISM, m.name.c_str());
    const int answer = m.init(handle, 0, static_cast<int>(m.args.size()), m.argv.data());
    kv_pam_end(handle, answer);
    if (answer != KV_PAM_SUCCESS) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, QNFIA0167E, m.library.c_str(), m.configured.c_str(), answer);
        return QNFIA0161E;
    }
    return 0;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const ytpam_mech* Table::find(std::string_view name) const {
    const std::string_view wanted = canonicalName(name);
    for (const ytpam_mech* m : mechanisms)
        if (sameName(m->name, wanted)) return m;
    return nullptr;
}

// Before ytauthn_init and after ytauthn_shutdown this gives an empty table instead of null, so
// callers can search it without a check.
std::shared_ptr<const Table> currentTable() {
    std::lock_guard lock(tableMutex);
    if (table == nullptr) table = std::make_shared<const Table>();
    return table;
}

// The function-local static registers the component and its messages on the first call, once even
// with concurrent callers.
kv_svc_handle_t svcHandle() {
    static kv_svc_handle_t handle = [] {
        unsigned long st = 0;
        kv_svc_handle_t h = kv_svc_register(svcTable, "ias", &st);
        kv_msg_define_msg_table(ias_msg_table, ias_msg_table_count, &st);
        return h;
    }();
    return handle;
}

}  // namespace kvauthn

using namespace kvauthn;

extern "C" {

void ytauthn_init(const ytauthn_stanza_t* mechanisms, const ytauthn_stanza_t* levels, unsigned long* status) {
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    st = 0;
    svcHandle();
    // The new table is built aside and published only at the end: an early return on a bad entry
    // leaves the previously current table in use.
    auto fresh = std::make_shared<Table>();
    std::vector<void*> initialised;
    const uint32_t count = mechanisms != nullptr && mechanisms->entries != nullptr ? mechanisms->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ytauthn_entry_t& entry = mechanisms->entries[i];
        const char* configured = entry.name != nullptr ? entry.name : "";
        auto* m = new ytpam_mech;  // kept for the life of the process
        m->configured = configured;
        m->name = std::string(canonicalName(configured));
        // Canonical names are compared, so cert-ssl after ssl counts as a duplicate.
        if (fresh->find(m->name) != nullptr) {
            KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, QNFIA0168E, m->name.c_str());
            st = QNFIA0163E;
            return;
        }
        const std::string value = entry.value != nullptr ? entry.value : "";
        // For the value "libx.so & a b" the library is libx.so, args holds a and b, and argv holds
        // both followed by a null. Without an ampersand, substr takes the whole value.
        const size_t amp = value.find('&');
        m->library = trim(std::string_view(value).substr(0, amp));
        if (m->name.empty() || m->library.empty()) {
            KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, QNFIA0169E, configured);
            st = QNFIA0163E;
            return;
        }
        if (amp != std::string::npos) {
            std::istringstream words(value.substr(amp + 1));
            for (std::string word; words >> word;) m->args.push_back(word);
        }
        // The pointers are taken only once args is complete, because a later push_back could move
        // the strings and leave them dangling. The closing null is not counted, since the argument
        // count is taken from args.
        for (const auto& a : m->args) m->argv.push_back(a.c_str());
        m->argv.push_back(nullptr);
        st = load(*m, initialised);
        if (st != 0) return;
        fresh->mechanisms.push_back(m);
    }
    const uint32_t levelCount = levels != nullptr && levels->entries != nullptr ? levels->count : 0;
    // A missing value still takes a place, so the levels after it keep their index;
    // ytauthn_translate_level answers -1 for the empty one.
    for (uint32_t i = 0; i < levelCount; ++i)
        fresh->levels.emplace_back(levels->entries[i].value != nullptr ? levels->entries[i].value : "");
    fresh->tags = readCredentialTags();
    std::lock_guard lock(tableMutex);
    table = std::move(fresh);
}

void ytauthn_shutdown(void) {
    std::lock_guard lock(tableMutex);
    table.reset();
}

void ytpam_mech_select(const char* name, ytpam_mech_t** mechanism, unsigned long* status) {
    if (mechanism != nullptr) *mechanism = nullptr;
    const ytpam_mech* found = name != nullptr ? currentTable()->find(name) : nullptr;
    if (found == nullptr) {
        if (status != nullptr) *status = QNFIA0118E;
        return;
    }
    if (mechanism != nullptr) *mechanism = const_cast<ytpam_mech_t*>(found);
    if (status != nullptr) *status = 0;
}

// The level is a zero-based index into the configured list: with the levels password and ssl,
// level 1 gives 4 and level 2 gives -1. Unlike mechanism names, the methods are compared
// case-sensitively.
int ytauthn_translate_level(int level) {
    auto t = currentTable();
    if (level < 0 || static_cast<size_t>(level) >= t->levels.size()) return -1;
    const std::string& method = t->levels[static_cast<size_t>(level)];
    if (method == "password") return 0;
    if (method == "token-card") return 3;
    if (method == "ssl" || method == "certificate") return 4;
    if (method == "ext-auth-interface") return 5;
    return -1;
}

}  // extern "C"
