// Captured responses for the tests. The post-authorization kind asks to see
// the back-end response of every request below "capture-prefix" (default
// "/capture/"), under the session's identifier; the response kind answers a
// captured response whose status is "answer-code" (default 404) with a page
// of its own naming the request and the back end's status, and lets any
// other through as the back end sent it. A response module's attempt to
// change the request is recorded in the page ("request-change: <status>").
#include "test_module_util.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"

using namespace zkntest_module;

namespace {

class CaptureKind : public ZKNPostAuthznModule {
public:
    uint32_t initialize() override {
        ZKNModuleConfig config(*this);
        const int prefix = config.add("capture-prefix", ZKNModuleConfig::kString, "/capture/");
        const uint32_t status = config.load();
        if (status == 0) m_prefix = config.string(prefix);
        return status;
    }
    uint32_t shutdown() override { return 0; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision*) override {
        if (uriOf(transaction).compare(0, m_prefix.size(), m_prefix) != 0) return 0;
        ZKNSession* session = sessionRef->getSession();
        ZKNStringRef id;
        if (session == nullptr || session->getSessionID(&id) != 0) return 0;
        return static_cast<uint32_t>(transaction->response()->captureResponse(id));
    }

private:
    std::string m_prefix;
};

class AnswerKind : public ZKNResponseModule {
public:
    uint32_t initialize() override {
        ZKNModuleConfig config(*this);
        const int code = config.add("answer-code", ZKNModuleConfig::kInteger, "404");
        const uint32_t status = config.load();
        if (status == 0) m_code = config.integer(code);
        return status;
    }
    uint32_t shutdown() override { return 0; }
    uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef*) override {
        int code = 0;
        ZKNProxyResponse* response = transaction->response();
        if (response->getCode(&code) != 0 || code != m_code) {
            transaction->setAnswerCode(zkn_continue_uninteresting);
            return 0;
        }
        const unsigned long change =
            transaction->request()->setHeader(ZKNStringRef("X-Zkntest-Late"), ZKNStringRef("yes"));
        return sendPage(transaction, 200,
                        "captured answer for %URL%: back end said %STATUS%; request-change: " +
                            std::to_string(change) + "\n",
                        std::to_string(code));
    }

private:
    int m_code = 404;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, CaptureKind)
ZKN_MODULE_FACTORY(zkn_response_module_create, ZKNResponseModule, AnswerKind)
