/*
 * Loads one host's settings in a single pass. Two static tables describe the keys, and
 * initialize() turns them into a schema, registers it with the configuration manager and lets
 * loadData() fill one typed value per slot. Only then are the values resolved and stored in the
 * members, some of them depending on others stored earlier. The slot numbers, the table rows and
 * the order in which entries are added must all agree, because values are matched to keys by
 * position alone.
 */
#include "zkn_virtual_host_config.h"

#include <stdlib.h>

#include <memory>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "webcore/kvw_p3p.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_memory_types.h"

namespace {

const char kPlugins[] = "kvweb-plugins";
const char kConfigFile[] = "kvsarnik.conf";
const char kLogoutURI[] = "/qzrvlogout";
// The order matters: initialize() tests a word's index, with 0 for http, 1 for https and 2 for
// both.
const char* const kProtocols[] = {"http", "https", "both", nullptr};

/* The schema's entries, in load order. The first twelve keys are read in
 * the host's own stanza and then in [kvweb-plugins], whose entry carries
 * the default; the others have one entry each. */
enum Slot {
    // Paired keys advance by two: the even slot is the host's own entry and the odd one after it
    // the process-wide entry, so WINDOWS_FS uses 2 and 3. From ID, at 24, each key has one slot. A
    // new paired key must therefore go before ID and move it, and the literal 24 in initialize(),
    // up by two.
    CASE_SENSITIVE,
    WINDOWS_FS = 2,
    MPA_ENABLED = 4,
    MPA_OBJECT = 6,
    SEND_P3P = 8,
    TAG_PREFIX = 10,
    PASS_THRU = 12,
    IPV6 = 14,
    COMPAT_IPV4 = 16,
    LATE_LOCKOUT = 18,
    TERMINATE_REAUTH = 20,
    MAX_BODY = 22,
    ID = 24,
    PROTOCOLS,
    BRANCH,
    REAUTH_RESET,
    REAUTH_GRACE,
    LOGOUT_URI,
    ENABLE_POP,
    ADD_SESSION_ID,
    SESSION_ATTRIBUTE,
    ALLOWED_LOGIN_HOSTS,
    SLOT_COUNT
};

enum Kind { BOOL, STRING, INT, PROTOCOL_LIST, STRING_LIST };

struct Paired {
    const char* key;
    Kind kind;
    const char* fallback;  // of the [kvweb-plugins] entry
    bool warnWhenMissing;
};

// Row i serves slots 2i and 2i+1. "case-sensitive" has no fallback on purpose: initialize() has to
// see that neither stanza set it in order to derive it from the file-system setting.
const Paired kPaired[] = {
    {"case-sensitive", BOOL, nullptr, false},
    {"windows-file-system", BOOL, "false", false},
    {"mpa-enabled", BOOL, "false", false},
    {"mpa-protected-object", STRING, "/KVSarnik", false},
    {"send-p3p-header", BOOL, "false", true},
    {"tag-value-prefix", STRING, "", false},
    {"pass-thru-authn-error", BOOL, "false", true},
    {"ipv6-support", BOOL, "true", true},
    {"compat-ipv4-support", BOOL, "false", true},
    {"late-lockout-notification", BOOL, "false", true},
    {"terminate-on-reauth-lockout", BOOL, "true", true},
    {"max-cached-http-body", INT, "3000", true},
};

struct Single {
    const char* stanza;  // null: the host's own stanza
    const char* key;
    Kind kind;
    const char* fallback;  // null: none; "" for id and branch: the host's name
};

// Row i is slot ID + i, so "branch" in row 2 is slot 26.
const Single kSingle[] = {
    {nullptr, "id", STRING, ""},
    {nullptr, "protocols", PROTOCOL_LIST, nullptr},
    {nullptr, "branch", STRING, ""},
    {"sessions", "reauth-lifetime-reset", BOOL, "false"},
    {"sessions", "reauth-grace-period", INT, "0"},
    {"acctmgmt", "logout-uri", STRING, "/qzrvlogout"},
    {"performance", "enable-pop", BOOL, "true"},
    {"performance", "add-session-id-to-cred", BOOL, "false"},
    {"sessions", "session-id-cred-attribute", STRING, "tagvalue_session_index"},
    {nullptr, "allowed-login-hosts", STRING_LIST, nullptr},
};

// The type made here must suit the casts in Values and initialize(), which are not checked at run
// time.
std::unique_ptr<ZKNConfigData> makeValue(Kind kind) {
    switch (kind) {
    case BOOL:
        return std::make_unique<ZKNConfigBoolean>();
    case INT:
        return std::make_unique<ZKNConfigInt>();
    case PROTOCOL_LIST:
        return std::make_unique<ZKNConfigMVEnum>(const_cast<const char**>(kProtocols));
    case STRING_LIST:
        return std::make_unique<ZKNConfigMVString>();
    case STRING:
        break;
    }
    return std::make_unique<ZKNConfigString>();
}

// The entry passes to the schema only when addEntry() succeeds; on an earlier or later failure it
// is deleted here.
uint32_t addEntry(ZKNConfigEntriesSchema* schema, const char* stanza, const char* key, bool qualify,
                  const char* fallback) {
    auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
    if (entry == nullptr) return DVZIC0012E;
    uint32_t status = entry->set(stanza, key, qualify, fallback);
    if (status == 0) status = schema->addEntry(entry);
    if (status != 0) delete entry;
    return status;
}

// Owns the loaded values for the length of initialize(). Each accessor casts without a check, so a
// slot may be read only as the kind its table row names.
class Values {
public:
    ZKNConfigData* at(int slot) { return m_values[slot].get(); }
    bool flag(int slot) { return static_cast<ZKNConfigBoolean*>(at(slot))->getValue(); }
    int32_t number(int slot) { return static_cast<ZKNConfigInt*>(at(slot))->getValue(); }
    const char* text(int slot) {
        const char* value = static_cast<ZKNConfigString*>(at(slot))->getValue();
        return value != nullptr ? value : "";
    }
    /* The host's own value of a paired key when it has one, else the
     * process-wide value or its default. */
    int paired(int slot) { return at(slot)->hasValue() ? slot : slot + 1; }
    // Takes the even slot of a pair. True when the host has no value and the process-wide one was
    // filled from its default.
    bool missingEverywhere(int slot) { return !at(slot)->hasValue() && at(slot + 1)->isFromDefault(); }

    std::unique_ptr<ZKNConfigData> m_values[SLOT_COUNT];
};

}  // namespace

ZKNVirtualHostConfig::ZKNVirtualHostConfig() = default;

ZKNVirtualHostConfig::~ZKNVirtualHostConfig() = default;

// The name, index and protection flag are stored before anything is read; the remaining settings
// wait until the whole load has succeeded. A failure while they are being applied can leave some
// already changed, so the object is ready for use only after a result of 0.
uint32_t ZKNVirtualHostConfig::initialize(const ZKNStringRef& name, bool unprotected, ZKNConfigMgr* configMgr,
                                          int index) {
    if (!m_name.set(name.getData(), name.getLen()) && name.getLen() > 0) return DVZIC0012E;
    m_index = index;
    m_unprotected = unprotected;
    m_utf8Name.clear();
    ZKNCPToUTF8Converter toUTF8(zknsvc_get_local_code_page());
    // A failed conversion is not an error: the UTF-8 form is emptied and the name as given is used
    // below.
    if (toUTF8.doAppend(m_utf8Name, m_name.getData(), m_name.getLen()) != 0) m_utf8Name.clear();
    // This text serves as the host's stanza name, as the qualifier for the shared stanzas and as
    // the default for id and branch.
    const char* host = m_utf8Name.getLen() > 0 ? m_utf8Name.getNullTermData() : m_name.getNullTermData();

    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNVirtualHostConfig");
    if (schema == nullptr) return DVZIC0012E;
    Values values;
    uint32_t status = 0;
    for (const Paired& p : kPaired) {
        // The host's own entry gets no fallback, so that an absent key can be told from a set one
        // and the process-wide entry can take over.
        if (status == 0) status = addEntry(schema, host, p.key, false, nullptr);
        if (status == 0) status = addEntry(schema, kPlugins, p.key, false, p.fallback);
    }
    for (const Single& s : kSingle) {
        // An empty fallback stands for the host's name in this table only; the empty default of
        // "tag-value-prefix" above stays empty.
        const char* fallback = s.fallback != nullptr && *s.fallback == '\0' ? host : s.fallback;
        if (status == 0) status = addEntry(schema, s.stanza != nullptr ? s.stanza : host, s.key, s.stanza != nullptr,
                                           fallback);
    }
    if (status == 0) status = schema->setQualifier(host);
    if (status == 0) status = configMgr->registerSchema(schema, nullptr, false);
    // Until registration succeeds the schema is deleted here. Afterwards it is left with the
    // manager, even when loading fails.
    if (status != 0) {
        delete schema;
        return status;
    }
    // Both slots of a pair share a row: 22 and 23 give row 11, an integer.
    for (int i = 0; i < 24; ++i) values.m_values[i] = makeValue(kPaired[i / 2].kind);
    for (int i = ID; i < SLOT_COUNT; ++i) values.m_values[i] = makeValue(kSingle[i - ID].kind);
    ZKNConfigData* table[SLOT_COUNT];
    for (int i = 0; i < SLOT_COUNT; ++i) {
        if (values.at(i) == nullptr) return DVZIC0012E;
        table[i] = values.at(i);
    }
    status = schema->loadData(table, -1);
    if (status != 0) return status;

    // Everything loaded: apply in a fixed order.
    if (!m_id.set(values.text(ID), -1)) return DVZIC0012E;
    m_http = m_https = false;
    auto* protocols = static_cast<ZKNConfigMVEnum*>(values.at(PROTOCOLS));
    ZKNConfigEnum* word = nullptr;
    // The words add up, so listing "http" and "https" has the same effect as "both".
    while (protocols->next(&word)) {
        const int which = word->getIndex();
        m_http = m_http || which == 0 || which == 2;
        m_https = m_https || which == 1 || which == 2;
    }
    // With no protocol configured the host serves both, so a loaded host never has neither.
    if (!m_http && !m_https) m_http = m_https = true;
    const char* branch = values.text(BRANCH);
    m_branch.clear();
    // A branch starting with a slash is taken as it stands; another is placed under /KVSarnik/. A
    // host "www" without a "branch" key falls back to its name and gets "/KVSarnik/www".
    if (*branch != '/' && !m_branch.append("/KVSarnik/", -1)) return DVZIC0012E;
    if (!m_branch.append(branch, -1)) return DVZIC0012E;
    m_reauthLifetimeReset = values.flag(REAUTH_RESET);
    m_reauthGracePeriod = values.number(REAUTH_GRACE);
    m_windowsFileSystem = values.flag(values.paired(WINDOWS_FS));
    const int caseSlot = values.paired(CASE_SENSITIVE);
    // With no value in either stanza, case sensitivity is the opposite of the Windows setting,
    // which must therefore be stored first: windows-file-system true gives false here.
    m_caseSensitive = values.at(caseSlot)->hasValue() ? values.flag(caseSlot) : !m_windowsFileSystem;
    m_mpaEnabled = values.flag(values.paired(MPA_ENABLED));
    if (!m_mpaProtectedObject.set(values.text(values.paired(MPA_OBJECT)), -1)) return DVZIC0012E;
    // The logout URI is fixed whatever "logout-uri" holds; the key is still
    // read so that a bad value is reported.
    if (!m_logoutURI.set(kLogoutURI, -1)) return DVZIC0012E;
    if (!m_tagValuePrefix.set(values.text(values.paired(TAG_PREFIX)), -1)) return DVZIC0012E;
    m_enablePop = values.flag(ENABLE_POP);
    m_addSessionIdToCred = values.flag(ADD_SESSION_ID);
    if (!m_sessionIdCredAttribute.set(values.text(SESSION_ATTRIBUTE), -1)) return DVZIC0012E;

    // Warns about defaults taken because neither stanza has the key. Halving the slot finds the
    // table row: MAX_BODY, 22, leads to row 11 and its default "3000".
    for (int slot : {PASS_THRU, SEND_P3P, IPV6, COMPAT_IPV4, LATE_LOCKOUT, TERMINATE_REAUTH, MAX_BODY}) {
        if (values.missingEverywhere(slot))
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_warning, DVZIC0221W, kPaired[slot / 2].key,
                       kPlugins, kConfigFile, kPaired[slot / 2].fallback);
    }
    m_passThruAuthnError = values.flag(values.paired(PASS_THRU));
    m_p3pHeader.clear();
    if (values.flag(values.paired(SEND_P3P))) {
        char* text = nullptr;
        status = kvw_p3p_header_config(&ZKNConfigMgr::zkn_common_interface, configMgr->asContext(), "p3p-header",
                                       host, &text);
        // This status is logged with the host's name and reported as a refused value; the other
        // failures below are passed on or mapped without a message.
        if (status == QNFWM1515E) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC1130E, host);
            return DVZIC0220E;
        }
        if (status != 0) return status == QNFWA0150E ? DVZIC0012E : status;
        // No text leaves the header empty. The text is freed before the copy's result is tested,
        // so a failed copy does not leak it.
        const bool copied = text == nullptr || m_p3pHeader.set(text, -1);
        free(text);
        if (!copied) return DVZIC0012E;
    }
    // Set after the header string has its final content, since the reference is what p3pHeader()
    // hands out.
    m_p3pHeaderRef.set(m_p3pHeader.getData(), m_p3pHeader.getLen());
    m_ipv6Support = values.flag(values.paired(IPV6));
    m_compatIPv4Support = values.flag(values.paired(COMPAT_IPV4));
    m_lateLockoutNotification = values.flag(values.paired(LATE_LOCKOUT));
    m_terminateOnReauthLockout = values.flag(values.paired(TERMINATE_REAUTH));
    m_maxCachedHTTPBody = values.number(values.paired(MAX_BODY));
    m_allowedLoginHosts.clear();
    auto* hosts = static_cast<ZKNConfigMVString*>(values.at(ALLOWED_LOGIN_HOSTS));
    hosts->resetIterator();
    ZKNStringRef pattern;
    while (hosts->next(&pattern)) {
        std::string piece(pattern.getData() != nullptr ? pattern.getData() : "",
                          static_cast<size_t>(pattern.getLen() > 0 ? pattern.getLen() : 0));
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.pop_back();
        const size_t start = piece.find_first_not_of(" \t");
        if (start != std::string::npos) m_allowedLoginHosts.push_back(piece.substr(start));
    }
    m_allowedLoginHostList.clear();
    // The pointers are collected only once the strings are complete, because a growing vector may
    // move its strings and leave earlier pointers dangling. The string vector must not change
    // after this.
    for (const std::string& host : m_allowedLoginHosts) m_allowedLoginHostList.push_back(host.c_str());
    m_allowedLoginHostList.push_back(nullptr);
    return 0;
}
