// The three built-in kinds written into a marshal table and read back, with
// absent entries keeping the fields' values, and the single-string kind.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kvtest/policy_store.h"
#include "pic_msgs.h"
#include "wwm_msgs.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/module/zkn_string_session_data.h"
#include "zkn/zkn_authn_type.h"
#include "zkn_log_capture.h"

namespace {

struct Entry {
    std::string prefix;
    std::string name;
    std::string value;
    uint32_t priority;
    bool operator==(const Entry& o) const {
        return prefix == o.prefix && name == o.name && value == o.value && priority == o.priority;
    }
};

std::string text(const ZKNStringRef& r) { return std::string(r.getData(), static_cast<size_t>(r.getLen())); }

std::vector<Entry> entriesOf(const ZKNSessionDataStrings& table) {
    std::vector<Entry> out;
    table.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
        out.push_back({text(key.prefix()), text(key.name()), std::string(data.value().getData(), data.value().getLen()),
                       data.priority()});
    });
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

/* A table as the data manager prepares it for writing an object. */
void writeInto(ZKNSessionDataStrings& table, const ZKNSessionData& object) {
    table.m_currentPrefix = object.getInstanceName();
    table.m_currentPriority = object.getReplicationPriority();
    ASSERT_EQ(object.getData(table), 0u);
}

uint32_t readFrom(ZKNSessionDataStrings& table, ZKNSessionData& object) {
    table.m_currentPrefix = object.getInstanceName();
    table.m_currentPriority = ZKNSessionData::kNotReplicated;
    return object.setData(table);
}

TEST(SessionAuthData, ANewObjectWritesElevenEntriesAndJustAuthenticatedATwelfth) {
    ZKNSessionAuthData data;
    ZKNSessionDataStrings table;
    writeInto(table, data);
    const std::vector<Entry> expected = {
        {"qlv", "com.bexolin.dv.qlv.creation-time", "0x0", 3},
        {"qlv", "com.bexolin.dv.qlv.session-index", "", 3},
        {"session", "com.bexolin.dv.sarnik.session.auth-module", "", 3},
        {"session", "com.bexolin.dv.sarnik.session.auth-module-id", "0x0", 3},
        {"session", "com.bexolin.dv.sarnik.session.is-proxy", "unknown", 3},
        {"session", "com.bexolin.dv.sarnik.session.is-secondary", "false", 3},
        {"session", "com.bexolin.dv.sarnik.session.logout-pwd-change", "false", 3},
        {"session", "com.bexolin.dv.sarnik.session.no-logout", "false", 3},
        {"session", "com.bexolin.dv.sarnik.session.primary-auth-module-id", "0x0", 3},
        {"session", "com.bexolin.dv.sarnik.session.prior-authn-level", "0x0", 3},
        {"session", "com.bexolin.dv.sarnik.session.term-audit-action", "0x67", 3},
    };
    EXPECT_EQ(entriesOf(table), expected);

    data.m_justAuthenticated = true;
    ZKNSessionDataStrings more;
    writeInto(more, data);
    EXPECT_EQ(more.getCount(), 12);
    const ZKNStringRef prefix("session");
    bool flag = false;
    ASSERT_EQ(more.getBool(ZKNSessionAuthData::m_justAuthName, &flag, &prefix), 0u);
    EXPECT_TRUE(flag);
    for (const Entry& e : entriesOf(more)) {
        if (e.name == "com.bexolin.dv.sarnik.session.just-authenticated") {
            EXPECT_EQ(e.priority, 4u);
        }
    }
}

TEST(SessionAuthData, RoundTripAndAbsentEntriesKeepTheFields) {
    ZKNSessionAuthData source;
    source.m_authModuleID = 7;
    source.m_authModuleName.set("forms", -1);
    source.m_primaryAuthModuleID = 3;
    source.m_isProxy = ZKNSessionAuthData::kNotProxy;
    source.m_secondary = true;
    source.m_logoutOnPasswordChange = true;
    source.m_noLogout = true;
    ASSERT_EQ(source.setSessionID(ZKNStringRef("abc-123")), 0u);
    source.m_terminateAuditAction = 105;
    source.m_creationTime = 1700000000;
    source.m_priorAuthnLevel = 2;
    source.m_justAuthenticated = true;
    ZKNSessionDataStrings table;
    writeInto(table, source);

    ZKNSessionAuthData copy;
    ASSERT_EQ(readFrom(table, copy), 0u);
    EXPECT_EQ(copy.m_authModuleID, 7u);
    EXPECT_TRUE(copy.m_authModuleName.equals("forms"));
    EXPECT_EQ(copy.m_primaryAuthModuleID, 3u);
    EXPECT_EQ(copy.m_isProxy, ZKNSessionAuthData::kNotProxy);
    EXPECT_TRUE(copy.m_secondary && copy.m_logoutOnPasswordChange && copy.m_noLogout);
    EXPECT_TRUE(copy.m_sessionIDRef.equals("abc-123"));
    EXPECT_EQ(copy.m_terminateAuditAction, 105u);
    EXPECT_EQ(copy.m_creationTime, 1700000000);
    EXPECT_EQ(copy.m_priorAuthnLevel, 2u);
    EXPECT_TRUE(copy.m_justAuthenticated);

    // An empty table changes nothing.
    ZKNSessionDataStrings empty;
    ASSERT_EQ(readFrom(empty, copy), 0u);
    EXPECT_EQ(copy.m_creationTime, 1700000000);
    EXPECT_TRUE(copy.m_sessionIDRef.equals("abc-123"));
    EXPECT_TRUE(copy.m_justAuthenticated);
}

TEST(SessionAuthData, AnUnknownProxyStateStopsTheReading) {
    for (const char* state : {"maybe", "Yes", "", "yes "}) {
        ZKNSessionDataStrings table;
        table.m_currentPrefix = ZKNSessionAuthData::m_instance;
        ASSERT_EQ(table.addString(ZKNSessionAuthData::m_authModuleIDName, ZKNStringRef("0x9")), 0u);
        ASSERT_EQ(table.addString(ZKNSessionAuthData::m_isProxyName, ZKNStringRef(state)), 0u);
        ASSERT_EQ(table.addBool(ZKNSessionAuthData::m_secondaryName, true), 0u);
        ZKNSessionAuthData data;
        EXPECT_EQ(readFrom(table, data), DVZIC0053E) << state;
        EXPECT_EQ(data.m_authModuleID, 9u) << state;
        EXPECT_EQ(data.m_isProxy, ZKNSessionAuthData::kUndetermined) << state;
        EXPECT_FALSE(data.m_secondary) << state;
    }
    ZKNSessionDataStrings table;
    table.m_currentPrefix = ZKNSessionAuthData::m_instance;
    ASSERT_EQ(table.addString(ZKNSessionAuthData::m_secondaryName, ZKNStringRef("yes")), 0u);
    ZKNSessionAuthData data;
    EXPECT_EQ(readFrom(table, data), STZ_E_INVALID_ARGUMENT);
}

TEST(SessionAuthData, CloneLeavesIdentityAndImportTakesIt) {
    ZKNSessionAuthData source;
    source.m_authModuleID = 4;
    source.m_authModuleName.set("cert", -1);
    source.m_creationTime = 55;
    source.m_justAuthenticated = true;
    ASSERT_EQ(source.setSessionID(ZKNStringRef("id-1")), 0u);

    ZKNSessionAuthData cloned;
    ASSERT_EQ(source.clone(&cloned), 0u);
    EXPECT_EQ(cloned.m_authModuleID, 4u);
    EXPECT_TRUE(cloned.m_authModuleName.equals("cert"));
    EXPECT_TRUE(cloned.m_justAuthenticated);
    EXPECT_EQ(cloned.m_creationTime, 0);
    EXPECT_TRUE(cloned.m_sessionID.isEmpty());
    EXPECT_FALSE(cloned.hasChanged());

    ZKNSessionAuthData imported;
    ASSERT_EQ(imported.import(&source), 0u);
    EXPECT_TRUE(imported.m_sessionIDRef.equals("id-1"));
    EXPECT_TRUE(imported.hasChanged());
    EXPECT_EQ(imported.import(&imported), 0u);
    EXPECT_TRUE(imported.m_sessionIDRef.equals("id-1"));

    EXPECT_EQ(imported.clearData(), 0u);
    EXPECT_FALSE(imported.m_justAuthenticated);
}

TEST(SessionAuthData, TheAnnotatedIdentifierFollowsTheIdentifier) {
    // No authorization-server name is configured in this process.
    ZKNSessionAuthData data;
    ASSERT_EQ(data.setSessionID(ZKNStringRef("X")), 0u);
    ZKNStringRef annotated;
    ASSERT_EQ(data.getAnnotatedSessionID(&annotated), 0u);
    EXPECT_EQ(text(annotated), "_X");
    ASSERT_EQ(data.setSessionID(ZKNStringRef("Y2")), 0u);
    ASSERT_EQ(data.getAnnotatedSessionID(&annotated), 0u);
    EXPECT_EQ(text(annotated), "_Y2");
}

TEST(SessionTransData, RoundTripAbsentEntriesAndClone) {
    ZKNSessionTransData source;
    source.m_postAuthURL.set("/after?x=1", -1);
    source.m_canBeTerminated = false;
    source.m_passwordExpired = true;
    source.m_mfa = 2;
    source.m_reauth = true;
    source.m_reauthGraceApplied = true;
    source.m_reauthResetLifetime = true;
    source.m_restoreOnAuth = true;
    source.m_isInitialAuthentication = false;
    const std::string longURI = "/" + std::string(400, 'u');
    source.m_authnURI.set(longURI.data(), static_cast<int>(longURI.size()));
    ZKNSessionDataStrings table;
    writeInto(table, source);
    EXPECT_EQ(table.getCount(), 10);
    for (const Entry& e : entriesOf(table)) {
        EXPECT_EQ(e.prefix, "session") << e.name;
        EXPECT_EQ(e.priority, 2u) << e.name;
    }

    ZKNSessionTransData copy;
    ASSERT_EQ(readFrom(table, copy), 0u);
    EXPECT_TRUE(copy.m_postAuthURL.equals("/after?x=1"));
    EXPECT_FALSE(copy.m_canBeTerminated);
    EXPECT_TRUE(copy.m_passwordExpired && copy.m_reauth && copy.m_reauthGraceApplied && copy.m_reauthResetLifetime &&
                copy.m_restoreOnAuth);
    EXPECT_EQ(copy.m_mfa, 2u);
    EXPECT_FALSE(copy.m_isInitialAuthentication);
    EXPECT_EQ(std::string(copy.m_authnURI.getData(), copy.m_authnURI.getLen()), longURI);

    ZKNSessionDataStrings empty;
    ASSERT_EQ(readFrom(empty, copy), 0u);
    EXPECT_EQ(copy.m_mfa, 2u);
    EXPECT_FALSE(copy.m_canBeTerminated);

    ZKNSessionTransData cloned;
    ASSERT_EQ(source.clone(&cloned), 0u);
    EXPECT_TRUE(cloned.m_canBeTerminated);  // not copied
    EXPECT_EQ(cloned.m_mfa, 2u);
    EXPECT_TRUE(cloned.m_postAuthURL.equals("/after?x=1"));
    ZKNSessionTransData imported;
    ASSERT_EQ(imported.import(&source), 0u);
    EXPECT_TRUE(imported.hasChanged());
}

TEST(StringSessionData, HoldsLongValuesAndIsNeverMarshalled) {
    ASSERT_EQ(ZKNStringSessionData::initializeAllocator(), 0u);
    const ZKNStringRef type("user"), instance("weblog");
    auto* data = new ZKNStringSessionData(type, instance);
    ASSERT_NE(data, nullptr);
    const std::string value(300, 'v');
    EXPECT_TRUE(data->set(ZKNStringRef(value.data(), 300)));
    EXPECT_EQ(text(data->get()), value);
    EXPECT_FALSE(data->hasChanged());
    ZKNSessionDataStrings table;
    EXPECT_EQ(data->getData(table), 0u);
    EXPECT_EQ(table.getCount(), 0);
    EXPECT_EQ(data->getReplicationPriority(), ZKNSessionData::kNotReplicated);
    EXPECT_EQ(data->import(data), DVZIC0001E);
    EXPECT_EQ(data->clone(data), DVZIC0001E);
    EXPECT_TRUE(data->set(ZKNStringRef()));
    EXPECT_EQ(data->get().getLen(), 0);
    data->deleteMe();
    ZKNStringSessionData::releaseAllocator();
}

// The credential travels as the runtime's exported-credential text.
class SessionCredData : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store = new kvtest::PolicyStore();
        ASSERT_TRUE(store->created());
        ASSERT_TRUE(store->addUser("alice"));
        ASSERT_TRUE(store->addUser("bob"));
        std::string hex(64, 'a');
        const std::string keyFile = store->writeFile("pac.key", hex + "\n");
        ASSERT_EQ(store->start({}, "credential-key-file = " + keyFile + "\n"), 0u);
    }
    static void TearDownTestSuite() {
        delete store;
        store = nullptr;
    }
    static std::string principalOf(unsigned long credential) {
        azn_string_t name = nullptr;
        if (azn_creds_get_attr_value_string(credential, 0, azn_cred_principal_name, &name) != 0) return "<none>";
        std::string out = name;
        azn_release_string(&name);
        return out;
    }
    static unsigned long copyOf(unsigned long credential) {
        azn_creds_h_t copy = 0;
        EXPECT_EQ(azn_creds_copy(credential, &copy), 0u);
        return copy;
    }
    static kvtest::PolicyStore* store;
};
kvtest::PolicyStore* SessionCredData::store = nullptr;

TEST_F(SessionCredData, RoundTripOfAUserCredential) {
    ZKNSessionCredData source;
    source.m_credential = copyOf(store->userCreds("alice"));
    source.m_unauthenticated = false;
    source.m_lifetimeExpiration = 1800000000;
    source.m_authType = zkn_authn_code('B', 'A');
    ZKNSessionDataStrings table;
    writeInto(table, source);
    EXPECT_EQ(table.getCount(), 4);
    ZKNStringRef exported;
    ASSERT_EQ(table.getString(ZKNSessionCredData::m_credentialName, &exported, &ZKNSessionCredData::m_instance), 0u);
    // One printable line: no byte of it needs escaping on its way.
    for (int i = 0; i < exported.getLen(); ++i) ASSERT_TRUE(isprint(static_cast<unsigned char>(exported.getData()[i])));

    ZKNSessionCredData copy;
    ASSERT_EQ(readFrom(table, copy), 0u);
    EXPECT_EQ(principalOf(copy.m_credential), "alice");
    EXPECT_FALSE(copy.m_unauthenticated);
    EXPECT_FALSE(copy.m_owned);
    EXPECT_EQ(copy.m_lifetimeExpiration.load(), 1800000000);
    EXPECT_EQ(copy.m_authType, zkn_authn_code('B', 'A'));

    // A second table replaces the credential (the first is released).
    ZKNSessionCredData bob;
    bob.m_credential = copyOf(store->userCreds("bob"));
    bob.m_unauthenticated = false;
    ZKNSessionDataStrings second;
    writeInto(second, bob);
    ASSERT_EQ(readFrom(second, copy), 0u);
    EXPECT_EQ(principalOf(copy.m_credential), "bob");
    EXPECT_EQ(copy.m_lifetimeExpiration.load(), 0);
}

TEST_F(SessionCredData, AnUnauthenticatedCredentialReadBackIsOwned) {
    ZKNSessionCredData source;
    source.m_credential = store->unauthCreds();  // shared: not released by the object
    ZKNSessionDataStrings table;
    writeInto(table, source);
    ZKNSessionCredData copy;
    ASSERT_EQ(readFrom(table, copy), 0u);
    EXPECT_TRUE(copy.m_unauthenticated);
    EXPECT_TRUE(copy.m_owned);
    EXPECT_NE(copy.m_credential, 0u);
}

TEST_F(SessionCredData, TheAuthenticationTypeComesFromTheCodeThenTheName) {
    auto& log = zkntest::LogCapture::get();
    const ZKNAuthnType basic = zkn_authn_code('B', 'A');
    const char* basicName = zkn_authn_map_authn_type(basic, false);
    ASSERT_NE(basicName, nullptr);
    struct Case {
        const char* what;
        const char* name;   // null: no entry
        const char* code;   // null: no entry
        uint32_t status;
        ZKNAuthnType type;
    };
    const Case cases[] = {
        {"code wins", "nonsense", "0x4241", 0, basic},
        {"known name", basicName, nullptr, 0, basic},
        {"unknown name", "nonsense", nullptr, DVZIC0053E, 0},
        {"neither", nullptr, nullptr, 0, 0},
        {"empty name", "", nullptr, DVZIC0053E, 0},
    };
    for (const Case& c : cases) {
        log.clear();
        ZKNSessionDataStrings table;
        table.m_currentPrefix = ZKNSessionCredData::m_instance;
        if (c.name != nullptr) {
            ASSERT_EQ(table.addString(ZKNSessionCredData::m_authTypeName, ZKNStringRef(c.name)), 0u);
        }
        if (c.code != nullptr) {
            ASSERT_EQ(table.addString(ZKNSessionCredData::m_zknAuthTypeName, ZKNStringRef(c.code),
                                      &ZKNSessionCredData::m_zknAuthTypeInstance),
                      0u);
        }
        ZKNSessionCredData data;
        data.m_authType = 0x999;
        EXPECT_EQ(readFrom(table, data), c.status) << c.what;
        EXPECT_EQ(data.m_authType, c.type) << c.what;
        EXPECT_EQ(log.has(DVZIC1151E), c.status != 0) << c.what;
        if (c.status != 0) {
            const std::string logged = log.textOf(DVZIC1151E);
            EXPECT_NE(logged.find(std::string(", ") + c.name + ","), std::string::npos) << logged;
            EXPECT_NE(logged.find("com.bexolin.dv.qx.auth-type"), std::string::npos) << logged;
        }
    }
}

TEST_F(SessionCredData, AnUnknownCodeWritesAnEmptyNameAndTheCodeRestoresIt) {
    ZKNSessionCredData source;
    source.m_credential = copyOf(store->userCreds("alice"));
    source.m_unauthenticated = false;
    source.m_authType = 0x7a7a7a;
    ZKNSessionDataStrings table;
    writeInto(table, source);
    ZKNStringRef name;
    ASSERT_EQ(table.getString(ZKNSessionCredData::m_authTypeName, &name, &ZKNSessionCredData::m_instance), 0u);
    EXPECT_EQ(name.getLen(), 0);
    ZKNSessionCredData copy;
    ASSERT_EQ(readFrom(table, copy), 0u);
    EXPECT_EQ(copy.m_authType, 0x7a7a7au);
}

TEST_F(SessionCredData, ATamperedCredentialIsRefusedAndTheOldOneKept) {
    ZKNSessionCredData source;
    source.m_credential = copyOf(store->userCreds("alice"));
    source.m_unauthenticated = false;
    ZKNSessionDataStrings table;
    writeInto(table, source);
    ZKNStringRef exported;
    ASSERT_EQ(table.getString(ZKNSessionCredData::m_credentialName, &exported, &ZKNSessionCredData::m_instance), 0u);
    std::string changed = text(exported);
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    ZKNSessionDataStrings forged;
    forged.m_currentPrefix = ZKNSessionCredData::m_instance;
    ASSERT_EQ(forged.addString(ZKNSessionCredData::m_credentialName,
                               ZKNStringRef(changed.data(), static_cast<int>(changed.size()))),
              0u);
    ZKNSessionCredData target;
    target.m_credential = copyOf(store->userCreds("bob"));
    target.m_unauthenticated = false;
    EXPECT_NE(readFrom(forged, target), 0u);
    EXPECT_EQ(principalOf(target.m_credential), "bob");
}

TEST_F(SessionCredData, CloneAndImportCopyTheCredential) {
    ZKNSessionCredData source;
    source.m_credential = copyOf(store->userCreds("alice"));
    source.m_unauthenticated = false;
    source.m_lifetimeExpiration = 42;
    source.m_credentialUpdated = true;
    ZKNSessionCredData target;
    target.m_credential = copyOf(store->userCreds("bob"));
    target.m_unauthenticated = false;
    ASSERT_EQ(target.import(&source), 0u);
    EXPECT_EQ(principalOf(target.m_credential), "alice");
    EXPECT_NE(target.m_credential, source.m_credential);
    EXPECT_EQ(target.m_lifetimeExpiration.load(), 42);
    EXPECT_FALSE(target.m_credentialUpdated);
    EXPECT_TRUE(target.hasChanged());
    target.m_credentialUpdated = true;
    target.commitChange();
    EXPECT_FALSE(target.m_credentialUpdated);
    EXPECT_FALSE(target.hasChanged());

    // A copy of a shared unauthenticated credential is the target's own.
    ZKNSessionCredData shared;
    shared.m_credential = store->unauthCreds();
    ZKNSessionCredData holder;
    ASSERT_EQ(shared.clone(&holder), 0u);
    EXPECT_TRUE(holder.m_unauthenticated);
    EXPECT_TRUE(holder.m_owned);
}

}  // namespace
