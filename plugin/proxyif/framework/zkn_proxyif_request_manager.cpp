// The daemon's request manager and its worker threads.
#include "zkn/proxyif/zkn_proxyif_request_manager.h"

#include <time.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_error_message.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_trace.h"

unsigned long ZKNProxyIFRequestManager::initialize(const ZKNProxyIFSettings& settings, ZKNProxyIFThreadStats* stats) {
    if (m_running) return DVZIC0516E;
    ZKNProxyIFLog::initialize();
    m_stats = stats;
    m_guard = std::make_unique<ZKNIPCGuard>(ZKNIPCGuard::Daemon, geteuid(), settings.webServerUid,
                                            settings.path.c_str());
    m_pool = std::make_unique<ZKNSvrWorkerPool>(*m_guard);
    if (unsigned long st = m_pool->initialize(settings.workers, settings.workerSize)) {
        m_pool.reset();
        m_guard.reset();
        return st;
    }
    m_workers = m_pool->numWorkers();
    if (m_stats != nullptr) m_stats->setTotalThreads(m_workers);
    m_cleaner = std::make_unique<ZKNPoolCleaner>();
    if (unsigned long st = m_cleaner->initialize(m_pool.get(), settings.cleanupInterval, settings.maxSessionLifetime)) {
        m_cleaner.reset();
        m_pool->shutdown();
        m_pool.reset();
        return st;
    }
    m_running = true;
    return 0;
}

unsigned long ZKNProxyIFRequestManager::registerMsgHandler(int type, ZKNProxyIFRequestHandler* handler) {
    if (!m_running) {
        delete handler;
        return DVZIC0512E;
    }
    try {
        m_handlers.emplace_back(type, std::unique_ptr<ZKNProxyIFRequestHandler>(handler));
    } catch (...) {
        delete handler;
        return DVZIC0012E;
    }
    return 0;
}

ZKNProxyIFRequestHandler* ZKNProxyIFRequestManager::handlerFor(int type) const {
    for (const auto& h : m_handlers)
        if (h.first == type) return h.second.get();
    return nullptr;
}

unsigned long ZKNProxyIFRequestManager::startWorkers() {
    if (!m_running) return DVZIC0512E;
    try {
        m_threads.reserve(static_cast<size_t>(m_workers));
        for (int i = 0; i < m_workers; ++i) m_threads.emplace_back([this, i] { worker(i); });
    } catch (...) {
        return DVZIC0320E;
    }
    return 0;
}

unsigned long ZKNProxyIFRequestManager::shutdown() {
    if (!m_running) return 0;
    m_running = false;
    if (m_cleaner != nullptr) m_cleaner->shutdown();
    m_cleaner.reset();
    // Wake every worker thread; each sees the manager stopping and ends.
    for (size_t i = 0; i < m_threads.size(); ++i)
        ZKNSysVSemHelper::signal(m_pool->workerSemSet(), static_cast<int>(2 * i), 1);
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
    m_pool->shutdown();
    m_pool.reset();
    m_guard.reset();
    m_handlers.clear();
    return 0;
}

unsigned long ZKNProxyIFRequestManager::handleRequest(ZKNProxyIFRequestHandler* handler,
                                                      ZKNSharedMemIterator& reader, ZKNProxyIFMessage** answer,
                                                      ZKNSharedMemAllocator* writer) {
    if (handler == nullptr || answer == nullptr) return DVZIC0515E;
    ZKNProxyIFMsgFactory* factory = handler->getProxyMsgFactory();
    if (factory == nullptr) return DVZIC0513E;
    ZKNProxyIFMessage* question = nullptr;
    if (unsigned long st = factory->createMsg(&question)) return st;
    unsigned long st = question->unmarshal(reader, nullptr);
    if (st == 0) st = handler->handleRequest(question, answer, writer);
    question->deleteMe();
    return st;
}

unsigned long ZKNProxyIFRequestManager::writeErrorReply(ZKNSvrWorkerBuffer& worker, unsigned long status,
                                                        ZKNSharedMemAllocator& writer) {
    ZKN_IFTRACE("Creating new ZKNErrorMessage for error code %d...\n", static_cast<int>(status));
    ZKNErrorMessage message(static_cast<uint32_t>(status));
    ZKN_IFTRACE("Worker %d: Marshaling result...\n", worker.id());
    if (unsigned long st = message.marshal(writer)) return st;
    ZKN_IFTRACE("Worker %d: Writing result...\n", worker.id());
    return worker.writeResult(zkn_msg_error, writer);
}

unsigned long ZKNProxyIFRequestManager::sendErrorReply(ZKNSvrWorkerBuffer& worker, unsigned long status,
                                                       ZKNSharedMemAllocator& writer) {
    const int32_t ticket = worker.questionTicket();
    const bool askerSpins = worker.askerSpins();
    if (unsigned long st = writeErrorReply(worker, status, writer)) return st;
    ZKN_IFTRACE("Worker %d: Signalling result...\n", worker.id());
    if (askerSpins) return worker.releaseAnswer(ticket);
    worker.markAnswered(ticket);
    return worker.signalResult();
}

void ZKNProxyIFRequestManager::worker(int slot) {
    ZKNSvrWorkerBuffer buffer;
    if (m_pool->getWorker(slot, &buffer) != 0) return;
    if (m_stats != nullptr) m_stats->activate();
    int errors = 0;
    bool recovering = false;
    for (;;) {
        if (m_stats != nullptr) m_stats->deactivate();
        unsigned long r = buffer.waitRequest();
        if (m_stats != nullptr) m_stats->activate();
        if (!m_running) break;
        unsigned long post = 0;
        if (r == 0) {
            zkn_worker_info* record = buffer.record();
            zkn_ipc::store(&record->inUse, 2);
            const int32_t ticket = buffer.questionTicket();
            const bool askerSpins = buffer.askerSpins();
            ZKNSharedMemAllocator writer;
            if (buffer.getResultAllocator(&writer) == 0) {
                int type = 0;
                ZKNSharedMemIterator reader;
                ZKNProxyIFMessage* answer = nullptr;
                r = buffer.readRequest(&type, &reader);
                ZKNProxyIFRequestHandler* handler = nullptr;
                if (r == 0 && (handler = handlerFor(type)) == nullptr) r = DVZIC0518E;
                const bool handled = r == 0;
                if (handled) {
                    r = handleRequest(handler, reader, &answer, &writer);
                    // The answer goes into the slice while the worker is
                    // still this thread's: once it is marked free another
                    // question may be written there.
                    if (r == 0) r = answer != nullptr ? answer->marshal(writer) : DVZIC0515E;
                    if (r == 0) r = buffer.writeResult(answer->getType(), writer);
                }
                if (answer != nullptr) answer->deleteMe();
                bool answered = r != DVZIC0522E;
                if (answered && r != 0) {
                    writer.reset();
                    post = writeErrorReply(buffer, r, writer);
                    answered = post == 0;
                }
                if (answered && !askerSpins) buffer.markAnswered(ticket);
                if (handled) {
                    m_pool->lockState();
                    int32_t now = static_cast<int32_t>(time(nullptr));
                    if (m_pool->getState(slot) == ZKN_WORKER_CLEANED) {
                        ZKN_IFTRACE_L(2, "Freeing cleaned worker %d: Cleaned: %d, Freed: %ld", slot,
                                      zkn_ipc::load(&record->timeStamp), static_cast<long>(now));
                        // The question gave up or was reset: nobody waits.
                        r = DVZIC0543W;
                        answered = false;
                    }
                    zkn_ipc::store(&record->timeStamp, now);
                    zkn_ipc::store(&record->inUse, 1);
                    m_pool->setState(slot, ZKN_WORKER_FREE);
                    m_pool->unlockState();
                    if (m_beforePost != nullptr) m_beforePost(slot);
                }
                // A post that comes after the question gave up is recognised
                // by the plug-in from the ticket echo: the next question on
                // the worker wrote its own ticket over it. An asker that
                // watches gets its echo only now that the worker is free,
                // and a post only if it sleeps.
                if (answered) post = askerSpins ? buffer.releaseAnswer(ticket) : buffer.signalResult();
            }
        }
        if (r != 0 || post != 0) {
            if (++errors >= 100) {
                if (!recovering) {
                    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0539E, buffer.id());
                    errors = 0;
                    recovering = true;
                    if (m_pool->getWorker(slot, &buffer) != 0) break;
                    continue;
                }
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0540E, buffer.id());
                r = DVZIC0541E;
            }
        } else {
            if (recovering)
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC0542W, buffer.id());
            errors = 0;
            recovering = false;
        }
        ZKNTrace::setThreadIP(nullptr);
        if (r == DVZIC0522E || post == DVZIC0522E) {
            if (!m_running || m_pool->getWorker(slot, &buffer) != 0) break;
            continue;
        }
        if (r == DVZIC0527E || r == DVZIC0541E) break;
        if (r != 0) ZKN_IFTRACE("Worker %d: Unable to process request --> return code = %d\n", slot, static_cast<int>(r));
    }
    if (m_stats != nullptr) m_stats->deactivate();
}
