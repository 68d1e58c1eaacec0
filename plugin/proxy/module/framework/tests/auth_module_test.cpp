// The authentication base against a real policy store: attempts through the
// framework's "password" mechanism, the sessions and credentials they
// leave, the audit records they write (read back from the sink files) and
// the listeners they inform; credentials built for verified user names.
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_transaction.h"
#include "module_fixture.h"
#include "proxy_rig.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/module/zkn_yt_auth_module.h"
#include "kv/kv_pam.h"

namespace zkntest {
namespace {

constexpr ZKNAuthnType kForms = 0x464D;

struct PasswordKind : ZKNYTAuthModule {
    explicit PasswordKind(const char* mechanism = "password", bool audit = true) : ZKNYTAuthModule(mechanism, audit) {}
    uint32_t shutdown() override { return 0; }
    uint32_t authenticate(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02002u; }
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02002u; }
};

struct Listener : ZKNPreAuthznModule {
    uint32_t shutdown() override { return 0; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef*, ZKNProxyDecision*) override { return 0; }
    std::vector<std::string> heard;
    uint32_t handleAuditEvent(uint32_t status, const char* principal) override {
        heard.push_back(std::to_string(status) + ":" + (principal != nullptr ? principal : "<null>"));
        return 0;
    }
};

/* One audit line: its data fields and top-level numbers. */
struct Record {
    std::string line;
    std::string data(const std::string& key) const {
        std::smatch m;
        const std::regex re("\"" + key + "\":\"([^\"]*)\"");
        return std::regex_search(line, m, re) ? m[1].str() : "<absent>";
    }
    bool has(const std::string& key) const { return data(key) != "<absent>"; }
    long number(const std::string& key) const {
        std::smatch m;
        const std::regex re("\"" + key + "\":(-?[0-9]+)");
        return std::regex_search(line, m, re) ? std::stol(m[1].str()) : -1;
    }
};

class AuthModule : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        auditDir = dir_ + "/audit";
        setenv("KV_AUDIT_DIR", auditDir.c_str(), 1);
        addUser("alice", "Alice-pass-1");
        addUser("bob", "Bob-pass-1");
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
    }
    void TearDown() override {
        refs.clear();
        if (kind != nullptr) kind->shutdownBase();
        module.shutdown();
        unsetenv("KV_AUDIT_DIR");
        ModuleTest::TearDown();
    }
    /* The host, its library "forms" and a kind of it for that mechanism,
     * finalised. */
    void ready(const char* mechanism = "password", bool audits = true) {
        load("[www]\n");
        ASSERT_EQ(initModule(module, "forms"), 0u);
        own.reset(new (static_cast<ZKNAllocator*>(nullptr)) PasswordKind(mechanism, audits));
        kind = own.get();
        ASSERT_EQ(kind->initializeBase(&module), 0u);
        ASSERT_EQ(module.finalize(), 0u);
        ASSERT_EQ(kind->finalizeBase(), 0u);
        ASSERT_EQ(kind->finalize(), 0u);
    }
    /* A request from that client address. */
    ProxyRig& request(const std::string& client = "10.1.2.3") {
        rigs.push_back(std::make_unique<ProxyRig>());
        ProxyRig& rig = *rigs.back();
        rig.plugin.request.clientIP = client;
        rig.plugin.request.http = "POST /login HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: TestBrowser/1\r\n\r\n";
        rig.build();
        return rig;
    }
    uint32_t attempt(ProxyRig& rig, ZKNSessionRef& ref, const char* user, const char* password,
                     const char* principal = nullptr, bool auditFailure = true, unsigned long* major = nullptr) {
        ytauthn_passwd_info_t record{const_cast<char*>(user), const_cast<char*>(password)};
        return kind->doAuthenticate(rig.transaction.get(), &ref, kForms, principal, &record, nullptr, major, nullptr,
                                    auditFailure);
    }
    ZKNSessionRef& newRef() {
        refs.push_back(std::make_unique<ZKNSessionRef>());
        return *refs.back();
    }
    std::vector<Record> records(bool success) {
        std::ifstream in(auditDir + "/zkn.www.authn.forms." + (success ? "successful" : "unsuccessful") + ".log");
        std::vector<Record> out;
        for (std::string line; std::getline(in, line);) out.push_back({line});
        return out;
    }
    static std::string user(ZKNSession* session) {
        const ZKNStringRef* name = session != nullptr ? session->userName() : nullptr;
        return name != nullptr ? text(*name) : "<none>";
    }

    std::string auditDir;
    ZKNModule module;
    std::unique_ptr<PasswordKind> own;
    PasswordKind* kind = nullptr;
    std::vector<std::unique_ptr<ProxyRig>> rigs;
    std::vector<std::unique_ptr<ZKNSessionRef>> refs;
};

TEST_F(AuthModule, ALoginMakesASessionWithTheCredentialAndAuditsItsSuccess) {
    ready();
    Listener listener;
    listener.initializeBase(&module);
    ASSERT_EQ(listener.registerForAuditEvents(), 0u);
    ZKNSessionRef& ref = newRef();
    ASSERT_EQ(attempt(request(), ref, "alice", "Alice-pass-1"), 0u);
    ZKNSession* session = ref.getSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(user(session), "alice");
    EXPECT_FALSE(session->isUnauthCred());
    EXPECT_EQ(session->getAuthType(), kForms);
    EXPECT_EQ(listener.heard, std::vector<std::string>{"0:alice"});

    const std::vector<Record> ok = records(true);
    ASSERT_EQ(ok.size(), 1u);
    const Record& r = ok[0];
    EXPECT_EQ(r.number("legacyaction"), 105) << r.line;
    EXPECT_EQ(r.number("outcome"), 0) << r.line;
    EXPECT_EQ(r.data("dvtrc legacyaction"), std::to_string(kForms));
    EXPECT_EQ(r.data("dvtrc authntype"), zkn_authn_map_authn_type(kForms, false));
    EXPECT_EQ(r.data("dvtrc authnprovider"), "forms");
    EXPECT_EQ(r.data("dvtrc status"), "0");
    EXPECT_EQ(r.data("dvtrc resource"), "3");
    EXPECT_FALSE(r.has("dvtrc reason"));
    EXPECT_FALSE(r.has("dvtrc principal"));
    ZKNStringRef id;
    ASSERT_EQ(session->getAnnotatedSessionID(&id), 0u);
    EXPECT_EQ(r.data("dvtrc sessionid"), text(id));
    EXPECT_FALSE(text(id).empty());
    EXPECT_EQ(r.data("dvtrc userloc"), "10.1.2.3");
    EXPECT_EQ(r.data("dvtrc userloctype"), "IPV4");
    EXPECT_NE(r.line.find("\"principal\":\"alice\""), std::string::npos) << r.line;
    EXPECT_TRUE(records(false).empty());
}

TEST_F(AuthModule, FailedAttemptsAreAuditedWithTheirReasonOnlyWhenAsked) {
    ready();
    ZKNSessionRef& ref = newRef();
    // Not asked to audit failures: nothing is written.
    EXPECT_NE(attempt(request(), ref, "alice", "wrong", "alice", false), 0u);
    EXPECT_TRUE(records(false).empty());
    EXPECT_EQ(ref.getSession(), nullptr);

    // An IPv6 client; no principal given: the record says so.
    unsigned long major = 0;
    const uint32_t status = attempt(request("2001:db8::7"), ref, "alice", "wrong", nullptr, true, &major);
    EXPECT_NE(status, 0u);
    EXPECT_NE(major, 0u);
    std::vector<Record> failed = records(false);
    ASSERT_EQ(failed.size(), 1u);
    Record r = failed[0];
    EXPECT_EQ(r.number("legacyaction"), 101) << r.line;  // no session
    EXPECT_EQ(r.number("outcome"), 1);
    EXPECT_EQ(r.data("dvtrc status"), std::to_string(status));
    EXPECT_EQ(r.data("dvtrc principal"), "Principal name unavailable");
    EXPECT_EQ(r.data("dvtrc prncpl rgy"), "Not Available");
    EXPECT_EQ(r.data("dvtrc sessionid"), "");
    EXPECT_EQ(r.data("dvtrc userloc"), "2001:db8::7");
    EXPECT_EQ(r.data("dvtrc userloctype"), "IPV6");
    EXPECT_NE(r.line.find("\"text\":\"Principal name unavailable\""), std::string::npos) << r.line;
    // A wrong password of a real user is recorded as that, a name nobody
    // has as that, though both answer the same.
    EXPECT_EQ(r.data("dvtrc reason"), "invalidUserPassword") << r.line;
    unsigned long unknownMajor = 0;
    EXPECT_EQ(attempt(request(), ref, "nobody", "wrong", "nobody", true, &unknownMajor), status);
    EXPECT_EQ(unknownMajor, major);
    EXPECT_EQ(records(false).back().data("dvtrc reason"), "invalidUserName") << records(false).back().line;
    EXPECT_TRUE(records(true).empty());

    // The store locks the account after its third failure in a row; a
    // disabled account is refused as locked.
    uint32_t last = 0;
    for (int i = 0; i < 4 && last != 0x35f021beu; ++i) last = attempt(request(), ref, "alice", "wrong", "alice");
    ASSERT_EQ(last, 0x35f021beu);
    r = records(false).back();
    EXPECT_EQ(r.data("dvtrc reason"), "accountLockedOutRetryViolation") << r.line;
    EXPECT_EQ(r.data("dvtrc principal"), "alice");
    ASSERT_EQ(policyctl({"account", "bob", "--disable"}), 0);
    reload();
    EXPECT_EQ(attempt(request(), ref, "bob", "Bob-pass-1", "bob"), 0x35f02188u);
    r = records(false).back();
    EXPECT_EQ(r.data("dvtrc reason"), "accountLockedOutMaxLoginFail") << r.line;
    EXPECT_EQ(r.number("legacyaction"), 101);
    EXPECT_EQ(r.data("dvtrc sessionid"), "");
}

TEST_F(AuthModule, AFailedStepUpKeepsTheSessionsLevelAndAReauthenticationIsAuditedAsSuch) {
    ready();
    ZKNSessionRef& ref = newRef();
    ASSERT_EQ(attempt(request(), ref, "alice", "Alice-pass-1"), 0u);
    ZKNSession* session = ref.getSession();
    const std::string level = kvtest::attribute(session->getCredential(), "AUTHENTICATION_LEVEL");
    ASSERT_NE(level, "<none>");
    const long before = session->getCredential();

    EXPECT_NE(attempt(request(), ref, "alice", "wrong", "alice"), 0u);
    EXPECT_EQ(ref.getSession(), session);
    EXPECT_EQ(session->getCredential(), before);
    EXPECT_EQ(kvtest::attribute(session->getCredential(), "AUTHENTICATION_LEVEL"), level);
    Record r = records(false).back();
    EXPECT_EQ(r.number("legacyaction"), 105) << r.line;  // an authenticated session
    EXPECT_NE(r.line.find("\"principal\":\"alice\""), std::string::npos) << r.line;

    session->setReauthenticating(true);
    ASSERT_EQ(attempt(request(), ref, "alice", "Alice-pass-1"), 0u);
    r = records(true).back();
    EXPECT_EQ(r.number("legacyaction"), 106) << r.line;
    EXPECT_NE(r.line.find("\"principal\":\"alice\""), std::string::npos) << r.line;
    EXPECT_EQ(user(ref.getSession()), "alice");
}

TEST_F(AuthModule, AKindThatDoesNotAuditWritesNothing) {
    ready("password", false);
    ZKNSessionRef& ref = newRef();
    EXPECT_EQ(attempt(request(), ref, "bob", "Bob-pass-1"), 0u);
    EXPECT_NE(attempt(request(), newRef(), "bob", "wrong", "bob"), 0u);
    EXPECT_TRUE(records(true).empty());
    EXPECT_TRUE(records(false).empty());
}

TEST_F(AuthModule, TheUnauthenticatedMechanismMarksItsCredentials) {
    ready("unauthenticated", false);
    PasswordKind& anonymous = *kind;
    ZKNSessionRef& ref = newRef();
    ytauthn_authn_info_t info{};
    ASSERT_EQ(anonymous.doAuthenticate(request().transaction.get(), &ref, 0x554E, nullptr, nullptr, &info, nullptr,
                                       nullptr, false),
              0u);
    ASSERT_NE(ref.getSession(), nullptr);
    EXPECT_TRUE(ref.getSession()->isUnauthCred());
    // The client's address reached the mechanism, and the record given
    // back does not point at the call's own texts.
    EXPECT_EQ(kvtest::attribute(ref.getSession()->getCredential(), azn_cred_network_address_str), "10.1.2.3");
    EXPECT_EQ(info.ip_text, nullptr);
    EXPECT_EQ(info.qop, nullptr);
}

TEST_F(AuthModule, ACredentialIsBuiltForAVerifiedNameIntoANewOrTheHeldSession) {
    ready();
    ZKNSessionRef& ref = newRef();
    ZKNStringRef bob("bob");
    long credential = 0;
    unsigned long api = 1;
    ASSERT_EQ(kind->buildCredential(request("10.9.8.7").transaction.get(), &bob, &ref, 0x4C54, true, false,
                                    &credential, &api),
              0u);
    EXPECT_EQ(api, 0u);
    ZKNSession* session = ref.getSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getCredential(), credential);
    EXPECT_EQ(user(session), "bob");
    EXPECT_EQ(session->getAuthType(), 0x4C54u);

    // The held session takes the next one.
    ZKNStringRef alice("alice");
    ASSERT_EQ(kind->buildCredential(request().transaction.get(), &alice, &ref, kForms, true, false, &credential, &api),
              0u);
    EXPECT_EQ(ref.getSession(), session);
    EXPECT_EQ(user(session), "alice");

    // A distinguished name finds its user by the registry identity.
    ZKNSessionRef& byDn = newRef();
    ZKNStringRef dn("cn=bob");
    ASSERT_EQ(kind->buildCredential(request().transaction.get(), &dn, &byDn, 0x4C54, true, false, &credential, &api),
              0u);
    ASSERT_NE(byDn.getSession(), nullptr);
    EXPECT_EQ(user(byDn.getSession()), "bob");

    // A name the registry does not know.
    ZKNSessionRef& other = newRef();
    ZKNStringRef nobody("nobody-here");
    EXPECT_EQ(kind->buildCredential(request().transaction.get(), &nobody, &other, kForms, true, false, &credential,
                                    &api),
              0x35f02013u);
    EXPECT_NE(api, 0u);
    EXPECT_EQ(other.getSession(), nullptr);
    if (credential != 0) {
        azn_creds_h_t handle = static_cast<azn_creds_h_t>(credential);
        azn_creds_delete(&handle);
    }
}

}  // namespace
}  // namespace zkntest

namespace zkntest {
namespace {

/* A module's own kind of session data. */
struct Visits : ZKNSessionData {
    Visits(const ZKNStringRef& type, const ZKNStringRef& instance) : ZKNSessionData(type, instance) {}
    long count = 0;
    struct Creator : ZKNSessionDataCreator {
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance) : ZKNSessionDataCreator(type, instance) {}
        ZKNSessionData* createData() const override {
            return new (static_cast<ZKNAllocator*>(nullptr)) Visits(getTypeName(), getInstanceName());
        }
    };
};

struct EventKind : Listener {
    std::vector<int> events;
    uint32_t handleEvent(int event, ZKNSession*, ZKNProxyTransaction*) override {
        events.push_back(event);
        return 0;
    }
};

TEST_F(AuthModule, SessionDataTypesGetAKeyPerInstanceAndTheirCreatorMakesObjects) {
    ready();
    ZKNModule second;
    ASSERT_EQ(initModule(second, "forms-two"), 0u);
    ZKNModuleSessionDataType<Visits::Creator> first, other, again;
    ASSERT_EQ(first.registerFor(module, "visits"), 0u);
    ASSERT_EQ(other.registerFor(second, "visits"), 0u);
    EXPECT_EQ(first.registerFor(module, "visits"), 0x35f0200fu);
    EXPECT_GE(first.key(), 3);  // after the built-in data
    EXPECT_NE(first.key(), other.key());
    EXPECT_EQ(text(first.creator()->getInstanceName()), "forms");

    // The kind makes objects of the type through its library.
    ZKNSessionData* made = nullptr;
    int key = -1;
    ASSERT_EQ(kind->createSessionData(ZKNStringRef("visits"), ZKNStringRef("forms"), &made, &key), 0u);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(key, first.key());
    made->deleteMe();

    // A session keeps one under the key.
    ZKNSessionRef& ref = newRef();
    ASSERT_EQ(attempt(request(), ref, "alice", "Alice-pass-1"), 0u);
    auto* visits = static_cast<Visits*>(first.creator()->createData());
    visits->count = 7;
    ASSERT_EQ(ref.getSession()->setSessionData(first.key(), visits, true), 0u);
    EXPECT_EQ(static_cast<Visits*>(ref.getSession()->getSessionData(first.key()))->count, 7);
    ref.destroySession();
    refs.clear();
    other.release();
    EXPECT_EQ(other.key(), -1);
    EXPECT_EQ(other.creator(), nullptr);
}

TEST_F(AuthModule, ASessionTellsTheKindsRegisteredWithItAndEndsInItsLibrarysSink) {
    ready();
    EventKind listener;
    listener.initializeBase(&module);
    ZKNSession* session = listener.createSession();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->lock(true), 0u);
    ZKNSessionRef& ref = newRef();
    ref.setSession(session);
    ASSERT_EQ(session->registerForEvents(&listener), 0u);
    session->terminate(true);
    EXPECT_EQ(listener.events, std::vector<int>{ZKNSession::eventTerminated});
    ref.destroySession();
    // The end-of-session record went to the sink of the library that made it.
    std::ifstream in(auditDir + "/zkn.www.forms.successful.log");
    std::string line;
    ASSERT_TRUE(static_cast<bool>(std::getline(in, line)));
    EXPECT_NE(line.find("session end"), std::string::npos) << line;
}

TEST_F(AuthModule, TheAuthenticationServiceAnswersWithTheStatusesTheKindsTest) {
    ready();
    // What a kind's status map makes of the service's answers.
    struct Case {
        unsigned long major, minor;
        uint32_t mapped;
    } const cases[] = {
        {0, 0, 0},
        {0x132120C8, 0, 0x35f02183u},   // failed login
        {0x132120CA, 0, 0x35f02183u},   // invalid user name
        {0x132120dc, 0, 0x35f02385u},   // a continuation is needed
        {0x13212132, 0, 0x35f021beu},   // locked after failed logins
        {1, 0x132120ca, 0x35f02183u},   // an invalid user name as minor
        {0x132120D1, 0, 0x35f02002u},   // the next token
    };
    for (const Case& c : cases)
        EXPECT_EQ(kind->statusMap().mapStatus(c.major, c.minor), c.mapped) << std::hex << c.major << " " << c.minor;

    // Raw answers of the service for the cases the kinds meet.
    unsigned long major = 0, minor = 0;
    ZKNSessionRef& ref = newRef();
    EXPECT_EQ(attempt(request(), ref, "alice", "wrong", "alice", false, &major), 0x35f02183u);
    EXPECT_TRUE(major == 0x132120C8 || major == 0x132120C9 || major == 0x132120CA) << std::hex << major;
    EXPECT_EQ(attempt(request(), ref, "nobody-here", "x", "nobody-here", false, &major), 0x35f02183u);
    ytpam_mech_t* mechanism = nullptr;
    unsigned long selected = 0;
    ytpam_mech_select("token-card", &mechanism, &selected);
    EXPECT_EQ(selected, 0x13212076ul);
    (void)minor;
}

}  // namespace
}  // namespace zkntest
