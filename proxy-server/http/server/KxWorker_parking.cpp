// Keep-alive parking: connections between two requests wait in one poll
// set watched by one thread per pool instead of holding a worker.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvweb/KVWSocketUtil.h"
#include "http/server/KxConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/kx_connection_entry.h"
#include "kx_conn_log.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {
constexpr int32_t kPollGrowth = 128;
}

KxWorker::PollSet::~PollSet() {
    std::free(fds);
    std::free(entries);
}

void KxWorker::PollSet::setEntry(int fd, PersistentEntry* entry) {
    if (count >= static_cast<uint64_t>(capacity)) {
        const int32_t grown = capacity + kPollGrowth;
        auto* newFds = static_cast<pollfd*>(std::realloc(fds, sizeof(pollfd) * grown));
        if (newFds == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0150E);
        fds = newFds;
        auto* newEntries = static_cast<PersistentEntry**>(std::realloc(entries, sizeof(PersistentEntry*) * grown));
        if (newEntries == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0150E);
        entries = newEntries;
        capacity = grown;
    }
    fds[count] = pollfd{fd, POLLIN, 0};
    entries[count] = entry;
    if (entry != nullptr) entry->pollIndex = static_cast<int32_t>(count);
    ++count;
}

void KxWorker::PollSet::clearEntry(int32_t i) {
    if (i < 0 || i >= capacity || static_cast<uint64_t>(i) >= count) return;
    const uint64_t last = count - 1;
    fds[i] = fds[last];
    entries[i] = entries[last];
    if (entries[i] != nullptr) entries[i]->pollIndex = i;
    entries[last] = nullptr;
    fds[last].fd = -1;
    --count;
}

int KxWorker::addPersistentEntry(KxConnector* connector, int32_t requests) {
    if (stopped_) return -1;
    auto* entry = new PersistentEntry;
    entry->connector = connector;
    entry->requests = requests;
    entry->parkedAt = static_cast<int64_t>(std::time(nullptr));
    pthread_mutex_lock(&parkedMutex_);
    if (parkedCount_ < kxcfg.server_max_idle_persistent_connections) {
        ++parkedCount_;
        entry->next = parkedHead_;
        parkedHead_ = entry;
        pthread_mutex_unlock(&parkedMutex_);
        const char byte = 0;
        size_t taken = 0;
        KVWSocketUtil::writeSocketTimeout(nullptr, wakeFds_[0], &byte, 1, &taken, 0);
        return 0;
    }
    pthread_mutex_unlock(&parkedMutex_);
    entry->clear();
    delete entry;
    return -1;
}

void* KxPersistentPoolThread(void* pool) {
    static_cast<KxWorker*>(pool)->waitOnConnections();
    return nullptr;
}

// Always poll(): select() can't watch descriptors from 1024 up, and the
// descriptor ceiling may lie above that.
void KxWorker::waitOnConnections() {
    const int64_t tp = kxcfg.client_keepalive_time;
    const int intervalSeconds = tp > 5 ? static_cast<int>(tp / 2) : 2;
    PollSet set;
    set.setEntry(wakeFds_[1], nullptr);
    PersistentEntry* watchHead = nullptr;
    PersistentEntry* watchTail = nullptr;
    int32_t removed = 0;

    while (!shuttingDown_) {
        pthread_mutex_lock(&parkedMutex_);
        parkedCount_ -= removed;
        PersistentEntry* taken = parkedHead_;
        parkedHead_ = nullptr;
        pthread_mutex_unlock(&parkedMutex_);
        removed = 0;
        while (taken != nullptr) {
            PersistentEntry* next = taken->next;
            taken->next = nullptr;
            if (watchTail != nullptr) watchTail->next = taken; else watchHead = taken;
            watchTail = taken;
            set.setEntry(taken->connector->socket(), taken);
            taken = next;
        }

        const int ready = ::poll(set.fds, set.count, intervalSeconds * 1000);
        if (shuttingDown_) break;
        if (ready > 0 && set.fds[0].revents != 0) {
            char scratch[1024];
            size_t got = 0;
            KVWSocketUtil::readSocketTimeout(nullptr, wakeFds_[1], scratch, sizeof scratch, &got, 0);
        }

        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        PersistentEntry* prev = nullptr;
        for (PersistentEntry* e = watchHead; e != nullptr;) {
            PersistentEntry* next = e->next;
            const short revents = (ready > 0 && e->pollIndex >= 0) ? set.fds[e->pollIndex].revents : 0;
            const bool isReady = revents != 0;
            const bool expired = e->parkedAt < now - e->connector->keepAliveTimeout.sec;
            if (!isReady && !expired) {
                prev = e;
                e = next;
                continue;
            }
            if (prev != nullptr) prev->next = next; else watchHead = next;
            if (watchTail == e) watchTail = prev;
            set.clearEntry(e->pollIndex);
            e->pollIndex = -1;
            KxConnector* conn = e->connector;
            if (isReady && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                delete conn;
            } else if (expired) {
                delete conn;
            } else if (addEntry(conn, e->requests, kx_connection_entry(), 0) != 0) {
                delete conn;
            }
            e->clear();
            delete e;
            ++removed;
            e = next;
        }
    }
    PersistentEntry::deleteList(watchHead);
}
