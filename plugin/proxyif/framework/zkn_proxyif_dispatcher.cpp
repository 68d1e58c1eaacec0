// The plug-in's dispatcher: one question, one worker, one answer.
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"

#include "pic_msgs.h"
#include "zkn/msg/zkn_error_message.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"
#include "zkn/zkn_assert.h"

unsigned long ZKNProxyIFDispatcher::initialize(ZKNLog*, const ZKNProxyIFSettings& settings) {
    if (m_initialized) return DVZIC0516E;
    m_initialized = true;
    ZKNProxyIFLog::initialize();
    m_waitMs = settings.answerWaitMs();
    m_guard = std::make_unique<ZKNIPCGuard>(ZKNIPCGuard::Plugin, settings.daemonUid, geteuid(),
                                            settings.path.c_str());
    m_pool = std::make_unique<ZKNClntWorkerPool>(*m_guard);
    m_pool->setRefreshLimit(m_waitMs);
    unsigned long st = m_pool->initialize();
    if (st == 0) st = registerProxyMsgFactory(new (std::nothrow) ZKNErrorMessageFactory());
    if (st != 0) shutdown();
    return st;
}

unsigned long ZKNProxyIFDispatcher::registerProxyMsgFactory(ZKNProxyIFMsgFactory* factory) {
    if (!m_initialized) {
        delete factory;
        return DVZIC0512E;
    }
    if (factory == nullptr) return DVZIC0012E;
    try {
        m_factories.emplace_back(factory);
    } catch (...) {
        delete factory;
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNProxyIFDispatcher::shutdown() {
    if (!m_initialized) return 0;
    m_initialized = false;
    m_factories.clear();
    if (m_pool != nullptr) m_pool->shutdown();
    m_pool.reset();
    m_guard.reset();
    return 0;
}

unsigned long ZKNProxyIFDispatcher::sendRequest(ZKNClntWorkerBuffer& worker, ZKNProxyIFMessage& question,
                                                 bool* sent) {
    ZKNSharedMemAllocator writer;
    worker.getRequestAllocator(&writer);
    if (unsigned long st = question.marshal(writer)) return st;
    worker.writeRequest(question.getType(), writer);
    unsigned long st = worker.signalRequest();
    *sent = st == 0;
    return st;
}

unsigned long ZKNProxyIFDispatcher::receiveResult(ZKNClntWorkerBuffer& worker, ZKNProxyIFMessage** answer,
                                                  void* context, bool* collected) {
    // The wait is cut into slices; between them a daemon whose process is
    // gone ends it, since nothing will ever post this answer.
    const int64_t deadline = m_waitMs > 0 ? ZKNSysVSemHelper::nowMs() + m_waitMs : 0;
    // An answer seen while this thread still watched comes without a post.
    for (bool wait = !worker.answeredWithoutPost(); wait;) {
        const int64_t left =
            m_waitMs > 0 ? deadline - ZKNSysVSemHelper::nowMs() : ZKNClntWorkerPool::kLivenessSliceMs;
        if (left <= 0) return DVZIC0526E;
        const unsigned long st = worker.waitResult(
            left < ZKNClntWorkerPool::kLivenessSliceMs ? left : ZKNClntWorkerPool::kLivenessSliceMs);
        if (st != 0) {
            if (st != DVZIC0526E) return st;
            if (m_pool->peerGone()) return DVZIC0547E;
            continue;
        }
        if (zkn_ipc::load(&worker.record()->cleaned) == 1) {
            *collected = true;
            return DVZIC0543W;
        }
        if (worker.answerIsOurs()) break;
        // The daemon finished an earlier question on this worker after that
        // question had given up: its post is not ours, our answer follows.
        ZKN_IFTRACE_L(2, "Worker %d: discarding a late answer to an earlier question\n", worker.id());
    }
    *collected = true;
    int type = 0;
    ZKNSharedMemIterator reader;
    if (unsigned long st = worker.readResult(&type, &reader)) return st;
    ZKNProxyIFMsgFactory* factory = nullptr;
    for (auto& f : m_factories) {
        if (f->getType() == type) {
            factory = f.get();
            break;
        }
    }
    if (factory == nullptr) return DVZIC0513E;
    if (unsigned long st = factory->createMsg(answer)) return st;
    unsigned long st = (*answer)->unmarshal(reader, context);
    if (st != 0) {
        (*answer)->deleteMe();
        *answer = nullptr;
    }
    return st;
}

unsigned long ZKNProxyIFDispatcher::dispatch(ZKNProxyIFMessage& question, ZKNProxyIFMessage** answer, void* context,
                                             bool* shouldRetry) {
    ZKN_ASSERT(shouldRetry);
    *shouldRetry = false;
    *answer = nullptr;
    if (!m_initialized) return DVZIC0512E;
    // A daemon known to be gone is not asked: the question fails at once
    // (503) until a refresh finds the objects of a new one. Taking a worker
    // looks at the daemon's liveness count in the same call.
    bool refresher = false;
    ZKNClntWorkerBuffer worker;
    int generation = 0;
    unsigned long r = m_pool->getFreeWorker(&worker, m_waitMs, &generation);
    if (r == 0) {
        if (worker.resultMayBePosted()) r = worker.resetResult();
        bool sent = false;
        bool collected = false;
        if (r == 0) r = sendRequest(worker, question, &sent);
        if (r == 0) r = receiveResult(worker, answer, context, &collected);
        if (r == DVZIC0522E || r == DVZIC0528E) refresher = m_pool->refresher(generation);
        // A question that ran out of time is given up for good: its worker
        // stays out of use until the daemon's thread is done with it.
        m_pool->replaceWorker(&worker, r == DVZIC0526E || r == DVZIC0547E, sent && !collected);
    } else if (r == DVZIC0522E || r == DVZIC0528E) {
        refresher = m_pool->refresher(generation);
    }
    if (r == 0) return 0;
    if (r == DVZIC0543W) {
        *shouldRetry = true;
        return 0;
    }
    if (r == DVZIC0522E || r == DVZIC0528E) {
        if (refresher) {
            *shouldRetry = m_pool->refresh() == 0;
        } else {
            m_pool->waitRefresh();
            *shouldRetry = true;
        }
        return DVZIC0522E;
    }
    return r;
}
