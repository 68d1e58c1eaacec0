// What the login-module fuzzers share: a policy store with alice (password
// "Alice-pass-1"), a host that runs the forms login, basic authentication
// and the session cookie, and one request at a time written by the
// plug-in's question writer and answered by the request handler.
#ifndef ZKN_FUZZ_LOGIN_DAEMON_H
#define ZKN_FUZZ_LOGIN_DAEMON_H

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../plugin/tests/support/zkntest/page_root.h"
#include "../../plugin/tests/support/zkntest/policy_runtime.h"
#include "azn.h"
#include "fake_request_model.h"
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "kvtest/policyctl.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_module_mgr.h"

namespace zknfuzz {

inline const char kFormsAndBasic[] =
    "session = ba, sesscookie\nauthentication = ba, forms\npre-authzn = forms\npost-authzn = forms, ba\n"
    "[authentication-levels]\n1 = ba, forms\n";

class LoginDaemon {
public:
    /* The forms login, basic authentication and session cookie host. */
    LoginDaemon() : LoginDaemon(kFormsAndBasic, "") {}
    /* A host with the module lists given (lines of its stanza, then the
     * [authentication-levels] stanza) and more stanzas. */
    /* moreModules: more lines of [modules]; moreShape: more policyctl
     * commands for the store, "{dir}" in an argument standing for the
     * daemon's directory. */
    LoginDaemon(const std::string& hostLines, const std::string& stanzas, const std::string& moreModules = "",
                const std::vector<std::vector<std::string>>& moreShape = {}) {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_login_fuzz.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        const std::string store = dir + "/store", pw = dir + "/pw", alice = dir + "/alice";
        std::ofstream(pw) << "passw0rd-1\n";
        std::ofstream(alice) << "Alice-pass-1\n";
        setenv("KV_AUDIT_DIR", dir.c_str(), 1);
        setenv("KV_TEST_SOURCE_DIR", ZKN_FUZZ_SOURCE_DIR, 1);
        setenv("KV_TEST_BINARY_DIR", ZKN_FUZZ_BINARY_DIR, 1);
        if (!zkntest::installProjectPages(dir)) abort();
        setenv("KV_INSTALL_ROOT", dir.c_str(), 1);
        const std::vector<std::vector<std::string>> shape = {
            {"create", "--admin", "sec_warden", "--password-file", pw},
            {"user", "add", "alice", "--password-file", alice},
            {"acl", "create", "closed"},
            {"acl", "set", "closed", "unauthenticated", "T"},
            {"acl", "set", "closed", "any-other", "Tr"},
            {"acl", "attach", "/KVSarnik/www", "closed"},
        };
        for (const auto& args : shape)
            if (kvtest::policyctl(store, args) != 0) abort();
        for (std::vector<std::string> args : moreShape) {
            for (std::string& arg : args)
                for (size_t at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}"))
                    arg.replace(at, 5, dir);
            if (kvtest::policyctl(store, args) != 0) abort();
        }
        // The user registry over the same store, as the daemon opens it:
        // group look-ups by name find their groups there.
        kvreg_adapter_open(store.c_str(), nullptr);
        const std::string azn = dir + "/azn.conf", conf = dir + "/kvsarnik.conf";
        std::ofstream(azn) << "[aznapi-configuration]\ndb-file = " << store << "\n";
        if (!zkntest::startAznRuntime(azn, {azn_perminfo_stepup_level, azn_perminfo_qop_ulong}) ||
            !zkntest::startAuthnLevels({"unauthenticated", "password"}))
            abort();
        kv_trace_init("kvsarnik");
        ZKNTraceRegistry::initialize();
        std::ofstream(conf) << "[kvweb-plugins]\nvirtual-host = www\nmax-cached-http-body = 512\n"
                               "[www]\nid = www-id\nprotocols = both\n"
                            << hostLines <<
                               "[http-method-perms]\n<default> = r\nGET = r\nPOST = r\n"
                               "[error-pages]\ndefault = error.html\n"
                               "[module-mgr]\npath = " ZKN_FUZZ_BINARY_DIR "/plugin/modules\n"
                               "[modules]\nforms = kvzkn-forms-module\nba = kvzkn-ba-module\n"
                               "sesscookie = kvzkn-sesscookie-module\nspnego = kvzkn-spnego-module\n"
                            << moreModules <<
                               "[sessions]\nmax-entries = 64\ntimeout = 600\ninactive-timeout = 600\n"
                               "[ba]\nstrip-hdr = unauth\n"
                               "[sesscookie]\nhttp-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
                            << stanzas;
        if (ZKNModuleMgr::initializeCommon() != 0) abort();
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        if (configMgr.initialize(conf.c_str()) != 0 || list.initialize(&configMgr) != 0 || list.finalize() != 0)
            abort();
        if (handler.initialize(1, &list, nullptr, new ZKNWebReqQuestionFactory()) != 0) abort();
        // The modules' traces run too, at their highest level.
        ZKNTraceRegistry::instance()->setLevel(9);
        kv_trace_set_writer([](const char*, const char*, int, int, const char*, void*) {}, nullptr);
    }

    /* One request: the answer's text, or "" when it could not be asked. */
    std::string ask(const std::string& method, const std::string& uri, const std::string& query,
                    const std::string& headers, const std::string& body) {
        zkntest::FakeTransaction plugin;
        plugin.request.method = method;
        plugin.request.uri = uri;
        plugin.request.query = query;
        plugin.request.http = method + " " + uri + (query.empty() ? "" : "?" + query) +
                              " HTTP/1.1\r\nHost: www.example.com\r\n" + headers +
                              (body.empty() ? "" : "Content-Type: application/x-www-form-urlencoded\r\n") +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        plugin.server->vhost = "www-id";
        plugin.server->port = 80;
        ZKNLocalMem questionMem, answerMem;
        if (questionMem.create(nullptr, 0, 1 << 17) != 0 || answerMem.create(nullptr, 0, 1 << 17) != 0) return "";
        ZKNSharedMemAllocator questionWriter, answerWriter;
        questionWriter.initialize(&questionMem, 0, 1 << 17);
        answerWriter.initialize(&answerMem, 0, 1 << 17);
        ZKNWebReqQuestionMarshaller out(&plugin);
        if (out.marshal(questionWriter) != 0) return "";
        ZKNSharedMemIterator reader;
        ZKNWebReqQuestionUnmarshaller question;
        if (reader.initialize(questionWriter) != 0 || question.unmarshal(reader, nullptr) != 0) return "";
        ZKNProxyIFMessage* answer = nullptr;
        std::string text;
        if (handler.handleRequest(&question, &answer, &answerWriter) == 0 && answer != nullptr) {
            answer->marshal(answerWriter);
            text.assign("answered");
        }
        delete answer;
        return text;
    }

    ZKNConfigMgr configMgr;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler handler;
    std::string dir;
};

/* The input as text without the bytes a header line cannot hold. */
inline std::string headerText(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i)
        if (data[i] != '\r' && data[i] != '\n' && data[i] != 0) out.push_back(static_cast<char>(data[i]));
    return out;
}

}  // namespace zknfuzz

#endif
