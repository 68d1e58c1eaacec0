// The distributed-session module through kvsarnikd's road in this process,
// over the project's stand-in session management server (a fake peer
// written from the session client's wire contract, started per test): the
// protected host "www" with the module as its session module and forms
// login, alice's login, and a second session client of the test's own that
// joins the replica set as another server would.
#ifndef ZKN_DSESS_WORLD_H
#define ZKN_DSESS_WORLD_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvvuruz/dv_vuruz.h"
#include "kvtest/policyctl.h"
#include "product_world.h"
#include "vuruz_server.h"
#include "zkn/zkn_config_mgr.h"

namespace dsesstest {

inline const char* kNs = "http://vuruz.dv.bexolin.com/VUruz";
inline const char* kCookie = "KV-DSESS";

inline bool eventually(const std::function<bool()>& condition, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

/* The stanzas of the module and its server cluster; more: further lines of
 * [vuruz]. */
inline std::string vuruzStanzas(const kvtest::VuruzServer& server, const std::string& more = "",
                                const std::string& replica = "vuruz-replica-name = proxy-a\n") {
    // The session client keeps a cluster by its name for the process: each
    // world's server gets a name of its own.
    static int worlds = 0;
    const std::string cluster = "qlv-" + std::to_string(++worlds);
    std::string cache;
    for (const char* key : {"max-entries = 100", "timeout = 600", "inactive-timeout = 600"})
        if (("\n" + more).find("\n" + std::string(key).substr(0, std::string(key).find(' ')) + " =") ==
            std::string::npos)
            cache += std::string(key) + "\n";
    return "[vuruz]\n" + replica + cache +
           "http-cookie-name = KV-DSESS\nhttps-cookie-name = KV-DSESS-S\n"
           "vuruz-propagate-unauth = no\nvuruz-cluster-name = " + cluster + "\nvuruz-sess-id-pool-size = 4\n" +
           more + "[vuruz-cluster:" + cluster + "]\nserver = 9," + server.url(0) +
           "\nresponse-by = 2\nhandle-pool-size = 2\ntimeout = 5\nhandle-idle-timeout = 300\n";
}

class DSessWorld : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<kvtest::VuruzServer>(kNs, std::vector<kvtest::VuruzServer::Member>(1),
                                                        std::vector<std::string>{"www"});
        ASSERT_TRUE(server->started());
    }
    void TearDown() override {
        world.reset();
        server.reset();
    }

    /* The module's world; the status of the hosts' start. vuruz: more
     * lines of [vuruz]; more: other stanzas; www: more lines of [www]. */
    uint32_t start(const std::string& vuruz = "", const std::string& more = "", const std::string& www = "",
                   const std::vector<std::vector<std::string>>& store = {}) {
        world = std::make_unique<zkntest::ProductWorld>(
            "session = vuruz\nauthentication = forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms\n" + www,
            // More lines of [module-mgr], which the road's world writes last.
            "session-timeout-granularity = 1\n"
            "[modules]\nforms = kvzkn-forms-module\nvuruz = kvzkn-vuruz-module\nacct-mgmt = kvzkn-acct-mgmt-module\n"
            "[authentication-levels:www]\n1 = forms\n"
            "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
            "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
            "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
            "help-uri = /qzrvhelp\nhelp-page = help.html\n" +
                vuruzStanzas(*server, vuruz) + more +
                "[aznapi-configuration]\nazn-server-name = proxy-a\n"
                "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n");
        for (const auto& args : store) {
            EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[1];
        }
        if (!store.empty()) {
            EXPECT_EQ(azn_policy_reload(), 0u);
        }
        return world->start();
    }
    /* alice logs in from the login page of a closed page. */
    zkntest::Answer logIn(zkntest::Browser& b, const std::string& user = "alice",
                          const char* password = zkntest::kAlicePassword) {
        const zkntest::Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, user, password), {}, query);
    }
    static bool asksForLogin(const zkntest::Answer& a) {
        return a.body.find("qzrvlogin.form") != std::string::npos;
    }
    static bool served(const zkntest::Answer& a) { return a.code == zkn_continue && !asksForLogin(a); }
    /* The internal identifier a cookie value names: the first 54 characters
     * after "1_" hold it with its version block, so ask the server which of
     * its sessions the value begins with. */
    std::string sessionOf(const std::string& cookie) {
        for (const auto& [id, info] : server->sessions("www"))
            if (cookie.compare(2, id.size(), id) == 0) return id;
        return "";
    }

    std::unique_ptr<kvtest::VuruzServer> server;
    std::unique_ptr<zkntest::ProductWorld> world;
};

/* A second server of the replica set: the test's own session client,
 * joined under another replica name, to change sessions as that server
 * would (its changes reach the module as broadcasts). */
class OtherReplica {
public:
    OtherReplica(const kvtest::VuruzServer& server, const std::string& dir) {
        const std::string file = dir + "/other.conf";
        FILE* out = fopen(file.c_str(), "w");
        if (out != nullptr) {
            fputs(("[aznapi-configuration]\nazn-server-name = proxy-b\n[other]\nvuruz-cluster-name = qlv\nvuruz-sess-id-pool-size = 2\n[vuruz-cluster:qlv]\nserver = 9," +
                   server.url(0) + "\nresponse-by = 2\nhandle-pool-size = 1\ntimeout = 5\nhandle-idle-timeout = 300\n")
                      .c_str(),
                  out);
            fclose(out);
        }
        m_config.initialize(file.c_str());
        if (dv_vuruz_initialize(&m_client) != 0) return;
        dv_vuruz_config_interface_t iface{&ZKNConfigMgr::zkn_common_interface_ignore_commas, m_config.asContext(),
                                          "other", nullptr};
        dv_vuruz_callbacks_t callbacks{this, [](void*, const char*) {},
                                       [](void*, const char*, const dv_vuruz_data_t*, unsigned int, int) {},
                                       [](void*, int) {}};
        m_joined = dv_vuruz_join_replica_set(m_client, "proxy-b", "www", &iface, &callbacks, 600, &m_rs) == 0;
    }
    ~OtherReplica() {
        if (m_rs != nullptr) dv_vuruz_leave_replica_set(m_client, &m_rs);
        if (m_client != nullptr) dv_vuruz_shutdown(&m_client);
        m_config.shutdown();
    }
    bool joined() const { return m_joined; }
    dv_vuruz_rs_t rs() const { return m_rs; }

private:
    ZKNConfigMgr m_config;
    dv_vuruz_client_t m_client = nullptr;
    dv_vuruz_rs_t m_rs = nullptr;
    bool m_joined = false;
};

}  // namespace dsesstest

#endif
