// The statistics adapter library of the installation (libqpxstats) as both
// add-on libraries load it: the library and its three entries, bound all
// or none.
#ifndef TARNEL_QPXSTATS_ADAPTER_H
#define TARNEL_QPXSTATS_ADAPTER_H

#include <cstdint>

#include "tarnel/qpxstats.h"

struct QpxStatsAdapter {
    void* library = nullptr;
    qpxstats_initialize_t initialize = nullptr;
    qpxstats_commit_record_t commitRecord = nullptr;
    qpxstats_end_commit_t endCommit = nullptr;

    // Opens the library and binds "initialize", "commitRecord" and
    // "endCommit": 0, or (logged, nothing kept) QNFWA2083E when the library
    // cannot be opened and QNFWA2084E when an entry is missing.
    unsigned long load();
    void close();
};

// The start of the interval-long bucket that holds `now` (both in seconds).
inline int64_t qpxstats_bucket_start(int64_t now, int interval) { return now - now % interval; }

#endif
