// The sign-on password programs over a policy store whose registry is of
// type "Stub": the credentials are the vault's own records in a real slapd,
// reached over the registry library's connection to it. pwchange lists
// them with the vault's typed names, pwupdate changes one, and the vault
// reads the change back; a directory the proxy's LDAP settings do not
// enable is refused with the registry's status.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kv/bexa_registry.h"
#include "kv/olq.h"
#include "kv/vyn.h"
#include "kvtest/slapd_dir.h"
#include "signon_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the CGI programs against a directory server instead of a vault file. SetUp writes a store
// that points to the server, a proxy configuration with the bind password, and the user dave with
// one resource and one group credential. The programs reach the directory through the proxy's
// settings, while lookUp() reads the same records through the vault library, so the two paths
// check each other. The server is a member of the fixture, so each test starts with its own
// directory.
const std::string kPeople = "ou=people,dc=corp,dc=test";

class SignonStub : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine without a usable server skips the test, but a server that is there and fails
        // to start is a failure.
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        for (const char* p : {"pwupdate", "pwchange"})
            ASSERT_EQ(access(signon_test::program(p).c_str(), X_OK), 0) << "needs " << p;
        char pattern[] = "/tmp/signon_stub_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        top_ = pattern;
        store_ = top_ + "/policy";
        std::filesystem::create_directories(store_);
        // In this fixture the store is a directory written by hand: an empty user file, and a
        // registry file that names the server.
        std::ofstream(store_ + "/users.conf") << "";
        std::ofstream(store_ + "/registry.conf") << slapd_.stubRegistryConf();
        // A fatal assertion inside writeConfig leaves only that function, so the macro is needed
        // to stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(writeConfig(true));
        // dave's own entry has to exist before his credentials are added, because the vault's
        // entry cn=dave lies below it and a directory does not accept an entry without its parent.
        ASSERT_TRUE(slapd_.add("dn: uid=dave," + kPeople +
                               "\nobjectClass: inetOrgPerson\nuid: dave\ncn: Dave\nsn: Doe\n"))
            << slapd_.error();
        ASSERT_TRUE(credential("r:backend", "dave-at-backend", "Back-end-pw-1", true));
        // The vault entry was added with the first credential; adding the same DN twice would be
        // refused, so this call leaves it out.
        ASSERT_TRUE(credential("g:farm", "dave-at-farm", "Farm-pw-2", false));
    }
    void TearDown() override {
        // Closes the registry that lookUp() opens and leaves open.
        kvreg_adapter_close();
        if (!top_.empty()) std::filesystem::remove_all(top_);
    }

    // The proxy's [ldap] settings and the LDAP server configuration they name.
    void writeConfig(bool enabled) {
        const std::string server = top_ + "/ldap.conf";
        // The stream is a temporary that is closed at the end of the statement, so the file is
        // complete before a program reads it.
        std::ofstream(server) << "[ldap]\nenabled = " << (enabled ? "yes" : "no") << "\nhost = 127.0.0.1\nport = "
                              << slapd_.port() << "\n";
        config_ = top_ + "/vortaned.conf";
        std::string password;
        // Reading with the operator stops at white space, which drops the line break at the end of
        // the password file.
        std::ifstream(slapd_.rootPasswordFile()) >> password;
        std::ofstream(config_) << "[ssl]\nssl-local-domain = Default\n[aznapi-configuration]\ndb-file = policy\n"
                               << "[ldap]\nldap-server-config = " << server << "\nbind-dn = " << slapd_.rootDn()
                               << "\n";
        // The file is written and given its mode before vortaned-secret is run on it. In that
        // shell command $0 is the program, $1 the configuration and $2 the password, which is
        // piped to the program's input rather than named among its arguments.
        chmod(config_.c_str(), 0600);
        // The bind password is a protected value, kept beside the file.
        const daemon_test::RunResult secret = daemon_test::run_program(
            {"/bin/sh", "-c", "printf '%s\\n' \"$2\" | \"$0\" \"$1\" ldap bind-pwd",
             daemon_test::Instance::binary("proxy-server/vortaned-secret"), config_, password},
            {}, top_);
        ASSERT_EQ(secret.status, 0) << secret.err;
    }
    // vaultctl ldif | ldapadd; the user's vault entry only with the first.
    bool credential(const std::string& resource, const std::string& resourceUser, const std::string& password,
                    bool withEntry, const std::string& user = "dave", const std::string& userDn = "uid=dave," + kPeople) {
        const std::string out = top_ + "/cred.ldif";
        // Single quotes keep the shell from touching backslashes, so a DN such as uid=ann\,e\+x
        // arrives unchanged. The quoted values must not contain a single quote, and the resource
        // and its user ID stand unquoted, so they have to be plain words.
        const std::string command = "printf '%s\\n' '" + password + "' | '" +
                                    daemon_test::Instance::binary("platform/vault/vaultctl") + "' --store '" + store_ +
                                    "' ldif '" + user + "' '" + userDn + "' " + resource + " " + resourceUser +
                                    " > '" + out + "'";
        if (std::system(command.c_str()) != 0) return false;
        std::ifstream in(out);
        std::string ldif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // LDIF separates records by an empty line. Cutting behind the first one removes the user's
        // vault entry and keeps the credential's own record.
        if (!withEntry) ldif = ldif.substr(ldif.find("\n\n") + 2);
        return slapd_.add(ldif);
    }
    std::map<std::string, std::string> environment(const std::string& body = "", const std::string& user = "dave") const {
        std::map<std::string, std::string> env{{"REMOTE_USER_UTF8", user}, {"VORTANE_CONFIG_FILE", config_}};
        // An empty body means a plain request for the table, and then no method, type or length is
        // set at all.
        if (!body.empty()) {
            env["REQUEST_METHOD"] = "POST";
            env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
            env["CONTENT_LENGTH"] = std::to_string(body.size());
        }
        return env;
    }
    // The credential of the resource as the vault gives it to a junction:
    // "<user ID> <password>".
    std::string lookUp(const char* resource) {
        // Runs on each look-up, with no close in between, and has to report success each time.
        EXPECT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), 0u);
        void* connection = nullptr;
        void* handle = nullptr;
        EXPECT_EQ(olq_handle_get(5, &connection, &handle), 0u);
        Vyn_binding_t binding = nullptr;
        EXPECT_EQ(Vyn_open_sec_domain(connection, "Default", &binding), VYN_S_OK);
        char* user = nullptr;
        char* password = nullptr;
        // The DN is that of dave's vault entry, so this helper reads dave's credentials and no
        // other user's.
        const int rc = Vyn_getCredential(binding, ("cn=dave,uid=dave," + kPeople).c_str(), resource, &user, &password);
        // Copies both strings before they are freed below. A failure is returned as its code in
        // parentheses, such as "(24)", so a test can expect it like a value.
        const std::string found = rc == VYN_S_OK ? std::string(user) + " " + password : "(" + std::to_string(rc) + ")";
        Vyn_memfree(user);
        Vyn_memfree(password);
        // The binding was opened on the connection that belongs to the handle, so it is closed
        // before the handle is given back.
        Vyn_close(binding);
        olq_handle_release(handle);
        return found;
    }

    kvtest::Slapd slapd_;
    std::string top_, store_, config_;
};

TEST_F(SignonStub, TheTableShowsTheVaultsRecords) {
    const signon_test::CgiRun change = signon_test::runCgi("pwchange", environment(), "", top_);
    EXPECT_EQ(change.status, 0);
    // The typed names here begin with T: and G:, although the credentials were made as r:backend
    // and g:farm. The plain names and user IDs are the same in both notations.
    EXPECT_THAT(change.page, HasSubstr("<tr> <td> Resource <td> <a href=\"#res_selected\" "
                                       "onclick=\"res_update('backend', 'T:backend', 'dave-at-backend')\"> backend </a> "
                                       "<td> dave-at-backend\n"));
    EXPECT_THAT(change.page, HasSubstr("<tr> <td> Resource Group <td> <a href=\"#res_selected\" "
                                       "onclick=\"res_update('farm', 'G:farm', 'dave-at-farm')\"> farm </a>"));
    // Both of dave's passwords contain "pw-", so this one check covers the two of them.
    EXPECT_THAT(change.page, Not(HasSubstr("pw-")));
}

// A user name holding the characters that shape a DN reads the records of
// its own vault entry, the one the vault's tools made for it.
TEST_F(SignonStub, AUserNameThatShapesADnFindsItsOwnEntry) {
    const std::string user = "ann,e+x";
    // In a DN a comma ends a component and a plus sign joins two attributes, so both are escaped
    // here. The uid attribute and the CGI user name hold the plain form ann,e+x.
    const std::string dn = "uid=ann\\,e\\+x," + kPeople;
    ASSERT_TRUE(slapd_.add("dn: " + dn + "\nobjectClass: inetOrgPerson\nuid: " + user + "\ncn: Ann\nsn: E\n"))
        << slapd_.error();
    ASSERT_TRUE(credential("r:backend", "ann-at-backend", "Ann-pw-1", true, user, dn));
    const signon_test::CgiRun change = signon_test::runCgi("pwchange", environment("", user), "", top_);
    EXPECT_EQ(change.status, 0);
    EXPECT_THAT(change.page, HasSubstr("<td> ann-at-backend\n")) << change.page;
    // Both users have a credential for the same resource, so reading the wrong entry would show
    // dave's user ID.
    EXPECT_THAT(change.page, Not(HasSubstr("dave-at-backend")));
}

// The cases run in order on one directory and build on each other: the second sets the farm
// password to Farm-3, and the third changes the user ID and expects Farm-3 still to be there. A
// reordered or removed case changes what the following one has to expect.
TEST_F(SignonStub, AnUpdateReachesTheDirectory) {
    const struct {
        const char* name;
        std::string body;
        std::string says;
        const char* resource;
        std::string after;
    } cases[] = {
        {"user ID and password", "resource=backend&hidden_target_typed_name=T%3Abackend&userid=dave2&password1=N3w-pw-7&password2=N3w-pw-7",
         "QNFWA0635E   Completed successfully.", "backend", "dave2 N3w-pw-7"},
        {"the password alone keeps the user ID", "resource=farm&hidden_target_typed_name=G%3Afarm&password1=Farm-3&password2=Farm-3",
         "QNFWA0635E", "farm", "dave-at-farm Farm-3"},
        {"the user ID alone keeps the password", "resource=farm&hidden_target_typed_name=G%3Afarm&userid=farmer", "QNFWA0635E",
         "farm", "farmer Farm-3"},
        {"a resource without a record", "resource=hr&hidden_target_typed_name=T%3Ahr&userid=x",
         "The user has no credential for this resource or resource group. (348132245).", "hr", "(24)"},
    };
    for (const auto& c : cases) {
        const signon_test::CgiRun update = signon_test::runCgi("pwupdate", environment(c.body), c.body, top_);
        EXPECT_EQ(update.status, 0) << c.name;
        EXPECT_THAT(update.page, HasSubstr(c.says)) << c.name;
        // The record is read back after each update, so success on the page is not taken as proof.
        // For hr the look-up itself fails, which shows that the refused update created no record.
        EXPECT_EQ(lookUp(c.resource), c.after) << c.name;
    }
}

TEST_F(SignonStub, ADirectoryTheSettingsDoNotEnableIsRefused) {
    // Rewrites the configuration with enabled = no, while the server keeps running and still holds
    // the records.
    ASSERT_NO_FATAL_FAILURE(writeConfig(false));
    const std::string body = "resource=backend&hidden_target_typed_name=T%3Abackend&userid=nobody";
    for (const char* program : {"pwchange", "pwupdate"}) {
        // Only pwupdate gets the environment of a form; pwchange is run as a plain request,
        // although both calls pass the body.
        const signon_test::CgiRun run =
            signon_test::runCgi(program, environment(program == std::string("pwupdate") ? body : ""), body, top_);
        EXPECT_EQ(run.status, 0) << program;
        EXPECT_THAT(run.page, HasSubstr("(348132265).")) << program << run.page;
        EXPECT_THAT(run.page, Not(HasSubstr("backend </a>"))) << program;
    }
    // lookUp() opens the store itself and does not use the proxy's settings, so it still reaches
    // the directory and can show that the user ID nobody was not written.
    EXPECT_EQ(lookUp("backend"), "dave-at-backend Back-end-pw-1");
}

}  // namespace
