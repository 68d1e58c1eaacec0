// The headers an external authentication application answers with, as the
// external authentication module reads them from the captured response:
// the eight header values percent-decoded, the attribute list split and
// its headers looked up, the level, the session lifetime, the server-task
// command with its session identifier, and the privilege attribute
// certificate handed to the authorization API (over a policy store made at
// start, whose credential key no input can know). Input: the application's
// response, status line and headers.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "azn.h"
#include "login_daemon.h"
#include "model/zkn_proxy_captured_response.h"
#include "zkn/msg/zkn_web_rsp_question.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_http_parser.h"
#include "zkn_eai_headers.h"

namespace {
zknfuzz::LoginDaemon* theDaemon = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The authorization runtime the certificate goes to.
    theDaemon = new zknfuzz::LoginDaemon();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static ZKNLocalMem* memory = [] {
        auto* m = new ZKNLocalMem();
        m->create(nullptr, 0, 16384);
        return m;
    }();
    ZKNSharedMemAllocator writer;
    writer.initialize(memory, 0, 16384);
    ZKNWebTransAnswerMarshaller answer(&writer);
    ZKNWebRspQuestion question;
    question.setHTTPBuffer(ZKNBuffer(bytes.data(), static_cast<int>(bytes.size())));
    ZKNProxyCapturedResponse response(nullptr);
    if (response.initialize(&question, &answer) != 0) return 0;

    const std::string names[] = {"dv-eai-redir-url", "dv-eai-pac",   "dv-eai-pac-svc", "dv-eai-user-id",
                                 "dv-eai-auth-level", "dv-eai-qop", "dv-eai-xatts",   "dv-eai-server-task"};
    std::string values[8];
    if (zkn_eai_header_values(&response, names, 8, values) != 0) return 0;
    std::vector<std::string> missing;
    zkn_eai_attributes(&response, values[6], &missing);
    zkn_eai_leading_level(values[4]);
    long seconds = 0;
    for (const auto& [name, value] : zkn_eai_attributes(&response, values[6], nullptr))
        if (name == "dv_eai_xattr_session_lifetime") zkn_eai_lifetime_seconds(value, &seconds);
    std::string session;
    if (zkn_eai_server_task_session(values[7], &session)) {
        ZKNStringT<char> decoded;
        ZKNHTTPParser::decodeURI(ZKNStringRefT<char>(session.c_str(), static_cast<int>(session.size())), &decoded);
    }
    if (!values[1].empty()) {
        azn_buffer_desc pac{values[1].size(), values[1].data()};
        azn_creds_h_t credential = 0;
        azn_pac_get_creds(&pac, values[2].empty() ? nullptr : values[2].c_str(), &credential);
        if (credential != 0) azn_creds_delete(&credential);
    }
    return 0;
}
