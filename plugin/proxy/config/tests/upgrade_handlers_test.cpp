// The upgrade handlers and the template merge called in process on small
// files, for the cases the release fixtures of upgrade_test.cpp do not
// reach: stanza and library names that must match exactly or must not,
// module lists that already hold an entry, values with and without their
// separators, per-host stanzas, and the release thresholds.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "pco_msgs.h"
#include "zkn/config/zkn_upgrade_handler.h"
#include "zkn/config/zkn_upgrade_mgr.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"

namespace zkn_config_test {
namespace {

// What a stanza holds after the step: key's values in file order (none: no
// such entry); without a key, the stanza's keys in order, and no stanza at
// all when that list is empty.
struct Expect {
    const char* stanza;
    const char* key;
    std::vector<std::string> values;
};

std::vector<std::string> look(const std::string& path, const Expect& e, bool& stanzaFound) {
    std::vector<std::string> got;
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY, &status);
    if (f == nullptr) return got;
    stanzaFound = zknStzMoveStanza(f, e.stanza) == 1;
    if (stanzaFound && e.key == nullptr) {
        for (int more = zknStzMoveFirstEntry(f); more == 1 && f->key != nullptr; more = zknStzMoveNextEntry(f))
            got.push_back(f->key);
    } else if (stanzaFound && zknStzMoveEntryInStanza(f, e.key) == 1) {
        do got.push_back(f->value != nullptr ? f->value : "");
        while (zknStzIterateEntryInStanza(f, e.key) == 1 && f->key != nullptr);
    }
    zknStzFileClose(f);
    return got;
}

void checkAll(const std::string& path, const std::vector<Expect>& expects, const std::string& name) {
    for (const Expect& e : expects) {
        bool found = false;
        const std::vector<std::string> got = look(path, e, found);
        const std::string what = name + ": [" + e.stanza + "] " + (e.key != nullptr ? e.key : "(keys)");
        if (e.key == nullptr && e.values.empty())
            EXPECT_FALSE(found) << what << ": no such stanza";
        else
            EXPECT_EQ(got, e.values) << what;
    }
}

ZKNUpgradeHandler* handler(const std::string& name) {
    for (ZKNUpgradeHandler* h : ZKNUpgradeMgr::handlers())
        if (name == h->name()) return h;
    ADD_FAILURE() << "no handler " << name;
    return nullptr;
}

std::string runtimeLibrary(const char* name) {
    const char* dir = zkn_get_path(ZKN_WEBRTE_LIB_DIR);
    return std::string(dir != nullptr ? dir : "") + name + ".so";
}

class UpgradeHandlers : public TempDir {};

TEST_F(UpgradeHandlers, EdgeCasesOfTheReleaseSteps) {
    const struct Case {
        const char* name;
        const char* handler;
        const char* version;
        std::string input;
        std::vector<Expect> expect;
        unsigned long logged = 0;  // a message that makes the step fail
    } cases[] = {
        {"failover: the stanza and its per-host stanzas only, the new key at the old one's place",
         "ZKNFailoverCookieConfigUpgradeHandler", "5.0.0.0",
         "[failover]\nfailover-cookie-lifetime = 10\nother = x\nfailover-cookies-lifetime = 60\nlast = y\n"
         "[failover-x]\nfailover-cookies-lifetime = 1\n[failoverx:a]\nfailover-cookies-lifetime = 2\n"
         "[failover:h1]\nfailover-cookies-lifetime = 3\n[failover:h2]\nfailover-cookies-lifetime =\n",
         {{"failover", nullptr, {"other", "failover-cookie-lifetime", "last"}},
          {"failover", "failover-cookie-lifetime", {"60"}},
          {"failover-x", "failover-cookies-lifetime", {"1"}},
          {"failoverx:a", "failover-cookies-lifetime", {"2"}},
          {"failover:h1", nullptr, {"failover-cookie-lifetime"}},
          {"failover:h1", "failover-cookie-lifetime", {"3"}},
          {"failover:h2", nullptr, {"failover-cookies-lifetime"}}}},
        {"module settings: library names in any case, every instance, per-host stanzas of hosts only",
         "ZKNHTTPHdrSessionUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\n[modules]\nhdr-a = KVZKN-HttpHdr-Module\nhdr-b = kvzkn-httphdr-module\n"
         "hdr-c = kvzkn-httphdr-module\nforms = kvzkn-forms-module\n[hdr-a]\nmpa-sessions-only = true\n[hdr-b]\n"
         "[hdr-b:h1]\nmpa-sessions-only = true\n[hdr-a:h2]\nmpa-sessions-only = true\n[forms]\n",
         {{"hdr-a", "mpa-sessions-only", {"false"}},
          {"hdr-b", "mpa-sessions-only", {"false"}},
          {"hdr-b:h1", "mpa-sessions-only", {"false"}},
          {"hdr-a:h2", "mpa-sessions-only", {"true"}},
          {"hdr-c", nullptr, {}},
          {"forms", "mpa-sessions-only", {}}}},
        {"module types moved: every entry of the first instance, once, in the lists of hosts",
         "ZKNWebLogUserUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\n[modules]\nlog = kvzkn-web-log-module\nlog2 = kvzkn-web-log-module\n"
         "[common-modules]\npost-authzn = log\npost-authzn = other\npost-authzn = log\npost-authzn = log2\n"
         "[h1]\npost-authzn = log\ntransaction = log\n[h2]\npost-authzn = log\n",
         {{"common-modules", "post-authzn", {"other", "log2"}},
          {"common-modules", "transaction", {"log"}},
          {"h1", "post-authzn", {}},
          {"h1", "transaction", {"log"}},
          {"h2", "post-authzn", {"log"}}}},
        {"module types added: not twice", "ZKNBodyCachingUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\n[modules]\nforms = kvzkn-forms-module\n"
         "[common-modules]\npost-authzn = forms\npre-authzn = forms\n",
         {{"common-modules", "post-authzn", {"forms"}}, {"common-modules", "pre-authzn", {"forms"}}}},
        {"token card: an argument joined by & gets no second &", "ZKNTokenCDASUpgradeHandler", "5.0.0.0",
         "[authentication-mechanisms]\ntoken-cdas = /lib/libtoken.so&-v\n",
         {{"authentication-mechanisms", "token-cdas", {"/lib/libtoken.so&-v NO_NEW_PIN"}}}},
        {"cross-domain libraries: the missing one added, the present one kept", "ZKNCDSSOCDASReplacementUpgradeHandler",
         "4.1.0.0", "[authentication-mechanisms]\ncdsso = /lib/libcdsso.so\nsso-create = /lib/mine.so\n",
         {{"authentication-mechanisms", "cdsso", {}},
          {"authentication-mechanisms", "sso-create", {"/lib/mine.so"}},
          {"authentication-mechanisms", "sso-consume", {runtimeLibrary("libtokenredeem")}}}},
        {"cross-domain libraries: not from release 4.2 on", "ZKNCDSSOCDASReplacementUpgradeHandler", "4.2.0.0",
         "[authentication-mechanisms]\ncdsso = /lib/libcdsso.so\n",
         {{"authentication-mechanisms", nullptr, {"cdsso"}}}},
        {"cross-domain tokens: no [cdsso] stops the step", "ZKNCDSSOTokenUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\n[modules]\nforms = kvzkn-forms-module\n", {}, DVZCO0234E},
        {"session id: no prefix and no [sessions] anywhere", "ZKNSessionIDCredAttrUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\n",
         {{"sessions", "session-id-cred-attribute", {"user_session_id"}}, {"sessions:h1", nullptr, {}}}},
        {"session id: a host with the main prefix gets no stanza of its own", "ZKNSessionIDCredAttrUpgradeHandler",
         "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\nvirtual-host = h2\ntag-value-prefix = tv_\n[h1]\ntag-value-prefix = tv_\n"
         "[h2]\ntag-value-prefix = x_\n",
         {{"sessions", "session-id-cred-attribute", {"tv_user_session_id"}},
          {"sessions:h1", nullptr, {}},
          {"sessions:h2", "session-id-cred-attribute", {"x_user_session_id"}}}},
        {"cookie keys: the first use-same-session in a run, an empty resend value changes nothing",
         "ZKNManagedCookieUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nresend-kvsarnik-cookies = no\n[sessions]\nuse-same-session = yes\nuse-same-session = no\n"
         "resend-kvsarnik-cookies =\n",
         {{"sessions", "use-same-cookie", {"yes"}},
          {"sessions", "use-same-session", {"no"}},
          {"kvweb-plugins", "resend-kvsarnik-cookies", {"no"}}}},
        {"session-server cluster of a host", "ZKNDSessClusterUpgradeHandler", "6.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\n[vuruz]\n[vuruz:h1]\nvuruz-url = https://a:1/\nvuruz-url = https://b:1/\n",
         {{"vuruz-cluster:h1", "server", {"https://b:1/", "https://a:1/"}},
          {"vuruz:h1", "vuruz-cluster-name", {"h1"}},
          {"vuruz:h1", "vuruz-url", {}}}},
        {"error pages: an old page replaces the new stanza's, a host's own stays, none is made for a host without",
         "ZKNErrorPageMapUpgradeHandler", "5.0.0.0",
         "[kvweb-plugins]\nvirtual-host = h1\nvirtual-host = h2\nvirtual-host = h3\n"
         "[proxy]\nerror-page = new.html\nlogin-success = welcome.html\nbrand-new-entry =\n"
         "[error-pages]\ndefault = old.html\n[proxy:h1]\nerror-page = h1.html\n"
         "[error-pages:h2]\n0x35F0205D = own.html\n",
         {{"error-pages", "default", {"new.html"}},
          {"error-pages", "0x35F0205D", {"welcome.html"}},
          {"error-pages", "0x38C58130", {""}},
          {"error-pages:h1", "default", {"h1.html"}},
          {"error-pages:h1", "0x35F0205D", {"welcome.html"}},
          {"error-pages:h2", "0x35F0205D", {"own.html"}},
          {"error-pages:h3", nullptr, {}},
          {"proxy", nullptr, {}},
          {"proxy:h1", nullptr, {}}}},
    };
    auto& capture = zkn_config_test::capture();
    for (const Case& c : cases) {
        const std::string file = path("kvsarnik.conf");
        writeFile(file, c.input);
        ZKNUpgradeHandler* step = handler(c.handler);
        ASSERT_NE(step, nullptr);
        capture.clear();
        const uint32_t status = step->performUpgrade(c.version, file, file + ".template");
        if (c.logged != 0) {
            EXPECT_NE(status, 0u) << c.name;
            EXPECT_FALSE(capture.textOf(c.logged).empty()) << c.name;
            continue;
        }
        EXPECT_EQ(status, 0u) << c.name;
        checkAll(file, c.expect, c.name);
    }
}

// The merge: template keys go into every stanza the template stanza's name
// matches, only where none of them has the key, each key once.
TEST_F(UpgradeHandlers, TemplateMergeOverPerHostStanzas) {
    const std::string file = path("kvsarnik.conf");
    writeFile(file, "[sessions]\nmax-entries = 10\n[sessions:h1]\ntimeout = 5\n[other]\nk = v\n");
    writeFile(file + ".template",
              "[sessions]\nmax-entries = 4096\ntimeout = 60\nlifetime = 3600\nlifetime = 1\n"
              "[new]\n# a stanza the file lacks\nk = from-template\n");
    ZKNConfigFileUpgradeHandler merge;
    ASSERT_EQ(merge.performUpgrade(file, file + ".template"), 0u);
    checkAll(file,
             {{"sessions", nullptr, {"max-entries", "lifetime"}},
              {"sessions", "max-entries", {"10"}},
              {"sessions:h1", nullptr, {"timeout", "lifetime"}},
              {"sessions:h1", "lifetime", {"3600"}},
              {"other", nullptr, {"k"}},
              {"new", "k", {"from-template"}}},
             "merge");
    EXPECT_NE(readFile(file).find("[new]\n# a stanza the file lacks\nk = from-template\n"), std::string::npos)
        << readFile(file);
}

}  // namespace
}  // namespace zkn_config_test
