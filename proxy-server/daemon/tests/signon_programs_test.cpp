// pwupdate and pwchange run directly, with the CGI environment the proxy
// gives them, over a policy store whose vault credentials vaultctl made:
// the outcomes of the form, of the request and of the vault, each reported
// in the page with exit status 0; and two updates at once losing nothing.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kv/kv_vault_key.h"
#include "kv/kv_vault_store.h"
#include "signon_support.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the two CGI programs as child processes and judges them by the page they print and by what
// the vault holds afterwards. Each test gets a new directory with a configuration file, a policy
// store and three credentials. post() builds the environment for a form, runCgi() or startCgi()
// runs the program, and credential() opens the vault directly, so the result does not depend on
// what the page claims. Most checks also look at the credentials that should have stayed as they
// were.
constexpr const char* kOldPay = "Old-Pay-5521";
constexpr const char* kOldApps = "Old-Apps-5522";

class SignonPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"pwupdate", "pwchange"})
            if (access(signon_test::program(p).c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << p;
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/signon_programs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set once the directory exists; TearDown takes an empty top_ as a sign that there is
        // nothing to remove.
        top_ = pattern;
        store_ = top_ + "/etc/policy";
        config_ = top_ + "/etc/vortaned.conf";
        std::filesystem::create_directories(top_ + "/etc");
        // The configuration names the store by the relative name policy, and store_ is the entry
        // of that name beside the configuration file.
        daemon_test::write_file(config_, "[ssl]\nssl-local-domain = Default\n[aznapi-configuration]\ndb-file = policy\n");
        const std::string pw = top_ + "/etc/admin.pw";
        daemon_test::write_file(pw, "Admin-Pass-1\n");
        // The store has to be created before vaultctl can put credentials in it, and the
        // administrator's password is read from a file.
        const daemon_test::RunResult made = daemon_test::run_program(
            {daemon_test::Instance::binary("platform/azn/policyctl/policyctl"), "--store", store_, "create", "--admin",
             "yt_admin", "--password-file", pw},
            {}, top_);
        ASSERT_EQ(made.status, 0) << made.err;
        for (const auto& [user, resource, id, password] :
             std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
                 {"alice", "r:payroll", "al-pay", kOldPay},
                 {"alice", "g:apps", "al-apps", kOldApps},
                 {"bob", "r:payroll", "bobby", "Bob-Pay-9"}}) {
            const daemon_test::RunResult set = signon_test::vaultctl(store_, {"set", user, resource, id}, password);
            ASSERT_EQ(set.status, 0) << set.out;
        }
    }
    void TearDown() override {
        if (!top_.empty()) std::filesystem::remove_all(top_);
    }

    // The environment of a correct request by alice. CONTENT_LENGTH is taken from the body given
    // here, so the same body has to go to the program's input; a case that wants a wrong length
    // overrides it afterwards.
    std::map<std::string, std::string> post(const std::string& body) const {
        return {{"REMOTE_USER_UTF8", "alice"},
                {"REQUEST_METHOD", "POST"},
                {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                {"CONTENT_LENGTH", std::to_string(body.size())},
                {"VORTANE_CONFIG_FILE", config_}};
    }
    // The credential as the vault holds it now: "<user ID> <password>".
    std::string credential(const std::string& user, const std::string& resource) const {
        // The key is loaded first because the vault is read with it. Load errors are recorded as
        // test failures, and a missing record gives "(none)", which differs from all the expected
        // values.
        kvvault::VaultKey key;
        std::string error;
        EXPECT_TRUE(key.load(kvvault::vaultKeyPath(store_), error)) << error;
        kvvault::VaultStore vault;
        unsigned line = 0;
        EXPECT_TRUE(vault.load(kvvault::vaultPath(store_), &key, error, line)) << error;
        const kvvault::ResourceCredential* c = vault.find(user, resource);
        return c != nullptr ? c->resourceUser + " " + c->password : "(none)";
    }

    std::string top_, store_, config_;
};

// One row of the table in UpdateOutcomes. A row that leaves out the last field expects the
// credential to be unchanged, which suits the refusals.
struct UpdateCase {
    const char* name;
    std::string body;
    // Two entries are markers for the loop and do not reach the program as written: the key
    // VAULT_MODE loosens the vault file's mode, and the value NOSSL is replaced by the path of
    // another configuration.
    std::map<std::string, std::string> changes;  // of the environment; "" removes
    std::string expected;                        // in the page
    std::string payroll = std::string("al-pay ") + kOldPay;  // alice's afterwards
};

TEST_F(SignonPrograms, UpdateOutcomes) {
    const std::string good =
        "resource=payroll&hidden_target_typed_name=r%3Apayroll&hidden_target_uid=al-pay&userid=al-pay2&password1="
        "N3w-Pay-77&password2=N3w-Pay-77&update=Update+Credential";
    std::string filler;
    // Adds pad0 to pad19, exactly twenty pairs, so the first real field of the form becomes the
    // twenty-first.
    for (int i = 0; i < 20; ++i) filler += "pad" + std::to_string(i) + "=x&";
    // The rows go from accepted changes to refusals for the form, the request, the configuration
    // and the vault. Where input is not read at all, as with a length of 40000 or none, the
    // program sees no resource and gives the same QNFWA0634E as a form without one. A user ID
    // alone keeps the old password, hence "al-pay3 Old-Pay-5521".
    const std::vector<UpdateCase> cases = {
        {"a good change", good, {}, "<br> QNFWA0635E   Completed successfully.", "al-pay2 N3w-Pay-77"},
        {"user ID only", "resource=payroll&hidden_target_typed_name=r%3Apayroll&userid=al-pay3", {},
         "QNFWA0635E", std::string("al-pay3 ") + kOldPay},
        {"a GET", good, {{"REQUEST_METHOD", "GET"}}, "QNFWA0630E   This script should be referenced with a METHOD of POST. (953090678)."},
        {"different passwords", "resource=payroll&hidden_target_typed_name=r%3Apayroll&password1=a1&password2=b2", {},
         "QNFWA0631E   Passwords don't match. (953090679)."},
        {"only the confirmation", "resource=payroll&hidden_target_typed_name=r%3Apayroll&password2=b2", {},
         "QNFWA0631E"},
        {"neither user ID nor password", "resource=payroll&hidden_target_typed_name=r%3Apayroll", {},
         "QNFWA0633E   Either a user ID or a password must be specified. (953090681)."},
        {"no resource", "userid=x", {}, "QNFWA0634E   Select a resource or resource group. (953090682)."},
        // Without a typed name the resource is one; the vault knows no "T:".
        {"resource typed T: without a typed name", "resource=T%3Apayroll&userid=x", {},
         "The resource name must begin with r: (resource) or g: (resource group). (348132249)."},
        {"resource neither typed nor named", "resource=payroll&userid=x", {},
         "QNFWA0628E   The selected resource or resource group does not exist. (953090676)."},
        {"a resource the user lacks", "resource=hr&hidden_target_typed_name=r%3Ahr&userid=x", {},
         "The user has no credential for this resource or resource group. (348132245)."},
        {"pairs after the twentieth are not read", filler + good, {}, "QNFWA0634E"},
        {"no user", good, {{"REMOTE_USER_UTF8", ""}}, "QNFWA0632E   Unable to retrieve user identity. (953090680)."},
        {"another content type", good, {{"CONTENT_TYPE", "multipart/form-data"}},
         "QNFWA0626E   This script can only be used to decode form results. (953090674)."},
        {"no configuration file", good, {{"VORTANE_CONFIG_FILE", ""}},
         "QNFWA0625E   Either the configuration file is missing or it has errors. (953090673)."},
        {"configuration without stanza ssl", good, {{"VORTANE_CONFIG_FILE", "NOSSL"}}, "QNFWA0625E"},
        {"a length above the bound reads nothing", good, {{"CONTENT_LENGTH", "40000"}}, "QNFWA0634E"},
        {"no length reads nothing", good, {{"CONTENT_LENGTH", ""}}, "QNFWA0634E"},
        {"a vault the library cannot read (code 2)", good, {{"VAULT_MODE", "0644"}},
         "<br> The credential vault could not be read. (348132241).\n"},
    };
    const std::string noSsl = top_ + "/etc/nossl.conf";
    // Has the store's name but no ssl stanza, so that stanza is the one difference from the
    // regular configuration.
    daemon_test::write_file(noSsl, "[aznapi-configuration]\ndb-file = policy\n");
    const std::string vaultFile = kvvault::vaultPath(store_);
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts alice's payroll credential back before each row, because the accepted changes alter
        // it and the default expectation is the original one.
        ASSERT_EQ(signon_test::vaultctl(store_, {"set", "alice", "r:payroll", "al-pay"}, kOldPay).status, 0);
        std::map<std::string, std::string> env = post(c.body);
        bool loosened = false;
        for (const auto& [k, v] : c.changes) {
            if (k == "VAULT_MODE") {
                // Lets group and others read the vault file, a state in which the program is
                // expected to report that it cannot read the vault.
                chmod(vaultFile.c_str(), 0644);
                loosened = true;
            } else if (v.empty()) {
                // An empty value stands for a variable that is absent altogether, not for one that
                // is set to nothing.
                env.erase(k);
            } else {
                env[k] = v == "NOSSL" ? noSsl : v;
            }
        }
        const signon_test::CgiRun run = signon_test::runCgi("pwupdate", env, c.body, top_);
        // The mode is restored before credential() opens the file below and before the next row
        // writes to it.
        if (loosened) chmod(vaultFile.c_str(), 0600);
        EXPECT_EQ(run.status, 0);
        EXPECT_THAT(run.page, HasSubstr(c.expected));
        // The output starts with the CGI header and the empty line that ends it, so nothing may be
        // printed ahead of them even when the request is refused.
        EXPECT_THAT(run.page, testing::StartsWith("Content-type: text/html\n\n<!DOCTYPE"));
        EXPECT_THAT(run.page, HasSubstr("<title> VYN Resource Credential Update Results </title>"));
        EXPECT_THAT(run.page, EndsWith("</body> </html>\n"));
        // Includes the short passwords a1 and b2 from the mismatch rows, so the fixed text of the
        // page must not contain these letter pairs either.
        for (const char* secret : {"N3w-Pay-77", kOldPay, "a1", "b2"}) EXPECT_THAT(run.page, Not(HasSubstr(secret)));
        EXPECT_EQ(credential("alice", "r:payroll"), c.payroll);
        // Nothing else changes.
        EXPECT_EQ(credential("alice", "g:apps"), std::string("al-apps ") + kOldApps);
        // bob has the same resource name as the one being changed, so an update that ignored the
        // user would show here.
        EXPECT_EQ(credential("bob", "r:payroll"), "bobby Bob-Pay-9");
    }
}

TEST_F(SignonPrograms, ChangeOutcomes) {
    // The table needs just the user, the method and the configuration, and the failure rows below
    // each lack one of the things it depends on.
    const std::map<std::string, std::string> env = {{"REMOTE_USER_UTF8", "alice"},
                                                    {"REQUEST_METHOD", "GET"},
                                                    {"VORTANE_CONFIG_FILE", config_}};
    const signon_test::CgiRun table = signon_test::runCgi("pwchange", env, "", top_);
    EXPECT_EQ(table.status, 0);
    EXPECT_THAT(table.page, HasSubstr("<body onload=\"clear_selection()\">"));
    EXPECT_THAT(table.page, HasSubstr("<form method=\"POST\" action=\"/cgi-bin/pwupdate\">"));
    EXPECT_THAT(table.page, HasSubstr("res_update('payroll', 'r:payroll', 'al-pay')"));
    EXPECT_THAT(table.page, HasSubstr("res_update('apps', 'g:apps', 'al-apps')"));
    EXPECT_THAT(table.page, Not(HasSubstr("bobby")));
    for (const char* secret : {kOldPay, kOldApps}) EXPECT_THAT(table.page, Not(HasSubstr(secret)));
    EXPECT_THAT(table.page, EndsWith("</form> </body> </html>\n"));

    // A missing user and an empty one have to give the same message.
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        std::string expected;
    } failures[] = {
        {"no user", {{"VORTANE_CONFIG_FILE", config_}}, "QNFWA0632E"},
        {"an empty user", {{"REMOTE_USER_UTF8", ""}, {"VORTANE_CONFIG_FILE", config_}}, "QNFWA0632E"},
        {"no configuration file", {{"REMOTE_USER_UTF8", "alice"}}, "QNFWA0625E"},
    };
    for (const auto& f : failures) {
        const signon_test::CgiRun run = signon_test::runCgi("pwchange", f.env, "", top_);
        EXPECT_EQ(run.status, 0) << f.name;
        EXPECT_THAT(run.page, HasSubstr(f.expected)) << f.name;
        // A failure page must carry neither the selection script nor the form, so a user cannot
        // post an update from it.
        EXPECT_THAT(run.page, Not(HasSubstr("clear_selection"))) << f.name;
        EXPECT_THAT(run.page, Not(HasSubstr("<form"))) << f.name;
        EXPECT_THAT(run.page, EndsWith("</body> </html>\n")) << f.name;
    }
    // A store the configuration names that is not there.
    const std::string elsewhere = top_ + "/etc/elsewhere.conf";
    // The ssl stanza is present, so the configuration itself is accepted and the failure comes
    // from opening the store.
    daemon_test::write_file(elsewhere, "[ssl]\n[aznapi-configuration]\ndb-file = missing\n");
    std::map<std::string, std::string> noStore = env;
    noStore["VORTANE_CONFIG_FILE"] = elsewhere;
    const signon_test::CgiRun missing = signon_test::runCgi("pwchange", noStore, "", top_);
    EXPECT_THAT(missing.page, HasSubstr("The policy store of the credential vault could not be opened. (348132231)."));
}

// Two updates at once, for two resources of one user: each writes back the
// whole vault, and the writers' lock keeps the other's change in it.
TEST_F(SignonPrograms, TwoUpdatesAtOnceLoseNeitherChange) {
    // Whether the two programs really overlap depends on timing, so the race is tried eight times.
    // The round number is part of each value, so a result left over from an earlier round cannot
    // pass.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // In round 3 the passwords are Pay-3-x and Apps-3-y, and the user IDs are pay3 and apps3.
        const std::string pay = "Pay-" + std::to_string(round) + "-x", apps = "Apps-" + std::to_string(round) + "-y";
        const std::string a = "resource=payroll&hidden_target_typed_name=r%3Apayroll&userid=pay" +
                              std::to_string(round) + "&password1=" + pay + "&password2=" + pay;
        const std::string b = "resource=apps&hidden_target_typed_name=g%3Aapps&userid=apps" + std::to_string(round) +
                              "&password1=" + apps + "&password2=" + apps;
        // Both programs are started before either is waited for; finishing the first one earlier
        // would run them one after the other. The last argument differs between the two runs.
        const signon_test::StartedCgi first = signon_test::startCgi("pwupdate", post(a), a, top_, "a");
        const signon_test::StartedCgi second = signon_test::startCgi("pwupdate", post(b), b, top_, "b");
        EXPECT_THAT(signon_test::finishCgi(first).page, HasSubstr("QNFWA0635E"));
        EXPECT_THAT(signon_test::finishCgi(second).page, HasSubstr("QNFWA0635E"));
        // Without the lock both could read the same old vault, and the later writer would put back
        // the other resource's previous credential. Both checks have to hold in the same round to
        // rule that out.
        EXPECT_EQ(credential("alice", "r:payroll"), "pay" + std::to_string(round) + " " + pay);
        EXPECT_EQ(credential("alice", "g:apps"), "apps" + std::to_string(round) + " " + apps);
    }
    // After sixteen rewrites of the whole vault the other user's record is still intact.
    EXPECT_EQ(credential("bob", "r:payroll"), "bobby Bob-Pay-9");
}

}  // namespace
