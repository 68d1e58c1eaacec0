/* The statistics adapter library of the appliance ("libqpxstats.so", below
 * "/opt/kvweb/lib" of the installation root): an outside library, loaded at
 * run time, that writes the counts of the inspection link and the flow data
 * of the appliance module to a database. Its three functions return 0 on
 * success. The first argument names the record family. */
#ifndef TARNEL_QPXSTATS_H
#define TARNEL_QPXSTATS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QPXSTATS_FLOW 0     /* flow data: qpx_flow_record_t */
#define QPXSTATS_IXE 1      /* inspection counts: four uint32_t, in qpx_ixe_counter order */
#define QPXSTATS_RSPTIME 2  /* response times: qpx_rsptime_record_t */

/* What messages call the adapter. */
#define QPXSTATS_DISPLAY_NAME "Vortane SQLite Adapter"
/* Where it is loaded from (below the installation root). */
#define QPXSTATS_LIBRARY_PATH "/opt/kvweb/lib/libqpxstats.so"

enum qpx_ixe_counter { QPX_IXE_DROPPED = 0, QPX_IXE_BLOCKED = 1, QPX_IXE_IGNORED = 2, QPX_IXE_AUDITED = 3 };

/* One junction and user-agent class of an interval. */
typedef struct qpx_flow_record {
    const char* junction;
    const char* userAgent;
    uint64_t count;
    uint8_t isNew; /* 1: first written in this interval */
} qpx_flow_record_t;

/* The response times of one junction. */
typedef struct qpx_rsptime_record {
    double count;          /* responses since the last completed average */
    double totalMillis;    /* their summed response time */
    const char* junction;
    const double* averages; /* one average per completed run of 1,000,000 responses */
    size_t averageCount;
} qpx_rsptime_record_t;

/* (family, database path, database time-out, interval seconds, interval start) */
typedef int (*qpxstats_initialize_t)(int family, const char* databasePath, int timeout, int interval,
                                     int64_t intervalStart);
/* (family, record, interval start) */
typedef int (*qpxstats_commit_record_t)(int family, const void* record, int64_t intervalStart);
/* (family, interval start) */
typedef int (*qpxstats_end_commit_t)(int family, int64_t intervalStart);

#ifdef __cplusplus
}
#endif
#endif
