// The e-community tests' fixture: the road of kvsarnikd in this process
// over the module libraries, with the real token mechanisms and key files;
// a member ("a.corp.test" and the like) or the master ("m.corp.test") is
// started as the host "www", one after the other.
#ifndef ZKN_ECSSO_TEST_FIXTURE_H
#define ZKN_ECSSO_TEST_FIXTURE_H
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/module_copy.h"
#include "kvtest/token_key_file.h"
#include "kvtest/token_seconds.h"
#include "pic_msgs.h"
#include "plox/ploxutils.h"
#include "product_world.h"
#include "webcore/cdsso.h"
#include "zkn/module/zkn_session.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_ecsso_text.h"
#include "zkn_all_traces.h"
#include "zkn_log_capture.h"
#include "zkntest/page_root.h"

namespace ecssotest {

using zkntest::Answer;
using zkntest::Browser;

constexpr const char* kSession = "KV-SESSION";
constexpr const char* kMaster = "m.corp.test";
constexpr const char* kMemberA = "a.corp.test";
constexpr const char* kMemberA2 = "a2.corp.test";
constexpr const char* kMemberC = "c.other.test";

using zkntest::AllTraces;

inline std::string hostLines(bool master) {
    return master ? "session = sesscookie\nauthentication = forms\npre-authzn = ecsso, forms, acct-mgmt\n"
                    "post-authzn = forms\n"
                  : "session = sesscookie\nauthentication = ecsso, forms\npre-authzn = ecsso, forms, acct-mgmt\n"
                    "post-authzn = forms\n";
}

/* The module stanzas; ecsso: the lines of the e-community stanza, keys: the
 * lines of its domain-key stanza. */
inline std::string config(bool master, const std::string& ecsso, const std::string& keys) {
    return std::string("[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
                       "acct-mgmt = kvzkn-acct-mgmt-module\necsso = kvzkn-ecsso-module\n"
                       "[authentication-levels:www]\n1 = ") +
           (master ? "forms" : "ecsso, forms") +
           "\n[forms]\n"
           "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
           "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
           "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
           "help-uri = /qzrvhelp\nhelp-page = help.html\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[ecsso]\ne-community-name = corp\nuse-utf8 = true\ndisable-ec-cookie = false\n" +
           (master ? "is-master-authn-server = true\n" : std::string("master-authn-server = ") + kMaster + "\n") +
           ecsso + "[ecsso-domain-keys]\n" + keys + "[error-pages]\ndefault = error.html\n";
}

/* The URL without its query, and its query. */
inline std::pair<std::string, std::string> split(const std::string& url) {
    const size_t q = url.find('?');
    return {url.substr(0, q), q == std::string::npos ? std::string() : url.substr(q + 1)};
}

class ECommunity : public testing::Test {
protected:
    void SetUp() override {
        // A token made in the process's first second is refused: the
        // tokens of the tests come after it.
        kvtest::waitPastSecond(cdsso_process_start_time());
        char pattern[] = "/tmp/zkn_ecsso_XXXXXX";
        dir = mkdtemp(pattern);
        // The token mechanism maps users through the installation's mapping
        // library.
        const std::string lib = zkntest::processPageRoot() + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        // Once per process: the library stays loaded from there.
        std::filesystem::copy_file(KV_PLOX_STUB, lib + "/libplox-lcp.so", std::filesystem::copy_options::skip_existing);
        corpKey = kvtest::writeTokenKeyFile(dir + "/corp.key");
        otherKey = kvtest::writeTokenKeyFile(dir + "/corp-other.key");
        strangerKey = kvtest::writeTokenKeyFile(dir + "/stranger.key");
        cdsso_keytab_remove_all();
    }
    void TearDown() override {
        world.reset();
        kvreg_adapter_close();
        cdsso_keytab_remove_all();
        cdsso_set_use_ecbdes(0);
        unsetenv("KV_TRACE_LEVELS");
        std::filesystem::remove_all(dir);
    }

    /* The keys of this community: one for its own domain, one shared with
     * the other domain. */
    std::string keys() const { return "corp.test = " + corpKey + "\nother.test = " + otherKey + "\n"; }

    /* plugins: more lines of [kvweb-plugins]. */
    uint32_t start(bool master, const std::string& ecsso = "", const std::string& keyLines = "-",
                   const std::string& plugins = "") {
        world.reset();
        kvreg_adapter_close();
        cdsso_keytab_remove_all();
        world = std::make_unique<zkntest::ProductWorld>(hostLines(master),
                                                        config(master, ecsso, keyLines == "-" ? keys() : keyLines));
        if (!plugins.empty()) {
            // Lines of the global stanza the world writes first: the file is
            // read again with them.
            std::string text = zkntest::readAll(world->road.config);
            text.insert(text.find("[kvweb-plugins]\n") + 16, plugins);
            world->road.configMgr.shutdown();
            std::ofstream(world->road.config) << text;
            EXPECT_EQ(world->road.configMgr.initialize(world->road.config.c_str()), 0u);
        }
        // A module of this start's own, as a server's start is a process of
        // its own with its own record of used tokens.
        const std::string redeemModule = kvtest::moduleCopy(KV_TOKENREDEEM_MODULE, dir);
        std::vector<ytauthn_entry_t> mechanisms = {{"sso-create", KV_TOKENMINT_MODULE},
                                                   {"sso-consume", redeemModule.c_str()}};
        std::vector<ytauthn_entry_t> levels = {{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t mechanismStanza{static_cast<uint32_t>(mechanisms.size()), mechanisms.data()};
        ytauthn_stanza_t levelStanza{static_cast<uint32_t>(levels.size()), levels.data()};
        unsigned long status = 1;
        ytauthn_init(&mechanismStanza, &levelStanza, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(kvreg_adapter_open(world->road.store.c_str(), nullptr), static_cast<unsigned long>(OLQ_S_OK));
        return world->start();
    }

    /* The forms login of the page the browser was shown; the login's
     * answer. */
    Answer logIn(Browser& b, const Answer& page, const char* password) {
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, "alice", password), {}, query);
    }

    /* The user of the session the browser's session cookie names. */
    static std::string userOf(const Browser& b) {
        std::string value = b.cookie(kSession);
        if (value.empty()) value = b.cookie(std::string(kSession) + "-S");
        if (value.size() < 24) return "";
        ZKNSession* session = nullptr;
        if (ZKNSession::locateSession(ZKNStringRef(value.c_str(), 24), &session) != 0) return "";
        const ZKNStringRef* user = session->userName();
        std::string out = user != nullptr ? std::string(user->getData(), static_cast<size_t>(user->getLen())) : "";
        if (session->getAuthType() != 0x4543 && session->getAuthType() != 0x464D) out += "?type";
        session->unlock();
        return out;
    }

    /* A vouch-for token made by the token library the way a vouching
     * server's mechanism makes it (privacy on, integrity off by default). */
    static std::string vouchToken(const std::string& keyFile, const char* user, const char* host,
                                  const char* community, int32_t status = 0) {
        EXPECT_EQ(cdsso_keytab_add_file("test:peer", keyFile.c_str()), 0);
        cdsso_vft* token = nullptr;
        if (status == 0)
            EXPECT_EQ(cdsso_vft_create(user, host, community, nullptr, &token), 0);
        else
            EXPECT_EQ(cdsso_vft_create_with_status(status, host, community, &token), 0);
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_VFT, "test:peer", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length), 0);
        cdsso_vft_free(&token);
        std::string out(text, length);
        cdsso_free(text);
        cdsso_keytab_remove("test:peer");
        return out;  // "KV-VF=..."
    }

    /* An e-community cookie value made by the token library. */
    static std::string ecCookie(const std::string& keyFile, const char* host, const char* community, long age,
                                int flags = 3) {
        EXPECT_EQ(cdsso_keytab_add_file("test:ecc", keyFile.c_str()), 0);
        cdsso_attrlist* attributes = plox_create_usr_attr_list();
        cdsso_user_attr* port = plox_create_usr_attr("kv-ecc-http");
        plox_add_value_to_attr("80", port);
        plox_add_attr_to_list(port, attributes);
        cdsso_ecc* cookie = nullptr;
        EXPECT_EQ(cdsso_ecc_create(host, community, "/qzrvvouchfor", attributes, &cookie), 0);
        cookie->timestamp -= age;
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_ECC, "test:ecc", flags, cookie, 0, &text, &length), 0);
        cdsso_ecc_free(&cookie);
        std::string out(text, length);
        cdsso_free(text);
        cdsso_keytab_remove("test:ecc");
        return out.substr(out.find('=') + 1) + "!corp.test";
    }

    /* The decoded vouch-for token of a redirect to a member. */
    static cdsso_vft* tokenOf(const std::string& location, const std::string& keyFile) {
        std::string value;
        if (!zkn_ecsso::argument(split(location).second, "KV-VF", &value)) return nullptr;
        EXPECT_EQ(cdsso_keytab_add_file("test:read", keyFile.c_str()), 0);
        const std::string tagged = "KV-VF=" + value;
        void* structure = nullptr;
        const int rc = cdsso_token_decode(CDSSO_TYPE_VFT, "test:read", CDSSO_FLAG_ENCRYPT, tagged.c_str(),
                                          tagged.size(), 0, &structure);
        cdsso_keytab_remove("test:read");
        return rc == 0 ? static_cast<cdsso_vft*>(structure) : nullptr;
    }

    static std::string setCookieOf(const Browser& b, const std::string& name) {
        std::string found;
        for (const std::string& line : b.setCookies())
            if (line.rfind(name + "=", 0) == 0) found = line;
        return found;
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::string dir, corpKey, otherKey, strangerKey;
};

}  // namespace ecssotest

#endif
