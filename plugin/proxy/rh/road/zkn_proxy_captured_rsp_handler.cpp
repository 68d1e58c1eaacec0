#include "zkn/rh/zkn_proxy_captured_rsp_handler.h"

#include <strings.h>

#include <optional>
#include <string>

#include "kv/kv_svc.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/msg/zkn_web_rsp_question.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/zkn_trace.h"
#include "model/zkn_proxy_captured_response.h"
#include "model/zkn_proxy_const_request.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn_request_trace_text.h"
#include "zkn_road_answer.h"
#include "zkn_road_svc.h"
#include "vhost/zkn_virtual_host.h"
#include "vhost/zkn_virtual_host_key.h"
#include "vhost/zkn_virtual_host_list.h"

namespace {

constexpr uint32_t kMemoryType = 0x35f02f9fu;

}  // namespace

unsigned long ZKNProxyCapturedRspHandler::initialize(int workers, ZKNVirtualHostList* list,
                                                     ZKNProxyIFMsgFactory* factory) {
    ZKNProxyIFRequestHandler::initialize(factory);
    m_list = list;
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance())
        m_trace = registry->add("kvsarnik.response", 0, nullptr);
    return m_pool.initialize(kMemoryType, static_cast<uint32_t>(workers), 10, 100, 0);
}

void ZKNProxyCapturedRspHandler::traceResponse(ZKNProxyTransaction& transaction, const char* vhostId, int vhostLen) {
    if (m_trace == nullptr || !m_trace->passes(2)) return;
    ZKNProxyResponse* response = transaction.response();
    ZKNStringRef session;
    response->getSessionID(&session);
    int code = 0;
    response->getCode(&code);
    ZKNBuffer raw;
    auto* captured = static_cast<ZKNProxyCapturedResponse*>(response);
    const std::string shown = captured->getHTTPBuffer(&raw) == 0 && raw.getLen() > 0
                                  ? zkn_request_trace_text(raw.getData(), raw.getLen())
                                  : std::string("<empty body>");
    const std::string sessionText = session.getLen() > 0
                                        ? std::string(session.getData(), static_cast<size_t>(session.getLen()))
                                        : std::string("<no session id>");
    if (vhostLen <= 0) {
        vhostId = "<no vhost id>";
        vhostLen = 13;
    }
    m_trace->ftrace(2, __FILE__, __LINE__, "Handling response: [%.*s] %.*s %d\n%.*s", vhostLen, vhostId,
                    static_cast<int>(sessionText.size()), sessionText.data(), code, static_cast<int>(shown.size()),
                    shown.data());
}

unsigned long ZKNProxyCapturedRspHandler::handleRequest(ZKNProxyIFMessage* message, ZKNProxyIFMessage** answer,
                                                        ZKNSharedMemAllocator* memory) {
    ZKNCachingAllocator* allocator = m_pool.getAllocator();
    if (allocator == nullptr) return zkn_road_handler_status(DVZIC0012E);
    auto* question = static_cast<ZKNWebRspQuestion*>(message);
    unsigned long handlerStatus = 0;
    {
        // Declared first: the restored request reads it while it lives.
        ZKNCapturedRestore restore;
        ZKNProxyTransaction transaction(allocator);
        ZKNProxyCapturedResponse response(allocator);
        ZKNProxyConstRequest request(allocator);
        auto* writer = new (std::nothrow) ZKNWebTransAnswerMarshaller(memory);
        if (writer == nullptr) {
            handlerStatus = DVZIC0012E;
        } else {
            writer->setRspCode(zkn_severe_error);
            ZKNStringRef vhostId;
            int secure = 0;
            question->getVHostID(&vhostId);
            question->isSecure(&secure);
            unsigned long status = static_cast<unsigned long>(response.initialize(question, writer));
            if (status == 0) {
                request.setSecure(secure);
                status = static_cast<unsigned long>(transaction.initialize(writer, &request, &response));
            }
            if (status == 0) traceResponse(transaction, vhostId.getData(), vhostId.getLen());

            // A reload waits until this response is answered.
            std::optional<ZKNVirtualHostList::ReadGuard> hold;
            if (m_list != nullptr) hold.emplace(*m_list);
            if (status == 0) {
                ZKNVirtualHostKey key(allocator);
                status = key.initialize(vhostId, secure == 1);
                ZKNVirtualHost* host = status == 0 && m_list != nullptr ? m_list->findByKey(key) : nullptr;
                auto* road = host != nullptr && !host->unprotected()
                                 ? dynamic_cast<ZKNProtectedHostRoad*>(host->road())
                                 : nullptr;
                if (status != 0) {
                } else if (road != nullptr) {
                    status = road->handleResponse(transaction, restore);
                } else if (host != nullptr && !host->unprotected()) {
                    // A protected host that cannot run its modules lets
                    // nothing through.
                    status = DVZIC0016E;
                } else {
                    const std::string id(vhostId.getData() != nullptr ? vhostId.getData() : "",
                                         static_cast<size_t>(vhostId.getLen() > 0 ? vhostId.getLen() : 0));
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_warning, DVZIC0302W, id.c_str());
                    transaction.setAnswerCode(zkn_continue_uninteresting);
                    writer->setRspCode(zkn_continue_uninteresting);
                }
            }
            if (status == 0) {
                *answer = writer;
            } else {
                zkn_road_answer_failure(writer, status, answer);
            }
        }
    }
    m_pool.returnAllocator(allocator);
    return zkn_road_handler_status(handlerStatus);
}
