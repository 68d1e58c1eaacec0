#include "zkn_proxy_transaction.h"

#include <string.h>


#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/zkn_trace.h"

ZKNTrace* ZKNProxyTransaction::m_trace = nullptr;

namespace {

bool passes(unsigned long status) { return status == 0 || status == DVZIC0001E; }
}  // namespace

ZKNProxyTransaction::ZKNProxyTransaction(ZKNCachingAllocator* allocator)
    : ZKNTransaction(allocator), m_cachingAllocator(allocator) {
    // Once per process; a function-local static costs one load afterwards.
    static const bool traced = (initializeTrace(), true);
    (void)traced;
}

ZKNProxyTransaction::~ZKNProxyTransaction() {
    m_writer = nullptr;
    m_proxyRequest = nullptr;
    m_proxyResponse = nullptr;
}

void ZKNProxyTransaction::initializeTrace() {
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    m_trace = registry != nullptr ? registry->add("kvsarnik.transaction", 0, nullptr) : nullptr;
}

int ZKNProxyTransaction::initialize(ZKNWebTransAnswerMarshaller* writer, ZKNProxyRequest* request,
                                    ZKNProxyResponse* response) {
    m_writer = writer;
    m_proxyRequest = request;
    m_proxyResponse = response;
    if (m_trace == nullptr) return static_cast<int>(DVZIC0012E);
    m_request = request;
    m_response = response;
    return 0;
}

int ZKNProxyTransaction::finalize() {
    unsigned long status = m_proxyRequest != nullptr ? m_proxyRequest->finalizeHeader() : 0;
    if (passes(status) && m_proxyRequest != nullptr) status = m_proxyRequest->finalizeBody();
    if (passes(status) && m_proxyResponse != nullptr) status = m_proxyResponse->finalizeHeader();
    if (passes(status) && m_proxyResponse != nullptr) status = m_proxyResponse->finalizeBody();
    if (!passes(status)) return static_cast<int>(status);
    if (m_writer == nullptr) return static_cast<int>(DVZIC0016E);
    m_writer->setRspCode(m_answerCode);
    return 0;
}

unsigned long ZKNProxyTransaction::logMessage(zkn_log_levels_e, const char*) { return DVZIC0001E; }

void* ZKNProxyTransaction::reallocate(void* block, unsigned size) {
    return ZKNAllocator::reallocate(m_cachingAllocator, block, 0, size);
}

void* ZKNProxyTransaction::duplicate(const void* text) {
    if (text == nullptr) return nullptr;
    return ZKNAllocator::duplicate(m_cachingAllocator, text, strlen(static_cast<const char*>(text)) + 1);
}
