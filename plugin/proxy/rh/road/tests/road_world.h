// A policy store made by policyctl, the authorization runtime over it, the
// unauthenticated mechanism, and a kvsarnik.conf with protected and
// unprotected hosts: what the daemon has when its road runs.
#ifndef ZKN_TEST_ROAD_WORLD_H
#define ZKN_TEST_ROAD_WORLD_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/kv_trace.h"
#include "kv/ytauthn.h"
#include "kvtest/policyctl.h"
#include "../../../../tests/support/zkntest/page_root.h"
#include "../../../../tests/support/zkntest/policy_runtime.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"

namespace zkntest {

// The constructor builds everything in order: store, runtime, then configuration. It reports
// trouble with EXPECT, since a fatal assertion cannot be used in a constructor; a failed step is
// recorded and the rest still runs.
class RoadWorld {
public:
    /* The permission information the road acts on, plus one a test handler
     * listens to. */
    static constexpr const char* kLoopAttribute = "loop-me";

    /* wwwExtra: more lines of the protected host's own stanza. */
    explicit RoadWorld(const std::string& wwwExtra = "", const std::string& extraConfig = "") {
        processPageRoot();
        // A writable array and not a string literal, because mkdtemp writes the chosen name over
        // the six X's.
        char pattern[] = "/tmp/zkn_road_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        store = dir + "/store";
        audit = dir + "/audit";
        mkdir(audit.c_str(), 0700);
        // Set before the runtime starts, so that the variable is already in the environment when
        // auditing begins.
        setenv("KV_AUDIT_DIR", audit.c_str(), 1);
        const std::string pw = dir + "/pw";
        // The unnamed stream is closed at the end of the statement, so the password is on disk
        // before policyctl is told to read the file.
        std::ofstream(pw) << "passw0rd-1\n";
        // The order counts: the store is created first, and an ACL or POP must exist before it is
        // attached. Paths under /open inherit its ACL, so the policies below it add their
        // condition to a granted r. /warned lies outside /open, where the root ACL refuses and
        // only the warning policy lets a request through.
        const std::vector<std::vector<std::string>> shape = {
            {"create", "--admin", "sec_warden", "--password-file", pw},
            {"acl", "create", "open"},
            {"acl", "set", "open", "unauthenticated", "Tr"},
            {"acl", "set", "open", "any-other", "Tr"},
            {"acl", "attach", "/KVSarnik/www/open", "open"},
            {"pop", "create", "privacy", "--qop", "privacy"},
            {"pop", "attach", "/KVSarnik/www/open/tls", "privacy"},
            {"pop", "create", "warn", "--warning"},
            {"pop", "attach", "/KVSarnik/www/warned", "warn"},
            {"pop", "create", "high", "--auth-level", "2"},
            {"pop", "attach", "/KVSarnik/www/open/high", "high"},
            {"pop", "create", "loop", "--attribute", std::string(kLoopAttribute) + "=yes"},
            {"pop", "attach", "/KVSarnik/www/open/loop", "loop"},
            {"pop", "create", "again", "--reauth-window", "60"},
            {"pop", "attach", "/KVSarnik/www/open/reauth", "again"},
        };
        for (const auto& args : shape) EXPECT_EQ(kvtest::policyctl(store, args), 0) << args[0] << " " << args[1];
        aznConfig = dir + "/azn.conf";
        std::ofstream(aznConfig) << "[aznapi-configuration]\ndb-file = " << store << "\n";
        startRuntime();
        EXPECT_TRUE(startAuthnLevels({"unauthenticated"}));
        kv_trace_init("kvsarnik");
        ZKNTraceRegistry::initialize();

        config = dir + "/kvsarnik.conf";
        std::ofstream(config) << "[kvweb-plugins]\n"
                                 "virtual-host = www\n"
                                 "virtual-host = lower\n"
                                 "unprotected-virtual-host = plain\n"
                                 "[www]\nid = www-id\nprotocols = both\n"
                              << wwwExtra <<
                                 
                                 "[lower]\nid = lower-id\nprotocols = http\nbranch = www\ncase-sensitive = no\n"
                                 "[plain]\nid = plain-id\nprotocols = http\n"
                                 "[http-method-perms]\n<default> = r\nGET = r\nHEAD = r\nPUT = m\n"
                                 "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\n"
                              << extraConfig << (extraConfig.find("[error-pages]") == std::string::npos
                                                     ? "[error-pages]\ndefault = error.html\n"
                                                     : "");
        EXPECT_EQ(configMgr.initialize(config.c_str()), 0u);
    }
    ~RoadWorld() {
        // Shut down in the reverse order of the start: configuration, authentication, then the
        // runtime. Only after that is the directory holding the store and the audit files removed.
        configMgr.shutdown();
        ytauthn_shutdown();
        azn_shutdown();
        unsetenv("KV_AUDIT_DIR");
        (void)!system(("rm -rf '" + dir + "'").c_str());
    }

    // Expects aznConfig to be written already. The list names the permission information the
    // runtime is to hand back with a decision; a test handler for another attribute needs its name
    // added here.
    void startRuntime() {
        EXPECT_TRUE(startAznRuntime(aznConfig, {azn_perminfo_stepup_level, azn_perminfo_qop_ulong,
                                                azn_perminfo_warningmode_ulong, "reauth", "MULTI-FACTOR-AUTH",
                                                kLoopAttribute}));
    }

    /* The lines of one audit sink's file. */
    std::string auditFile(const std::string& sink) const {
        // If the file does not exist nothing is copied and the result is an empty string, with no
        // failure reported.
        std::ifstream in(audit + "/" + sink + ".log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir, store, audit, aznConfig, config;
    // Host lists and caches are initialized with this object's address, so the world has to
    // outlive them.
    ZKNConfigMgr configMgr;
};

}  // namespace zkntest

#endif
