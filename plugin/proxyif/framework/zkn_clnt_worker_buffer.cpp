// The plug-in's side of one worker's slice.
#include "zkn/proxyif/zkn_clnt_worker_buffer.h"

#include <time.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_proxyif_log.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

namespace {

// Tickets need not be unique across processes: the daemon writes the echo
// only while no other asker can have the worker (before it is marked free,
// or, to an asker that watches, while the worker's in-use mark still keeps
// takers away, and then only over this question's own ticket), so the next
// taker's ticket always overwrites an earlier echo. A counter of each
// thread's own keeps web-server threads from sharing a cache line.
thread_local uint32_t t_nextTicket = 1;

// How long an asker watches for the answer before it sleeps: about the
// time of a quick answer from a daemon thread that is awake. An answer
// caught in that time spares both sides a semaphore call and the asker a
// wake-up; a longer watch would burn the web server's processor time on
// the slower questions, whose wake-up is a small part of their time. The
// clock is read every few steps only: a step is a pause of the processor.
constexpr int64_t kAnswerWatchNs = 20000;
constexpr int kStepsPerClockRead = 16;

// A thread's watches follow what they catch: one that saw no answer halves
// the next (down to a few looks), one that caught it gives the next the
// whole time again, and every kProbeEvery-th question watches the whole
// time regardless. Under a daemon whose answers take longer than a watch
// (a loaded web server, slow questions) the asker then sleeps almost at
// once instead of holding a processor the daemon's threads may need.
constexpr unsigned kProbeEvery = 32;
thread_local int64_t t_watchNs = kAnswerWatchNs;
thread_local unsigned t_questions = 0;

inline void watch_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

unsigned long ZKNClntWorkerBuffer::resetResult() { return ZKNSysVSemHelper::setValue(m_semId, m_resSem, 0); }

void ZKNClntWorkerBuffer::getRequestAllocator(ZKNSharedMemAllocator* writer) {
    int32_t reqOffset = zkn_ipc::roundUp4(m_start) + zkn_ipc::kSliceHeadSize;
    zkn_ipc::store(&head()->reqOffset, reqOffset);
    writer->initialize(m_segment, reqOffset, m_start + m_size - reqOffset);
}

unsigned long ZKNClntWorkerBuffer::writeRequest(int type, const ZKNSharedMemAllocator& writer) {
    zkn_worker_buffer* h = head();
    int32_t reqOffset = writer.start();
    int32_t reqLength = writer.filled();
    int32_t resOffset = zkn_ipc::roundUp4(reqOffset + reqLength);
    m_ticket = static_cast<int32_t>(t_nextTicket++ << 2);
    zkn_ipc::store(&h->reserved, m_ticket);
    zkn_ipc::store(&h->reqType, type);
    zkn_ipc::store(&h->resType, 0);
    zkn_ipc::store(&h->resLength, zkn_ipc::kAskerSpins);
    zkn_ipc::store(&h->reqLength, reqLength);
    zkn_ipc::store(&h->resOffset, resOffset);
    ZKN_IFTRACE("Wrote request --> Start Offset = %d, Length = %d\n, Result Start Offset = %d\n", reqOffset,
                reqLength, resOffset);
    return 0;
}

unsigned long ZKNClntWorkerBuffer::signalRequest() { return ZKNSysVSemHelper::signal(m_semId, m_reqSem, 1); }

bool ZKNClntWorkerBuffer::answeredWithoutPost() {
    int32_t* word = &head()->reserved;
    const int32_t echo = m_ticket | zkn_ipc::kAnswered;
    const int32_t unposted = echo | zkn_ipc::kAskerAsleep;
    const int64_t watchNs = ++t_questions % kProbeEvery == 0 ? kAnswerWatchNs : t_watchNs;
    int64_t until = 0;
    for (int step = 1;; ++step) {
        const int32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if (seen == unposted) {
            t_watchNs = kAnswerWatchNs;
            return true;
        }
        // A daemon that always posts: its post is there or on its way.
        if (seen == echo) return false;
        if (step % kStepsPerClockRead == 0) {
            const int64_t now = now_ns();
            if (until == 0) until = now + watchNs;
            else if (now >= until) break;
        }
        watch_pause();
    }
    int32_t seen = m_ticket;
    if (__atomic_compare_exchange_n(word, &seen, m_ticket | zkn_ipc::kAskerAsleep, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        t_watchNs /= 2;
        return false;
    }
    // The echo came before the word said that this thread sleeps.
    return seen == unposted;
}

unsigned long ZKNClntWorkerBuffer::waitResult(int64_t limitMs) {
    return ZKNSysVSemHelper::wait(m_semId, m_resSem, 1, limitMs);
}

unsigned long ZKNClntWorkerBuffer::readResult(int* type, ZKNSharedMemIterator* reader) {
    zkn_worker_buffer* h = head();
    return readChain(&h->resType, &h->resOffset, &h->resLength, type, reader);
}

bool ZKNClntWorkerBuffer::answerIsOurs() const {
    const int32_t seen = __atomic_load_n(&head()->reserved, __ATOMIC_ACQUIRE);
    return (seen & ~zkn_ipc::kAskerAsleep) == (m_ticket | zkn_ipc::kAnswered);
}
