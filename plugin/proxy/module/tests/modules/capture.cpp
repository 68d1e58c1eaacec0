// Captured responses for the tests. The post-authorization kind asks to see
// the back-end response of every request below "capture-prefix" (default
// "/capture/"), under the session's identifier; the response kind answers a
// captured response whose status is "answer-code" (default 404) with a page
// of its own naming the request and the back end's status, and copies any
// other into the answer (status, content type, body): the plug-in sends the
// daemon's response in place of the one it captured. A response module's attempt to
// change the request is recorded in the page ("request-change: <status>").
// A response of status "refuse-code" (default 418) is called malformed.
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
        const int refuse = config.add("refuse-code", ZKNModuleConfig::kInteger, "418");
        const uint32_t status = config.load();
        if (status == 0) m_code = config.integer(code);
        if (status == 0) m_refuse = config.integer(refuse);
        return status;
    }
    uint32_t shutdown() override { return 0; }
    uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef*) override {
        int code = 0;
        ZKNProxyResponse* response = transaction->response();
        if (response->getCode(&code) != 0) return DVZIC0002E;
        if (code == m_refuse) return DVZIC0257E;
        if (code != m_code) {
            // The plug-in answers with the daemon's response only: the back
            // end's is copied into it.
            ZKNBuffer body;
            ZKNNCPStringRef type;
            if (response->getContentType(&type) == 0 && type.getLen() > 0)
                response->setContentType(type);
            response->setCode(code);
            if (response->getBody(&body) == 0 && body.getLen() > 0) {
                const unsigned long status = response->setBody(body);
                if (status != 0) return static_cast<uint32_t>(status);
            }
            transaction->setAnswerCode(zkn_send_rsp_to_client);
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
    int m_refuse = 418;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, CaptureKind)
ZKN_MODULE_FACTORY(zkn_response_module_create, ZKNResponseModule, AnswerKind)
