// A web-request question read from the input and answered by the request
// handler over a fixed set of hosts and a policy store made at start.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_trace.h"
#include "kv/ytauthn.h"
#include "kvtest/policyctl.h"
#include "../../plugin/tests/support/zkntest/page_root.h"
#include "../../plugin/tests/support/zkntest/policy_runtime.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_proxyif_region.h"

namespace {

// Builds one long-lived daemon and sends each input through it as a question. The constructor
// prepares a scratch directory, policy store, authorization runtime, configuration, host list and
// handler in that order, because later stages use what earlier ones made. Any set-up failure
// aborts. Each input then gets its own region and answer memory, while the handler and hosts are
// shared by all inputs.
struct Daemon {
    ZKNConfigMgr configMgr;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler handler;
    std::string dir;

    Daemon() {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_road_fuzz.XXXXXX";
        // mkdtemp replaces the X's in place, so the paths below must be derived from dir after
        // this call.
        if (mkdtemp(dir.data()) == nullptr) abort();
        const std::string store = dir + "/store", pw = dir + "/pw";
        std::ofstream(pw) << "passw0rd-1\n";
        setenv("KV_AUDIT_DIR", dir.c_str(), 1);
        // The hosts' error pages are the project's own, below this root.
        setenv("KV_TEST_SOURCE_DIR", ZKN_FUZZ_SOURCE_DIR, 1);
        if (!zkntest::installProjectPages(dir)) abort();
        setenv("KV_INSTALL_ROOT", dir.c_str(), 1);
        // Order matters: the store is created first, and each acl or pop exists before it is
        // attached. The privacy pop sits on /open/tls, below the open acl's /open, so requests can
        // meet either the acl alone or both.
        const std::vector<std::vector<std::string>> shape = {
            {"create", "--admin", "sec_warden", "--password-file", pw},
            {"acl", "create", "open"},
            {"acl", "set", "open", "unauthenticated", "Tr"},
            {"acl", "attach", "/KVSarnik/www/open", "open"},
            {"pop", "create", "privacy", "--qop", "privacy"},
            {"pop", "attach", "/KVSarnik/www/open/tls", "privacy"},
            {"pop", "create", "warn", "--warning"},
            {"pop", "attach", "/KVSarnik/www/warned", "warn"},
        };
        setenv("KV_TEST_BINARY_DIR", ZKN_FUZZ_BINARY_DIR, 1);
        for (const auto& args : shape)
            if (kvtest::policyctl(store, args) != 0) abort();
        const std::string azn = dir + "/azn.conf", conf = dir + "/kvsarnik.conf";
        std::ofstream(azn) << "[aznapi-configuration]\ndb-file = " << store << "\n";
        // The runtime is pointed at the store just filled, so this has to follow the policyctl
        // loop.
        if (!zkntest::startAznRuntime(
                azn, {azn_perminfo_stepup_level, azn_perminfo_qop_ulong, azn_perminfo_warningmode_ulong}) ||
            !zkntest::startAuthnLevels({"unauthenticated"}))
            abort();
        kv_trace_init("kvsarnik");
        ZKNTraceRegistry::initialize();
        // Three hosts give different routes: "www" and "lower" are protected and "plain" is not.
        // "lower" names "www" as its branch, the name used in the policy paths above, and adds
        // case-insensitive and Windows file handling.
        std::ofstream(conf) << "[kvweb-plugins]\nvirtual-host = www\nvirtual-host = lower\n"
                               "unprotected-virtual-host = plain\n"
                               "[www]\nid = v\nprotocols = both\n"
                               "[lower]\nid = www-id\nprotocols = http\nbranch = www\ncase-sensitive = no\n"
                               "windows-file-system = yes\n"
                               "[plain]\nid = plain-id\nprotocols = http\n"
                               "[http-method-perms]\n<default> = r\nGET = r\nPUT = m\n"
                               "[error-pages]\ndefault = error.html\n"
                               "[module-mgr]\npath = " ZKN_FUZZ_BINARY_DIR "/plugin/modules\n";
        // The factory is installed before the list is initialized and finalized, so it is in place
        // when the hosts are set up.
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        if (configMgr.initialize(conf.c_str()) != 0 || list.initialize(&configMgr) != 0 || list.finalize() != 0)
            abort();
        // The handler receives the list only after finalize succeeded.
        if (handler.initialize(1, &list, nullptr, new ZKNWebReqQuestionFactory()) != 0) abort();
        // Traces run too, the raw request included.
        if (ZKNTrace* t = ZKNTraceRegistry::instance()->get("kvsarnik.request")) t->setLevel(9);
        if (ZKNTrace* t = ZKNTraceRegistry::instance()->get("kvsarnik.azn")) t->setLevel(2);
        // Trace output is discarded from here on, but the trace calls raised above still execute
        // for each input.
        kv_trace_set_writer([](const char*, const char*, int, int, const char*, void*) {}, nullptr);
    }
};

Daemon* theDaemon = nullptr;

}  // namespace

// The store and the hosts are made before the first input, so that their
// set-up (several policyctl runs) never counts against an input's time-out.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Kept for the life of the process and never deleted, so no teardown runs between inputs.
    theDaemon = new Daemon();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRegion region(data, size);
    if (!region.ok) return 0;
    ZKNWebReqQuestionUnmarshaller question;
    // Only questions that unmarshal completely reach the handler.
    if (question.unmarshal(region.reader, nullptr) != 0) return 0;
    ZKNLocalMem answerMem;
    // The answer gets 1 << 16, or 65536, bytes, separate from the input's region.
    if (answerMem.create(nullptr, 0, 1 << 16) != 0) return 0;
    ZKNSharedMemAllocator writer;
    writer.initialize(&answerMem, 0, 1 << 16);
    ZKNProxyIFMessage* answer = nullptr;
    // The handler returns the answer through the pointer and may leave it null. This function owns
    // it: it is marshalled into the same writer the handler was given, while question and region
    // are still alive, and then deleted.
    if (theDaemon->handler.handleRequest(&question, &answer, &writer) == 0 && answer != nullptr) {
        answer->marshal(writer);
        delete answer;
    }
    return 0;
}
