// What the test engine counts, for the tests that load it in their own
// process: ixeSymbol(OBREL_PROBE_CODE) gives the counters.
#ifndef OBREL_PROBE_H
#define OBREL_PROBE_H

#include <atomic>

constexpr int OBREL_PROBE_CODE = 1000;

struct ObrelProbe {
    std::atomic<long> handles{0};
    std::atomic<long> parameters{0};
    std::atomic<long> connections{0};
    std::atomic<long> closed{0};
    std::atomic<long> requestBytes{0};
    std::atomic<long> responseBytes{0};
    std::atomic<long> findings{0};
    std::atomic<long> audits{0};
    std::atomic<long> coalesced{0};
    std::atomic<long> merged{0};
    char lastRequest[4096] = {};     // the bytes the last fed connection got so far
    char lastParameters[8192] = {};  // "name=value;" of every parameter set
};

#endif
