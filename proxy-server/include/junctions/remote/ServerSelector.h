// Which of a remote junction's servers gets a request. Healthier servers
// always win; among running servers the least busy win; ties rotate through
// the junction's round-robin counter; servers in health 0 are still chosen
// when nothing better is left. The counter is shared by every request of the
// junction and advanced with an atomic fetch-and-add, so concurrent choices
// neither lose nor repeat a turn.
#ifndef JUNCTIONS_REMOTE_SERVERSELECTOR_H
#define JUNCTIONS_REMOTE_SERVERSELECTOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>

class JunctionServer;

// One server as seen by one request: a snapshot of its health (3 is
// running) and active requests, and whether this request excluded it.
struct JctServerScheduleInfo {
    JunctionServer* server = nullptr;
    int32_t health = 0;
    uint32_t activeRequests = 0;
    bool excluded = false;
    // Creation time of the request's session; 0 without one.
    int64_t sessionCreated = 0;
};

class ServerSelector {
  public:
    // The index of the chosen entry, or count when none can be chosen.
    size_t selectServer(const JctServerScheduleInfo* infos, size_t count);

    uint32_t roundRobinCounter() const { return counter_.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint32_t> counter_{0};
};

#endif
