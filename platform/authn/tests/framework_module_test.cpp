// Mechanisms served by modules: the identity a module leaves becomes a
// credential, its statuses reach the caller, "cred-ext-attr" adds to it.
#include "authn_test_support.h"
#include "authntest_module.h"
#include "ias_msgs.h"

namespace {

using kvtest::attribute;

// Drives logins through a test module that does what the request tells it. run() passes an
// authntest_request as the mechanism's data; the module returns the result, status and identity
// set there and writes back how often and under which names it was called. A test first ties
// mechanisms to the module with initTable(), then compares the status and credential that the
// framework made of the answer.
class ModuleLogin : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("carol", "carol-pw-1", {"--dn", "cn=carol,o=example"});
        // Maps a certificate subject to carol that differs from her distinguished name, so the two
        // ways of finding her can be told apart.
        ASSERT_EQ(policyctl({"account", "carol", "--cert-subject", "CN=Carol C,O=Example CA", "--attribute",
                             "dept=web"}),
                  0);
        // Started after the edits, so the store is complete from the beginning. Later edits need
        // reload().
        start();
    }

    unsigned long run(const char* mechanism, authntest_request& request, azn_creds_h_t& creds) {
        ytauthn_authn_info_t info{};
        info.mech_info = &request;
        info.qop = "integrity";
        unsigned long status = 1;
        // Reset here so that a handle left from an earlier run cannot be taken for this one's
        // result.
        creds = 0;
        ytauthn_authenticate3(mechanism, &info, &creds, nullptr, &status, nullptr);
        return status;
    }
};

TEST_F(ModuleLogin, IdentitiesBecomeCredentials) {
    const std::string module = authntest::modulePath("authntest_module");
    // A level is the position in the list, counted from 0, so ssl has level 2. http-request is not
    // in the list and gives its credentials no level. The entry "cert-ssl" also serves calls that
    // name the mechanism "ssl".
    ASSERT_EQ(kvtest::initTable({{"http-request", module}, {"cert-ssl", module}},
                                   {{"level", "unauthenticated"}, {"level", "password"}, {"level", "ssl"}}),
              0u);
    // Type 2 is matched as an exact user name. Type 1 may be a distinguished name, a mapped
    // subject or a user name, and the first two match whatever the case: "cn=carol c,o=example ca"
    // finds the subject stored with capitals. A level given by the identity wins over the list, so
    // "7" replaces the 2 that ssl would get.
    const struct {
        const char* what;
        const char* mechanism;
        unsigned type;
        const char* name;
        const char* level;  // an AUTHENTICATION_LEVEL of the identity
        unsigned long status;
        const char* user;
        const char* expectedLevel;
    } cases[] = {
        {"a user name", "http-request", 2, "carol", nullptr, 0, "carol", "<none>"},
        {"a distinguished name", "ssl", 1, "CN=Carol,O=Example", nullptr, 0, "carol", "2"},
        {"a mapped certificate subject", "cert-ssl", 1, "cn=carol c,o=example ca", nullptr, 0, "carol", "2"},
        {"a plain user name of type 1", "ssl", 1, "carol", "7", 0, "carol", "7"},
        {"an unknown user", "http-request", 2, "nobody", nullptr, QNFIA0210E, nullptr, nullptr},
        {"an unknown subject", "ssl", 1, "cn=nobody,o=example", nullptr, QNFIA0210E, nullptr, nullptr},
        {"no name", "ssl", 1, nullptr, nullptr, QNFIA0210E, nullptr, nullptr},
        {"an unknown kind", "ssl", 3, "carol", nullptr, QNFIA0210E, nullptr, nullptr},
        {"a user name must match exactly", "http-request", 2, "CAROL", nullptr, QNFIA0210E, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        authntest_request request{};
        request.identity = 1;
        request.type = c.type;
        request.name = c.name;
        request.attr_names[0] = "tagvalue_office";
        request.attr_values[0] = "north";
        // Without a level the second slot stays null from the initialization, and the framework
        // has to find the level itself.
        if (c.level != nullptr) {
            request.attr_names[1] = "AUTHENTICATION_LEVEL";
            request.attr_values[1] = c.level;
        }
        azn_creds_h_t creds = 0;
        EXPECT_EQ(run(c.mechanism, request, creds), c.status) << c.what;
        EXPECT_EQ(creds != 0, c.user != nullptr) << c.what;
        // One call in the refused rows too: the module was asked and answered, and the refusal
        // came from looking up its identity.
        EXPECT_EQ(request.calls, 1) << c.what;
        // The refused rows have null for user and level, so the comparisons below must not see
        // them.
        if (creds == 0) continue;
        EXPECT_EQ(attribute(creds, azn_cred_principal_name), c.user) << c.what;
        // Among these mechanisms only "cert-ssl" begins with "c", and its credentials carry the
        // method "ssl".
        EXPECT_EQ(attribute(creds, azn_cred_auth_method), c.mechanism[0] == 'c' ? "ssl" : c.mechanism) << c.what;
        EXPECT_EQ(attribute(creds, "AUTHENTICATION_LEVEL"), c.expectedLevel) << c.what;
        EXPECT_EQ(attribute(creds, "tagvalue_office"), "north") << c.what;
        EXPECT_EQ(attribute(creds, azn_cred_qop_info), "integrity") << c.what;
        azn_creds_delete(&creds);
    }
}

TEST_F(ModuleLogin, StatusesAndAccountStatesReachTheCaller) {
    ASSERT_EQ(kvtest::initTable({{"ext-auth-interface", authntest::modulePath("authntest_module")}}), 0u);
    // The result is what the module returns; the status counts only if publish is set. A failure
    // never turns into a success: result 7 with a published 0 gives QNFIA0200E, and result 3 with
    // nothing published gives QNFIA0101E. Success without an identity fails as an unknown user
    // does, with QNFIA0210E. A credential comes along with a failure in one case, the expired
    // password with an identity.
    const struct {
        const char* what;
        int result;
        int publish;
        unsigned long status;
        int identity;
        unsigned long expected;
        bool credential;
    } cases[] = {
        {"success", 0, 1, 0, 1, 0, true},
        {"a published failure", 3, 1, QNFIA0203E, 1, QNFIA0203E, false},
        {"an expired password keeps the credential", 27, 1, QNFIA0204E, 1, QNFIA0204E, true},
        {"an expired password without identity", 27, 1, QNFIA0204E, 0, QNFIA0204E, false},
        {"a key-loading call wants more", 31, 1, QNFIA0201E, 0, QNFIA0220E, false},
        {"a foreign mechanism, nothing published", 9, 0, 0, 0, QNFIA0201E, false},
        {"a failure without a status", 3, 0, 0, 0, QNFIA0101E, false},
        {"a failure that published success", 7, 1, 0, 1, QNFIA0200E, false},
        {"success without identity", 0, 1, 0, 0, QNFIA0210E, false},
    };
    for (const auto& c : cases) {
        authntest_request request{};
        request.result = c.result;
        request.publish = c.publish;
        request.status = c.status;
        request.identity = c.identity;
        // Type and name are filled in for all rows; the identity flag decides whether the module
        // hands them over.
        request.type = 2;
        request.name = "carol";
        azn_creds_h_t creds = 0;
        EXPECT_EQ(run("ext-auth-interface", request, creds), c.expected) << c.what;
        EXPECT_EQ(creds != 0, c.credential) << c.what;
        if (creds != 0) azn_creds_delete(&creds);
    }

    // The account's states hold for identities proved by a module too.
    ASSERT_EQ(policyctl({"account", "carol", "--disable"}), 0);
    // The running service sees the disabled account only after this.
    reload();
    authntest_request request{};
    request.identity = 1;
    request.type = 1;
    request.name = "cn=carol,o=example";
    azn_creds_h_t creds = 0;
    EXPECT_EQ(run("ext-auth-interface", request, creds), QNFIA0208E);
    EXPECT_EQ(creds, 0u);
    // The table loaded above has no entry for this mechanism, so the call fails before any module
    // is asked.
    EXPECT_EQ(run("token-card", request, creds), QNFIA0118E) << "not configured";
}

TEST_F(ModuleLogin, CredExtAttrRunsAfterASuccessWithTheMechanismAsMethod) {
    const std::string module = authntest::modulePath("authntest_module");
    ASSERT_EQ(kvtest::initTable({{"http-request", module}, {"cred-ext-attr", module}}), 0u);
    // Both calls read the same request: the second (cred-ext-attr) adds the
    // same attributes again, so each has two values afterwards.
    authntest_request request{};
    request.identity = 1;
    request.type = 2;
    request.name = "carol";
    request.attr_names[0] = "tagvalue_extra";
    request.attr_values[0] = "x";
    azn_creds_h_t creds = 0;
    ASSERT_EQ(run("http-request", request, creds), 0u);
    // One for the login and one for cred-ext-attr, both counted in the same request.
    EXPECT_EQ(request.calls, 2);
    // The seen fields hold what the last call got: its own name as the mechanism, and the login's
    // mechanism as the method.
    EXPECT_STREQ(request.seen_mechanism, "cred-ext-attr");
    EXPECT_STREQ(request.seen_method, "http-request");
    azn_attrlist_h_t list = 0;
    ASSERT_EQ(azn_creds_get_attrlist_for_subject(creds, 0, &list), 0u);
    unsigned count = 0;
    azn_attrlist_name_get_num(list, "tagvalue_extra", &count);
    EXPECT_EQ(count, 2u);
    // The list is a handle of its own and is deleted apart from the credential it was read from.
    azn_attrlist_delete(&list);
    azn_creds_delete(&creds);

    // A failing extension fails the login.
    request = authntest_request{};
    request.identity = 1;
    request.type = 2;
    request.name = "carol";
    request.result = 3;
    request.publish = 1;
    request.status = QNFIA0203E;
    EXPECT_EQ(run("http-request", request, creds), QNFIA0203E);
    EXPECT_EQ(request.calls, 1) << "the first call failed already";
}

}  // namespace
