// Feeds arbitrary bytes to the captured-response view as the plug-in would
// hand them back, then asks every getter; the answer it writes goes into a
// worker buffer of the usual size.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "model/zkn_proxy_captured_response.h"
#include "zkn/msg/zkn_web_rsp_question.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes get their own copy, so that a read past them is caught.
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

    int code = 0;
    response.getCode(&code);
    for (const char* name : {"Content-Type", "set-cookie", "Location", "X"}) {
        ZKNStringRef value;
        if (response.getUTF8Header(ZKNStringRef(name), &value) == 0)
            while (response.getNextUTF8Header(&value) == 0) {
            }
    }
    ZKNNCPStringRef type, value, path, domain;
    response.getContentType(&type);
    int version = 0;
    if (response.getCookie(ZKNStringRef("a"), &value, &path, &domain, &version) == 0)
        while (response.getNextCookie(&value, &path, &domain, &version) == 0) {
        }
    ZKNBuffer body;
    response.getBody(&body);
    ZKNHTTPHeaderSet* headers = nullptr;
    response.getHeaderSet(&headers);
    answer.marshal(writer);
    return 0;
}
