// The policy store in a replicated directory: two slapd providers that
// replicate each other (127.0.0.2 and 127.0.0.3, TLS with the test CA),
// policyctl editing one, the runtime deciding on what the other holds and
// following its changes, outages, refused entries and the move of a stanza
// store into the directory and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ldap.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <fstream>
#include <functional>
#include <thread>

#include "azn_test_support.h"
#include "kvtest/free_port.h"
#include "kvtest/slapd_dir.h"
#include "kvtest/slapd_providers.h"
#include "policy_source.h"

namespace {

using azntest::CtlRun;
using azntest::TempDir;

constexpr const char* kBase = "dc=corp,dc=test";
constexpr const char* kSuffix = "ou=policy,dc=corp,dc=test";

// Everything the runtime writes to standard error while the capture lives.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() const {
        std::fflush(stderr);
        return azntest::readFile(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool eventually(const std::function<bool()>& check, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return check();
}

class PolicyDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        providers_ = std::make_unique<kvtest::SlapdProviders>(kSuffix);
        if (providers_->unavailable()) GTEST_SKIP() << providers_->error();
        ASSERT_TRUE(providers_->ok()) << providers_->error();
        dir_.write("admin.pw", "Adm1n-pass\n");
        // The servers bind as the directory's manager; a site gives them
        // an account of their own with read access.
        dir_.write("bind.pw", providers_->rootPassword() + "\n");
        ::chmod(dir_.file("bind.pw").c_str(), 0600);
        CtlRun run = ctl(0, {"create", "--admin", "sec_warden", "--password-file", dir_.file("admin.pw")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"user", "add", "alice", "--password-file", dir_.file("admin.pw")},
                 {"acl", "create", "web"},
                 {"acl", "set", "web", "any-other", "T"},
                 {"acl", "attach", "/Vortane/web1", "web"}}) {
            run = ctl(0, args);
            ASSERT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
        }
        ASSERT_TRUE(replicated());
    }

    // Both providers hold the same generation of the store.
    bool replicated() {
        const std::string dn = std::string("kvName=generation,") + kSuffix;
        return eventually(
            [&] {
                const std::string a = providers_->a().search(dn, "(objectClass=*)", {"kvGeneration"});
                return a.find("kvGeneration") != std::string::npos &&
                       a == providers_->b().search(dn, "(objectClass=*)", {"kvGeneration"});
            },
            20.0);
    }
    void TearDown() override { azn_shutdown(); }

    std::vector<std::string> directoryOptions() const {
        return {"--bind-dn", std::string("cn=admin,") + kBase, "--bind-pwd-file", dir_.file("bind.pw"), "--ca-file",
                kvtest::SlapdPki::get().caFile()};
    }
    // policyctl on provider 0 (A) or 1 (B).
    CtlRun ctl(int which, const std::vector<std::string>& args) const {
        std::vector<std::string> all{"--store", providers_->url(which)};
        for (const auto& o : directoryOptions()) all.push_back(o);
        all.insert(all.end(), args.begin(), args.end());
        return azntest::policyctl(all, dir_.path());
    }

    // An authorization configuration of a server reading the directory
    // through the URLs in order.
    std::string serverConfig(const std::vector<std::string>& uris, const std::string& extra = "") const {
        std::string list;
        for (const auto& u : uris) list += (list.empty() ? "" : " ") + u;
        const std::string path = dir_.file("azn.conf");
        dir_.write("azn.conf", "[aznapi-configuration]\npolicy-store = directory\n\n[policy-directory]\nuri = " + list +
                                   "\nsuffix = " + kSuffix + "\nbind-dn = cn=admin," + kBase +
                                   "\nbind-pwd-file = bind.pw\nca-file = " + kvtest::SlapdPki::get().caFile() +
                                   "\nsnapshot-file = policy.snapshot\ntimeout = 30\n" + extra);
        return path;
    }

    static int decide(const std::string& user, const std::string& object, const std::string& operation) {
        azn_creds_h_t creds = azntest::credentialFor(user);
        int permission = -1;
        const azn_status_t st = azn_decision_access_allowed(creds, object.c_str(), operation.c_str(), &permission);
        azn_creds_delete(&creds);
        return st != 0 ? -1 : permission;
    }
    static bool permitted(const std::string& user, const std::string& object, const std::string& operation) {
        return decide(user, object, operation) == AZN_C_PERMITTED;
    }

    TempDir dir_;
    std::unique_ptr<kvtest::SlapdProviders> providers_;
};

TEST_F(PolicyDirectory, AnEditOnOneProviderReachesAServerReadingTheOtherWithoutPolling) {
    StderrCapture log(dir_.file("runtime.err"));
    std::string detail;
    // No cache-refresh-interval: only the directory's own notice can move it.
    ASSERT_EQ(azntest::startRuntime(serverConfig({providers_->uri(1)}), {}, &detail), 0u) << detail << log.text();
    EXPECT_FALSE(permitted("alice", "/Vortane/web1/page", "r"));

    CtlRun run = ctl(0, {"acl", "set", "web", "user", "alice", "Tr"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(eventually([] { return permitted("alice", "/Vortane/web1/page", "r"); }, 2.0)) << log.text();
    // Both providers hold it: policyctl on B reads what was written on A.
    EXPECT_NE(ctl(1, {"acl", "show", "web"}).out.find("alice"), std::string::npos);

    // A removal travels the same way.
    run = ctl(0, {"user", "remove", "alice"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(eventually([] { return decide("alice", "/Vortane/web1/page", "r") != AZN_C_PERMITTED; }, 2.0));
    // The kept snapshot is for its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file("policy.snapshot").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PolicyDirectory, AServerRidesOutAnOutageOnItsSnapshotAndFollowsTheNextProvider) {
    StderrCapture log(dir_.file("runtime.err"));
    std::string detail;
    const unsigned long loaded = azn_policy_generation();
    ASSERT_EQ(azntest::startRuntime(serverConfig({providers_->uri(1), providers_->uri(0)}), {}, &detail), 0u)
        << detail;
    // The server follows B once its search has refreshed (and reloaded).
    ASSERT_TRUE(eventually([&] { return azn_policy_generation() > loaded + 1; }, 10.0));
    providers_->b().stop();
    // Still deciding on what it read.
    EXPECT_TRUE(permitted("sec_warden", "/Vortane/web1", "T"));
    EXPECT_FALSE(permitted("alice", "/Vortane/web1/page", "r"));
    // Changes made on A meanwhile reach it through A.
    ASSERT_EQ(ctl(0, {"acl", "set", "web", "user", "alice", "Tr"}).exitCode, 0);
    EXPECT_TRUE(eventually([] { return permitted("alice", "/Vortane/web1/page", "r"); }, 15.0)) << log.text();
    ASSERT_TRUE(eventually([&] { return log.text().find("answers again") != std::string::npos; }, 15.0))
        << log.text();
    EXPECT_EQ(count(log.text(), "the policy directory cannot be reached"), 1u) << log.text();
    ASSERT_TRUE(providers_->b().restart());
}

TEST_F(PolicyDirectory, AServerStartsFromItsKeptSnapshotWhileEveryProviderIsAway) {
    {
        std::string detail;
        ASSERT_EQ(azntest::startRuntime(serverConfig({providers_->uri(0)}), {}, &detail), 0u) << detail;
        azn_shutdown();
    }
    providers_->a().stop();
    providers_->b().stop();
    StderrCapture log(dir_.file("runtime.err"));
    std::string detail;
    ASSERT_EQ(azntest::startRuntime(serverConfig({providers_->uri(0), providers_->uri(1)}), {}, &detail), 0u)
        << detail << log.text();
    EXPECT_NE(log.text().find("stale: taken at"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("seconds ago"), std::string::npos) << log.text();
    EXPECT_TRUE(permitted("sec_warden", "/Vortane/web1", "T"));
    azn_shutdown();
    // Without a kept snapshot there is nothing to decide on: start-up fails.
    ::unlink(dir_.file("policy.snapshot").c_str());
    EXPECT_NE(azntest::startRuntime(serverConfig({providers_->uri(0)}), {}, &detail), 0u);
    EXPECT_NE(detail.find("cannot read the policy store"), std::string::npos) << detail;
    ASSERT_TRUE(providers_->a().restart());
    ASSERT_TRUE(providers_->b().restart());
}

TEST_F(PolicyDirectory, StartUpFailsClearlyOnABadBindATrustNobodyGaveOrAnotherHostsName) {
    kvtest::SlapdOptions rogueOptions;
    rogueOptions.address = "127.0.0.1";
    rogueOptions.rogueCertificate = true;
    kvtest::Slapd rogue(rogueOptions);
    ASSERT_TRUE(rogue.ok()) << rogue.error();
    // The provider's certificate names 127.0.0.1 to .3: on .4 it names
    // another host.
    kvtest::SlapdOptions elsewhereOptions;
    elsewhereOptions.address = "127.0.0.4";
    kvtest::Slapd elsewhere(elsewhereOptions);
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
    dir_.write("wrong.pw", "not-the-password\n");
    ::chmod(dir_.file("wrong.pw").c_str(), 0600);
    const struct {
        const char* what;
        std::string uri;
        std::string extra;
        const char* expected;
    } cases[] = {
        {"bad bind password", providers_->uri(0), "bind-pwd-file = wrong.pw\n", "Invalid credentials"},
        {"untrusted CA", rogue.tlsUri(), "", "Can't contact LDAP server"},
        {"wrong host name", elsewhere.tlsUri(), "", "Can't contact LDAP server"},
    };
    for (const auto& c : cases) {
        std::string config = serverConfig({c.uri});
        if (!c.extra.empty()) {
            std::string text = azntest::readFile(config);
            text.replace(text.find("bind-pwd-file = bind.pw\n"), 24, c.extra);
            dir_.write("azn.conf", text);
        }
        ::unlink(dir_.file("policy.snapshot").c_str());
        std::string detail;
        EXPECT_NE(azntest::startRuntime(config, {}, &detail), 0u) << c.what;
        EXPECT_NE(detail.find("cannot read the policy store"), std::string::npos) << c.what << ": " << detail;
        // libldap names a refused TLS handshake as a server it cannot reach.
        const bool named = detail.find(c.expected) != std::string::npos ||
                           (std::string(c.expected) == "Can't contact LDAP server" &&
                            detail.find("Connect error") != std::string::npos);
        EXPECT_TRUE(named) << c.what << ": " << detail;
        EXPECT_NE(detail.find(c.uri), std::string::npos) << c.what << ": " << detail;
        azn_shutdown();
    }
}

TEST_F(PolicyDirectory, AnEntryThatDoesNotParseIsRefusedByItsDnAndWhatItGovernsFailsClosed) {
    ASSERT_EQ(ctl(0, {"acl", "create", "open"}).exitCode, 0);
    ASSERT_EQ(ctl(0, {"acl", "set", "open", "any-other", "Tr"}).exitCode, 0);
    ASSERT_EQ(ctl(0, {"acl", "attach", "/Vortane/web2", "open"}).exitCode, 0);
    ASSERT_EQ(ctl(0, {"acl", "attach", "/Vortane/web3", "open"}).exitCode, 0);
    // Written by hand: an entry naming an action group nobody defined, and
    // an object attached to an ACL that is not there.
    const std::string acls = std::string("ou=acls,") + kSuffix;
    ASSERT_TRUE(providers_->a().add("dn: kvName=broken," + acls +
                                    "\nobjectClass: kvAcl\nkvName: broken\nkvAclEntry: any-other T[Nobody]r\n"))
        << providers_->a().error();
    ASSERT_TRUE(providers_->a().modify("dn: kvObjectName=/Vortane/web2,ou=objects," + std::string(kSuffix) +
                                       "\nchangetype: modify\nreplace: kvAclName\nkvAclName: broken\n\n"
                                       "dn: kvObjectName=/Vortane/web3,ou=objects," + kSuffix +
                                       "\nchangetype: modify\nreplace: kvAclName\nkvAclName: missing\n"))
        << providers_->a().error();
    StderrCapture log(dir_.file("runtime.err"));
    std::string detail;
    ASSERT_EQ(azntest::startRuntime(serverConfig({providers_->uri(0)}), {}, &detail), 0u) << detail;
    const std::string text = log.text();
    EXPECT_NE(text.find("kvName=broken," + acls + " refused: unknown action group 'Nobody'"), std::string::npos)
        << text;
    EXPECT_NE(text.find("kvObjectName=/Vortane/web3,ou=objects," + std::string(kSuffix) + " refused: unknown ACL"),
              std::string::npos)
        << text;
    // The rest loaded; what the refused entries govern is refused, even
    // where a looser ACL above would have allowed it.
    EXPECT_TRUE(permitted("alice", "/Vortane/web1", "T"));
    EXPECT_FALSE(permitted("alice", "/Vortane/web2/page", "r"));
    EXPECT_FALSE(permitted("alice", "/Vortane/web3/page", "r"));
    EXPECT_FALSE(permitted("sec_warden", "/Vortane/web3", "T"));

    // An edit never writes an entry it could not read: asking to change or
    // remove one, or to detach what a refused object names, fails, naming
    // it, and nothing is written; edits of other objects go on.
    const std::string broken = "kvName=broken," + acls;
    const std::string web3 = "kvObjectName=/Vortane/web3,ou=objects," + std::string(kSuffix);
    const std::string heldAcl = providers_->a().search(broken, "(objectClass=*)");
    const std::string heldObject = providers_->a().search(web3, "(objectClass=*)");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refusedEdits[] = {
        {{"acl", "set", "broken", "any-other", "Tr"}, broken},
        {{"acl", "set", "broken", "user", "alice", "T"}, broken},
        {{"acl", "delete", "broken", "--force"}, broken},
        {{"acl", "unset", "broken", "any-other"}, "the ACL 'broken'"},
        {{"acl", "detach", "/Vortane/web3"}, web3},
        {{"pop", "detach", "/Vortane/web3"}, web3},
        {{"acl", "attach", "/Vortane/web3", "open"}, web3},
    };
    for (const auto& c : refusedEdits) {
        const CtlRun run = ctl(0, c.args);
        const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[2];
        EXPECT_EQ(run.exitCode, 2) << what << ": " << run.out << run.err;
        EXPECT_NE(run.err.find(c.message + " was refused when the store was read"), std::string::npos)
            << what << ": " << run.err;
    }
    EXPECT_EQ(providers_->a().search(broken, "(objectClass=*)"), heldAcl);
    EXPECT_EQ(providers_->a().search(web3, "(objectClass=*)"), heldObject);
    EXPECT_EQ(ctl(0, {"acl", "set", "open", "any-other", "T"}).exitCode, 0);
}

// As for the stanza files: a value holding a control character is
// refused by every edit that writes a text, and nothing reaches the
// directory (its generation does not move).
TEST_F(PolicyDirectory, ControlCharactersInAValueAreRefusedAndNothingIsWritten) {
    const std::string before = providers_->a().search(kSuffix, "(objectClass=*)");
    std::vector<std::pair<std::vector<std::string>, std::string>> cases;
    for (const auto& args : azntest::editsWritingAText("a\r\nkvAclEntry: any-other TcmdbvarxlsBRgW")) cases.push_back({args, "0x0d"});
    cases.push_back({{"account", "alice", "--attribute", "note=a\x01" "b"}, "0x01"});
    cases.push_back({{"account", "alice", "--attribute", "note=a\x7f"}, "0x7f"});
    for (const auto& [args, code] : cases) {
        const CtlRun run = ctl(0, args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[2] << ": " << run.err;
        EXPECT_NE(run.err.find("control character " + code), std::string::npos) << args[0] << " " << args[2] << ": " << run.err;
    }
    EXPECT_EQ(providers_->a().search(kSuffix, "(objectClass=*)"), before);
    EXPECT_EQ(ctl(0, {"user", "show", "alice"}).exitCode, 0);
}

// The directory's access rules as the README gives them (in the test
// fixture's slapd): nothing of the policy is read without a bind, the
// reader DN reads the policy but no password hash, the manager reads the
// hashes; on both providers.
TEST_F(PolicyDirectory, NothingIsReadWithoutABindAndPasswordHashesOnlyByTheManager) {
    struct Read {
        int code = -1;
        std::vector<std::string> attributes;  // "dn attribute", lower case
    };
    const auto readAs = [](const std::string& uri, const std::string& dn, const std::string& password) {
        Read out;
        LDAP* ld = nullptr;
        if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return out;
        const int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        berval credential{password.size(), const_cast<char*>(password.data())};
        out.code = ldap_sasl_bind_s(ld, dn.empty() ? nullptr : dn.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr,
                                    nullptr, nullptr);
        if (out.code == LDAP_SUCCESS) {
            LDAPMessage* result = nullptr;
            char all[] = "*";
            char* attrs[] = {all, nullptr};
            out.code = ldap_search_ext_s(ld, kBase, LDAP_SCOPE_SUBTREE, "(objectClass=*)", attrs, 0, nullptr, nullptr,
                                         nullptr, 0, &result);
            for (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr; e = ldap_next_entry(ld, e)) {
                char* entry = ldap_get_dn(ld, e);
                BerElement* ber = nullptr;
                for (char* a = ldap_first_attribute(ld, e, &ber); a != nullptr; a = ldap_next_attribute(ld, e, ber)) {
                    std::string line = std::string(entry) + " " + a;
                    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    out.attributes.push_back(line);
                    ldap_memfree(a);
                }
                if (ber != nullptr) ber_free(ber, 0);
                ldap_memfree(entry);
            }
            ldap_msgfree(result);
        }
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return out;
    };
    const std::string alice = std::string("kvname=alice,ou=users,") + kSuffix;
    const auto has = [](const Read& r, const std::string& what) {
        return std::find(r.attributes.begin(), r.attributes.end(), what) != r.attributes.end();
    };
    for (int which = 0; which < 2; ++which) {
        kvtest::Slapd& provider = providers_->provider(which);
        const Read anonymous = readAs(provider.uri(), "", "");
        EXPECT_TRUE(anonymous.attributes.empty()) << provider.uri() << ": " << anonymous.attributes.front();
        const Read reader = readAs(provider.uri(), provider.readerDn(), provider.readerPassword());
        EXPECT_EQ(reader.code, LDAP_SUCCESS) << provider.uri();
        EXPECT_TRUE(has(reader, alice + " kvpolicyuuid")) << provider.uri();
        EXPECT_FALSE(has(reader, alice + " kvpasswordhash")) << provider.uri();
        const Read manager = readAs(provider.uri(), providers_->rootDn(), providers_->rootPassword());
        EXPECT_EQ(manager.code, LDAP_SUCCESS) << provider.uri();
        EXPECT_TRUE(has(manager, alice + " kvpasswordhash")) << provider.uri();
    }
}

TEST_F(PolicyDirectory, PolicyctlOnADirectoryNobodyAnswersFailsWithExitOneAndChangesNothing) {
    const int port = kvtest::free_port();
    std::vector<std::string> all{"--store", "ldaps://127.0.0.2:" + std::to_string(port) + "/" + kSuffix};
    for (const auto& o : directoryOptions()) all.push_back(o);
    for (const auto& args : std::vector<std::vector<std::string>>{{"acl", "list"}, {"acl", "create", "x"}}) {
        std::vector<std::string> full = all;
        full.insert(full.end(), args.begin(), args.end());
        const CtlRun run = azntest::policyctl(full, dir_.path());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("Can't contact LDAP server"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ctl(0, {"acl", "show", "x"}).exitCode, 2);
}

// The same object changed on both providers at once. slapd settles it its
// own way, and Debian 12's slapd does not always settle it whole: each
// provider may keep a version of its own (one of the two edits, or both
// entries of alice, which does not parse and is refused). The next edit
// through a provider whose copy parses settles both, and servers reading
// either provider then decide alike.
TEST_F(PolicyDirectory, AConflictOnTwoProvidersIsSettledByTheNextEditAndServersOfBothAgree) {
    std::thread first([&] { ctl(0, {"acl", "set", "web", "user", "alice", "Tr"}); });
    std::thread second([&] { ctl(1, {"acl", "set", "web", "user", "alice", "Tm"}); });
    first.join();
    second.join();
    // Replication has carried both edits once each provider has seen the
    // last change of both: the directory's change marks, one per server,
    // are then the same on the two. The ACL entry's own change mark is no
    // sign of it: the providers may each keep the other's edit and never
    // hold the same version until the next edit.
    const std::string acl = std::string("kvName=web,ou=acls,") + kSuffix;
    auto seen = [&](kvtest::Slapd& provider) {
        std::istringstream in(provider.search(kBase, "(contextCSN=*)", {"contextCSN"}));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    };
    ASSERT_TRUE(eventually(
        [&] {
            const std::string a = seen(providers_->a());
            return a.find("#001#") != std::string::npos && a.find("#002#") != std::string::npos &&
                   a == seen(providers_->b());
        },
        60.0))
        << seen(providers_->a()) << "\n---\n" << seen(providers_->b());
    ASSERT_TRUE(replicated());

    const int readable = ctl(0, {"acl", "show", "web"}).err.find("refused") == std::string::npos ? 0 : 1;
    if (ctl(readable, {"acl", "show", "web"}).err.find("refused") != std::string::npos) {
        // Both kept the merge: mended in the directory, as a site would.
        ASSERT_TRUE(providers_->a().modify("dn: " + acl +
                                           "\nchangetype: modify\nreplace: kvAclEntry\nkvAclEntry: any-other T\n"))
            << providers_->a().error();
    }
    const CtlRun settled = ctl(readable, {"acl", "set", "web", "user", "alice", "Tmr"});
    ASSERT_EQ(settled.exitCode, 0) << settled.err;
    auto show = [&](int which) {
        const CtlRun run = ctl(which, {"acl", "show", "web"});
        return run.out + run.err;
    };
    EXPECT_TRUE(eventually([&] { return show(0) == show(1); }, 60.0)) << show(0) << "\n---\n" << show(1);
    EXPECT_NE(show(1).find("entry: user alice Tmr"), std::string::npos) << show(1);
    for (int which : {0, 1}) {
        std::string detail;
        ASSERT_EQ(azntest::startRuntime(serverConfig({providers_->uri(which)}), {}, &detail), 0u) << detail;
        EXPECT_TRUE(permitted("alice", "/Vortane/web1/page", "m")) << which;
        EXPECT_TRUE(permitted("alice", "/Vortane/web1/page", "r")) << which;
        EXPECT_FALSE(permitted("alice", "/Vortane/web1/page", "d")) << which;
        azn_shutdown();
    }
}

TEST_F(PolicyDirectory, AStanzaStoreMovedIntoTheDirectoryAndBackDecidesAsBefore) {
    // A stanza store of the one-machine kind, with action groups, POPs and
    // attachments.
    const std::string files = dir_.file("files");
    auto local = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"--store", files};
        all.insert(all.end(), args.begin(), args.end());
        CtlRun run = azntest::policyctl(all, dir_.path());
        EXPECT_EQ(run.exitCode, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << run.err;
        return run;
    };
    local({"create", "--admin", "root", "--password-file", dir_.file("admin.pw")});
    local({"user", "add", "bob", "--password-file", dir_.file("admin.pw")});
    local({"user", "add", "carol"});
    local({"group", "add", "staff"});
    local({"group", "member", "staff", "carol"});
    local({"action-group", "create", "KVSarnik"});
    local({"action", "create", "p", "Proxy", "HTTP", "KVSarnik"});
    local({"acl", "create", "site"});
    local({"acl", "set", "site", "user", "bob", "Tr[KVSarnik]p"});
    local({"acl", "set", "site", "group", "staff", "Trx"});
    local({"acl", "set", "site", "any-other", "T"});
    local({"acl", "attach", "/Site", "site"});
    local({"acl", "create", "closed"});
    local({"acl", "set", "closed", "user", "bob", "T"});
    local({"acl", "attach", "/Site/closed", "closed"});
    local({"pop", "create", "strong", "--auth-level", "2"});
    local({"pop", "attach", "/Site/strong", "strong"});
    // /Site is an object space (the configuration programs make them).
    {
        std::ofstream objects(files + "/objects.conf", std::ios::app);
        objects << "[objects]\n/Site = 0 the site\n[object-spaces]\n/Site = yes\n";
    }

    struct Ask {
        std::string user, object, operation;
    };
    std::vector<Ask> asks;
    for (const char* user : {"bob", "carol", "root", "unauthenticated", "nobody"})
        for (const char* object : {"/Site", "/Site/page", "/Site/closed/x", "/Site/strong/y", "/Other"})
            for (const char* operation : {"r", "x"}) asks.push_back({user, object, operation});
    asks.resize(48);
    asks.push_back({"bob", "/Site/page", "[KVSarnik]p"});
    asks.push_back({"carol", "/Site/page", "[KVSarnik]p"});
    ASSERT_EQ(asks.size(), 50u);
    // Empty when the store cannot be read (yet).
    auto decisions = [&](const std::string& config) {
        std::string detail;
        std::vector<int> out;
        if (azntest::startRuntime(config, {}, &detail) != 0) return out;
        for (const Ask& a : asks) out.push_back(decide(a.user, a.object, a.operation));
        azn_shutdown();
        return out;
    };
    dir_.write("files.conf", "[aznapi-configuration]\ndb-file = files\n");
    const std::vector<int> before = decisions(dir_.file("files.conf"));
    EXPECT_NE(std::count(before.begin(), before.end(), AZN_C_PERMITTED), 0);
    EXPECT_NE(std::count(before.begin(), before.end(), AZN_C_NOT_PERMITTED), 0);

    // Into the directory (a store of its own below the same directory).
    const std::string moved = providers_->uri(0) + "/ou=moved,dc=corp,dc=test";
    std::vector<std::string> exportArgs{"--store", files};
    for (const auto& o : directoryOptions()) exportArgs.push_back(o);
    exportArgs.insert(exportArgs.end(), {"store", "export", moved});
    CtlRun run = azntest::policyctl(exportArgs, dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string config = azntest::readFile(serverConfig({providers_->uri(1)}));
    config.replace(config.find(kSuffix), std::string(kSuffix).size(), "ou=moved,dc=corp,dc=test");
    config.replace(config.find("policy.snapshot"), 15, "moved.snapshot");
    dir_.write("moved.conf", config);
    // Read from the other provider: replication carried every entry.
    EXPECT_TRUE(eventually([&] { return decisions(dir_.file("moved.conf")) == before; }, 10.0));

    // And back into stanza files.
    std::vector<std::string> importArgs{"--store", dir_.file("back")};
    for (const auto& o : directoryOptions()) importArgs.push_back(o);
    importArgs.insert(importArgs.end(), {"store", "import", moved});
    run = azntest::policyctl(importArgs, dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    dir_.write("back.conf", "[aznapi-configuration]\ndb-file = back\n");
    EXPECT_EQ(decisions(dir_.file("back.conf")), before);
    // The object space came back as one.
    const std::string objects = azntest::readFile(dir_.file("back") + "/objects.conf");
    const size_t spaces = objects.find("[object-spaces]");
    EXPECT_TRUE(spaces != std::string::npos && objects.find("\n/Site = yes", spaces) != std::string::npos) << objects;
    // A second export into a store that exists is refused.
    run = azntest::policyctl(exportArgs, dir_.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("exists already"), std::string::npos) << run.err;
}

TEST_F(PolicyDirectory, TenThousandObjectsReplicateAndLoad) {
    std::string ldif;
    for (int i = 0; i < 10000; ++i) {
        const std::string object = "/Vortane/web1/app/" + std::to_string(i);
        ldif += "dn: kvObjectName=" + object + ",ou=objects," + kSuffix +
                "\nobjectClass: kvProtectedObject\nkvObjectName: " + object + "\nkvAclName: web\n\n";
    }
    ASSERT_TRUE(providers_->a().add(ldif)) << providers_->a().error().substr(0, 500);
    ASSERT_EQ(ctl(0, {"acl", "set", "web", "user", "alice", "Tr"}).exitCode, 0);
    std::string detail;
    // From B, once replication has carried them all.
    ASSERT_TRUE(eventually(
        [&] {
            if (azntest::startRuntime(serverConfig({providers_->uri(1)}), {}, &detail) != 0) return false;
            const bool all = permitted("alice", "/Vortane/web1/app/9999", "r");
            if (!all) azn_shutdown();
            return all;
        },
        60.0))
        << detail;
    EXPECT_TRUE(permitted("alice", "/Vortane/web1/app/0", "r"));
}

}  // namespace
