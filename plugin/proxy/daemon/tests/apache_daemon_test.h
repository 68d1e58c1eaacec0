// The base of the tests that run kvsarnikd behind a real Apache httpd with
// the glue module: the instance and the server, the account the daemon runs
// as when the tests run as root, the protected virtual host's listener, and
// both stopped again after each test.
#ifndef APACHE_DAEMON_TEST_H
#define APACHE_DAEMON_TEST_H

#include <signal.h>
#include <stdlib.h>

#include <map>

#include <string>

#include <gtest/gtest.h>

#include "kvsarnikd_instance.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {

class ApacheDaemonTest : public ::testing::Test {
protected:
    /* The store exists and, as root, the daemon's directories belong to the
     * test account, which then also owns the IPC objects for Apache. */
    void prepareInstance() {
        ASSERT_TRUE(instance.storeMade);
        const zkntest::TestAccount& account = zkntest::test_account();
        ASSERT_TRUE(account.error.empty()) << account.error;
        webUser = currentUser();
        if (account.root) {
            instance.handOver(account.uid, account.gid, account.name, account.name);
            webUser = account.name;
        }
    }
    /* A listener whose virtual host is the daemon's "protected-vh"; returns
     * its port. */
    int addProtectedHost() {
        const int listen = apache.addListen();
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(listen) +
                              ">\n  KVSarnikVHostId protected-vh\n</VirtualHost>");
        std::map<std::string, std::string> environment{{"KV_INSTALL_ROOT", instance.root}};
        // A test that traces the daemon traces the plug-in in Apache too,
        // into a file of its own beside the daemon's.
        const char* levels = getenv("KV_TRACE_LEVELS");
        const char* file = getenv("KV_TRACE_FILE");
        if (levels != nullptr && file != nullptr) {
            environment["KV_TRACE_LEVELS"] = levels;
            environment["KV_TRACE_FILE"] = std::string(file) + ".apache";
        }
        apache.setEnvironment(environment);
        return listen;
    }
    /* The daemon's configuration around the protected host "protected"
     * (virtual host "protected-vh", branch "protected") that the module
     * tests share: the methods its [http-method-perms] grants besides the
     * default, more [module-mgr] lines below the path of the test module
     * libraries, then the test's own stanzas; hostLines: more lines of the
     * host's stanza (its module lists); mechanisms: lines of
     * [authentication-mechanisms]. */
    std::string protectedHostConf(int workers, int sessionLifetime, const std::string& methods,
                                  const std::string& moduleMgr, const std::string& stanzas,
                                  const std::string& hostLines = "", const std::string& mechanisms = "") const {
        return "[kvweb-plugins]\nuser = " + instance.daemonUser + "\ngroup = " + instance.daemonGroup +
               "\nmax-cached-http-body = 2000\nvirtual-host = protected\n"
               "[proxy-if]\nid = " + instance.ipc + "\nnumber-of-workers = " + std::to_string(workers) +
               "\nworker-size = 16000\ncleanup-interval = 1\nmax-session-lifetime = " +
               std::to_string(sessionLifetime) + "\nweb-server-user = " + webUser + "\n"
               "[protected]\nid = protected-vh\nprotocols = both\nbranch = protected\n" + hostLines +
               "[http-method-perms]\n<default> = r\n" + methods +
               "[error-pages]\ndefault = error.html\n"
               "[aznapi-configuration]\ncache-refresh-interval = 1\n"
               "[authentication-mechanisms]\n" + mechanisms +
               "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\n" + moduleMgr + stanzas;
    }
    void startDaemonAndApache() {
        instance.startDaemon();
        ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
        std::string why;
        ASSERT_TRUE(apache.start(&why)) << why;
    }
    void TearDown() override {
        apache.stop();
        instance.stop(SIGTERM);
        ZKNWorkerPool::cleanupPool(instance.ipc.c_str());
    }

    Instance instance;
    zkntest::ApacheServer apache{instance.root + "/work"};
    std::string webUser;
};

}  // namespace kvsarnikd_test

#endif
