#include "zkn/rh/zkn_proxy_request_handler.h"

#include <string.h>

#include <optional>
#include <string>
#include <string_view>

#include "kv/kv_svc.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/zkn_http.h"
#include "zkn/zkn_trace.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn_request_trace_text.h"
#include "zkn_road_answer.h"
#include "zkn_road_svc.h"
#include "vhost/zkn_virtual_host_key.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn_unprot_resource_cache_manager.h"

namespace {

constexpr uint32_t kMemoryType = 0x35f02f80u;
constexpr time_t kReportInterval = 30;

template <class Text>
std::string text(const Text& t) {
    return std::string(t.getData(), static_cast<size_t>(t.getLen()));
}

/* The full URL without its query: a query may carry what a log must not keep. */
std::string urlWithoutQuery(ZKNProxyRequest& request) {
    ZKNStringRef url;
    if (request.getFullURL(&url) != 0) return std::string();
    std::string out = text(url);
    const size_t query = out.find('?');
    if (query != std::string::npos) out.resize(query);
    return out;
}

}  // namespace

unsigned long ZKNProxyRequestHandler::initialize(int workers, ZKNVirtualHostList* list,
                                                 ZKNUnprotResourceCacheManager* cacheManager,
                                                 ZKNProxyIFMsgFactory* factory) {
    ZKNProxyIFRequestHandler::initialize(factory);
    m_list = list;
    m_cacheManager = cacheManager;
    const unsigned long status = m_pool.initialize(kMemoryType, static_cast<uint32_t>(workers), 10, 100, 0);
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) {
        m_pluginTrace = registry->add("kvsarnik.plugin", 0, nullptr);
        m_requestTrace = registry->add("kvsarnik.request", 0, nullptr);
    }
    return status;
}

ZKNProxyRequestHandler::~ZKNProxyRequestHandler() {
    for (UnmatchedVHRecord* r = m_unmatched.exchange(nullptr); r != nullptr;) {
        UnmatchedVHRecord* next = r->next;
        delete r;
        r = next;
    }
}

void ZKNProxyRequestHandler::countUnmatched(ZKNProxyTransaction& transaction) {
    ZKNProxyRequest& request = *transaction.request();
    ZKNStringRef id;
    if (request.getServer() == nullptr || request.getServer()->getVHostID(&id) != 0) id = ZKNStringRef();
    const std::string_view serverId(id.getData() != nullptr ? id.getData() : "", static_cast<size_t>(id.getLen()));
    int security = 0;
    request.getSecurity(&security);
    auto findIn = [&](UnmatchedVHRecord* r) {
        for (; r != nullptr; r = r->next)
            if (r->security == security && r->serverId == serverId) return r;
        return static_cast<UnmatchedVHRecord*>(nullptr);
    };
    UnmatchedVHRecord* record = findIn(m_unmatched.load(std::memory_order_acquire));
    if (record == nullptr) {
        std::lock_guard<std::mutex> hold(m_unmatchedLock);
        UnmatchedVHRecord* head = m_unmatched.load(std::memory_order_relaxed);
        record = findIn(head);
        if (record == nullptr) {
            record = new (std::nothrow) UnmatchedVHRecord;
            if (record == nullptr) return;
            record->serverId = serverId;
            record->security = security;
            record->next = head;
            m_unmatched.store(record, std::memory_order_release);
        }
    }
    record->count.fetch_add(1, std::memory_order_relaxed);
    const time_t now = m_clock != nullptr ? m_clock() : time(nullptr);
    // One worker wins the report of a period; it reports every request
    // counted up to then.
    time_t last = record->lastReport.load(std::memory_order_relaxed);
    if (now < last + kReportInterval ||
        !record->lastReport.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return;
    const int32_t count = record->count.exchange(0, std::memory_order_relaxed);
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_warning, DVZIC0303W, count, record->serverId.c_str(),
               security != 0 ? "https" : "http", urlWithoutQuery(request).c_str());
}

void ZKNProxyRequestHandler::traceRequest(ZKNProxyTransaction* transaction) {
    if (m_requestTrace == nullptr || !m_requestTrace->passes(2)) return;
    ZKNProxyRequest& request = *transaction->request();
    std::string url = urlWithoutQuery(request);
    if (url.empty()) url = "<no url>";
    ZKNStringRef method;
    std::string methodText = request.getMethod(&method) == 0 ? text(method) : std::string("<no method>");
    m_requestTrace->ftrace(2, __FILE__, __LINE__, "Handling request: %.*s %.*s", static_cast<int>(methodText.size()),
                           methodText.data(), static_cast<int>(url.size()), url.data());
    if (!m_requestTrace->passes(9)) return;
    ZKNHTTPMethod kind = ZKN_HTTP_UNRECOGNIZED;
    request.getMethod(&kind);
    ZKNBuffer raw;
    unsigned long status = 0;
    if (kind == ZKN_HTTP_POST) {
        m_requestTrace->ftrace(9, __FILE__, __LINE__, "Note: POST data has not been displayed for security reasons.");
        status = request.getHTTPHeader(&raw);
    } else {
        status = request.getHTTPBuffer(&raw);
    }
    if (status != 0) {
        m_requestTrace->ftrace(9, __FILE__, __LINE__, "Couldn't get HTTP request buffer: 0x%X: %s",
                               static_cast<unsigned>(status), ZKNStatusText(status).c_str());
        return;
    }
    const std::string shown = zkn_request_trace_text(raw.getData(), raw.getLen());
    m_requestTrace->ftrace(9, __FILE__, __LINE__, "HTTP request buffer [%u bytes]:\n%.*s\n",
                           static_cast<unsigned>(shown.size()), static_cast<int>(shown.size()), shown.data());
}

unsigned long ZKNProxyRequestHandler::handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                                    ZKNSharedMemAllocator* memory) {
    ZKNCachingAllocator* allocator = m_pool.getAllocator();
    if (allocator == nullptr) return zkn_road_handler_status(DVZIC0012E);
    unsigned long handlerStatus = 0;
    {
        ZKNProxyTransaction transaction(allocator);
        ZKNProxyRequest request(allocator);
        ZKNProxyResponse response(allocator);
        auto* writer = new (std::nothrow) ZKNWebTransAnswerMarshaller(memory);
        if (writer == nullptr) {
            handlerStatus = DVZIC0012E;
        } else {
            writer->setRspCode(zkn_severe_error);
            unsigned long road = request.initialize(*static_cast<ZKNWebReqQuestionUnmarshaller*>(question), writer);
            ZKNHTTPMethod method = ZKN_HTTP_UNRECOGNIZED;
            if (road == 0) road = request.getMethod(&method);
            if (road == 0) road = response.initialize(writer, method == ZKN_HTTP_HEAD);
            if (road == 0) road = transaction.initialize(writer, &request, &response);

            ZKNStringRef ip;
            const std::string address = request.getClientIP(ip) == 0 ? text(ip) : std::string();
            ZKNTrace::setThreadIP(address.empty() ? nullptr : address.c_str());

            // A reload waits until this question is answered.
            std::optional<ZKNVirtualHostList::ReadGuard> hold;
            if (m_list != nullptr) hold.emplace(*m_list);
            ZKNVirtualHost* host = nullptr;
            if (road == 0) {
                uint32_t keyStatus = 0;
                host = findHost(transaction, &keyStatus);
                road = keyStatus;
            }
            std::string hostName;
            if (host != nullptr) {
                ZKNStringRef name;
                host->getName(&name);
                hostName = text(name);
                ZKNTrace::setThreadVH(hostName.c_str());
            }
            traceRequest(&transaction);
            if (road == 0) {
                if (host == nullptr || host->unprotected()) {
                    if (host == nullptr) countUnmatched(transaction);
                    transaction.setAnswerCode(zkn_continue_uninteresting);
                    writer->setRspCode(zkn_continue_uninteresting);
                } else if (auto* hostRoad = dynamic_cast<ZKNProtectedHostRoad*>(host->road())) {
                    road = hostRoad->handleRequest(transaction);
                } else {
                    // A protected host that cannot decide lets nothing through.
                    road = DVZIC0016E;
                }
            }
            ZKNTrace::setThreadVH(nullptr);

            ZKNProxyIFMsgInt level(static_cast<int32_t>(m_pluginTrace != nullptr ? m_pluginTrace->getLevel() : 0));
            writer->addCmd(zkn_rsp_set_trace_level, &level);
            // During the poll interval after a rebuild every answer carries
            // the master version, so that the plug-in notices the new one.
            if (m_cacheManager != nullptr && m_cacheManager->checkCacheAge()) {
                ZKNProxyUnprotResourceCache* cache = m_cacheManager->getCache();
                if (int locked = cache->readLock()) {
                    if (road == 0) road = static_cast<unsigned long>(locked);
                } else {
                    unsigned char version[ZKNEpochVersion::Size];
                    cache->version().get(version);
                    cache->unlock();
                    ZKNProxyIFMsgBuffer value;
                    value.set(version, sizeof version);
                    writer->addCmd(zkn_rsp_urc_version, &value);
                }
            }

            if (road == 0) {
                *answer = writer;
            } else {
                zkn_road_answer_failure(writer, road, answer);
            }
        }
    }
    m_pool.returnAllocator(allocator);
    return zkn_road_handler_status(handlerStatus);
}

ZKNVirtualHost* ZKNProxyRequestHandler::findHost(ZKNProxyTransaction& transaction, uint32_t* status) {
    ZKNVirtualHostKey key(transaction.cachingAllocator());
    *status = key.initialize(*transaction.request());
    if (*status != 0 || m_list == nullptr) return nullptr;
    return m_list->findByKey(key);
}
