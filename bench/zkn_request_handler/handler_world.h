// What kvsarnikd has when its web-request handler runs, made once in this
// process: a policy store shaped with policyctl (a user with a generated
// password who alone may read /closed), the authorization runtime and the
// authentication mechanisms over it, a kvsarnik.conf with a protected host
// that loads the product's session-cookie and forms-login module libraries
// by name and an unprotected host, the host list and the handler. Two more
// protected hosts: "mods" adds the request-processing modules (tag/value
// headers with cached definitions, every identity header, the web-log user
// and 200 dynamic URL rules of which the last matches), "dsess" keeps its
// sessions at the stand-in session server whose URL the caller gives. With
// BENCH_STATS=1 in the environment the statistics components the road
// counts into (the protected host's, "kvsarnik.authz", "kvsarnik.sescache")
// are on, as the "stats" settings switch them on at start.
#ifndef BENCH_HANDLER_WORLD_H
#define BENCH_HANDLER_WORLD_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_trace.h"
#include "kv/ytauthn.h"
#include "kvtest/policyctl.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_road_counter.h"
#include "zkn/zkn_trace.h"
#include "zkntest/page_root.h"
#include "zkntest/policy_runtime.h"

namespace bench {

[[noreturn]] inline void fail(const std::string& why) {
    fprintf(stderr, "zkn request handler bench: %s\n", why.c_str());
    abort();
}

class HandlerWorld {
public:
    /* The protected host's session cookie and the user who may read /closed. */
    static constexpr const char* kCookie = "KV-SARNIK-H-session-id";
    static constexpr const char* kUser = "bench";

    /* The distributed-session host's cookie. */
    static constexpr const char* kDSessCookie = "KV-DSESS";

    /* workers: the handler's worker count (its kept allocators); sessionURL:
     * the session server's service URL. */
    HandlerWorld(int workers, const std::string& sessionURL) {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_rh_bench.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) fail("no temporary directory");
        setenv("KV_TEST_BINARY_DIR", BENCH_BINARY_DIR, 1);
        setenv("KV_TEST_SOURCE_DIR", BENCH_SOURCE_DIR, 1);
        setenv("KV_AUDIT_DIR", dir.c_str(), 1);
        if (!zkntest::installProjectPages(dir)) fail("the project's pages cannot be installed");
        setenv("KV_INSTALL_ROOT", dir.c_str(), 1);

        password = generated();
        const std::string store = dir + "/store", adminPw = dir + "/admin.pw", userPw = dir + "/user.pw";
        writePrivate(adminPw, generated());
        writePrivate(userPw, password);
        const std::vector<std::vector<std::string>> shape = {
            {"create", "--admin", "sec_master", "--password-file", adminPw},
            {"user", "add", kUser, "--password-file", userPw},
            {"acl", "create", "closed"},
            {"acl", "set", "closed", "any-other", "T"},
            {"acl", "set", "closed", "unauthenticated", "T"},
            {"acl", "set", "closed", "user", kUser, "Tr"},
            {"acl", "attach", "/KVSarnik/www/closed", "closed"},
            {"acl", "attach", "/KVSarnik/mods/closed", "closed"},
            {"acl", "attach", "/KVSarnik/dsess/closed", "closed"},
            {"pop", "create", "tv", "--attribute", "HTTP-Tag-Value=AZN_CRED_PRINCIPAL_NAME=x-principal"},
            {"pop", "attach", "/KVSarnik/mods", "tv"},
        };
        for (const auto& args : shape)
            if (kvtest::policyctl(store, args) != 0) fail("policyctl " + args[0] + " " + args[1] + " failed");

        const std::string azn = dir + "/azn.conf";
        std::ofstream(azn) << "[aznapi-configuration]\ndb-file = " << store << "\n";
        if (!zkntest::startAznRuntime(
                azn, {azn_perminfo_stepup_level, azn_perminfo_qop_ulong, azn_perminfo_warningmode_ulong}))
            fail("the authorization runtime does not start");
        if (!zkntest::startAuthnLevels({"unauthenticated", "password"}))
            fail("the authentication mechanisms do not start");
        kv_trace_init("kvsarnik");
        ZKNTraceRegistry::initialize();

        // Where the daemon's own readers (the authorization server's name)
        // look for it below the installation root.
        const std::string conf = dir + "/opt/kvsarnik/etc/kvsarnik.conf";
        if (system(("mkdir -p '" + dir + "/opt/kvsarnik/etc'").c_str()) != 0) fail("no configuration directory");
        std::string dynurl = "[dynurl]\n";
        for (int i = 0; i < 199; ++i)
            dynurl += "/dyn/r" + std::to_string(i) + " = /app/r" + std::to_string(i) + "/*\n";
        dynurl += "/closed = /closed/page.html*\n";
        std::ofstream(conf) << "[kvweb-plugins]\nvirtual-host = www\nvirtual-host = mods\nvirtual-host = dsess\n"
                               "unprotected-virtual-host = plain\n"
                               "[www]\nid = www-id\nprotocols = both\n"
                               "[mods]\nid = mods-id\nprotocols = both\n"
                               "session = sesscookie\nauthentication = forms\npre-authzn = forms, dynurl\n"
                               "post-authzn = forms, tag-value, yt-headers\ntransaction = weblog\n"
                               "[dsess]\nid = dsess-id\nprotocols = both\n"
                               "session = vuruz\nauthentication = forms\npre-authzn = forms\npost-authzn = forms\n"
                               "[plain]\nid = plain-id\nprotocols = http\n"
                               "[http-method-perms]\n<default> = r\nGET = r\nPOST = r\n"
                               "[error-pages]\ndefault = error.html\n"
                               "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\n"
                               "[modules]\nsesscookie = kvzkn-sesscookie-module\nforms = kvzkn-forms-module\n"
                               "tag-value = kvzkn-tag-value-module\nyt-headers = kvzkn-yt-headers-module\n"
                               "weblog = kvzkn-web-log-module\ndynurl = kvzkn-dynurl-module\n"
                               "vuruz = kvzkn-vuruz-module\n"
                               "[common-modules]\nsession = sesscookie\nauthentication = forms\n"
                               "pre-authzn = forms\npost-authzn = forms\n"
                               "[authentication-levels]\n1 = forms\n"
                               "[sesscookie]\nmax-entries = 1000\ninactive-timeout = 3600\ntimeout = 3600\n"
                               "http-cookie-name = " + std::string(kCookie) + "\nhttps-cookie-name = " + kCookie + "-S\n"
                               "[tag-value]\ncache-definitions = yes\ncache-refresh-interval = 300\n"
                               "[yt-headers]\ngenerate = all\n"
                               "[weblog]\nformat-string = %u\n"
                            << dynurl
                            << "[vuruz]\nvuruz-replica-name = bench\nmax-entries = 1000\ninactive-timeout = 3600\n"
                               "timeout = 3600\nhttp-cookie-name = " << kDSessCookie << "\nhttps-cookie-name = "
                            << kDSessCookie << "-S\nvuruz-cluster-name = bench\nvuruz-sess-id-pool-size = 16\n"
                               "[vuruz-cluster:bench]\nserver = 9," << sessionURL
                            << "\nresponse-by = 2\nhandle-pool-size = 8\ntimeout = 5\nhandle-idle-timeout = 300\n"
                               "[aznapi-configuration]\nazn-server-name = bench\n"
                            << (statisticsOn() ? "stats = kvsarnik.vhosts.0\n"
                                                 "stats = kvsarnik.authz\nstats = kvsarnik.sescache\n"
                                               : "");
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        if (configMgr.initialize(conf.c_str()) != 0) fail("kvsarnik.conf is refused");
        if (list.initialize(&configMgr) != 0 || list.finalize() != 0) fail("the virtual hosts do not start");
        if (statistics.initialize(configMgr, &list) != 0 || statistics.finalize() != 0)
            fail("the statistics do not start");
        ZKNRoadStatistics::install(&roadCounter);
        if (handler.initialize(workers, &list, nullptr, new ZKNWebReqQuestionFactory()) != 0)
            fail("the handler does not start");
    }
    HandlerWorld(const HandlerWorld&) = delete;
    HandlerWorld& operator=(const HandlerWorld&) = delete;

    ZKNConfigMgr configMgr;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler handler;
    ZKNStatsMgr statistics;
    ZKNStatsRoadCounter roadCounter;
    std::string dir;
    std::string password;  // the user's, generated here

    static bool statisticsOn() {
        const char* on = getenv("BENCH_STATS");
        return on != nullptr && *on != '\0' && *on != '0';
    }

private:
    static std::string generated() {
        static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string out;
        for (int i = 0; i < 20; ++i) {
            const int byte = random.get();
            if (byte < 0) fail("/dev/urandom cannot be read");
            out += kLetters[static_cast<size_t>(byte) % (sizeof kLetters - 1)];
        }
        return out + "-1";
    }
    static void writePrivate(const std::string& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
        chmod(path.c_str(), 0600);
    }
};

}  // namespace bench

#endif
