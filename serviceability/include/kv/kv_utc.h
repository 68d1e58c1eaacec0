/* UTC time service: 128-bit timestamps (time, inaccuracy, time-differential
 * factor) and the library's own time-zone engine. All calls return 0 or -1;
 * a NULL input timestamp means now. */
#ifndef KV_UTC_H
#define KV_UTC_H

#include <stddef.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_utc {
    unsigned long long time;  /* 100 ns units since 1582-10-15 00:00:00 UTC */
    unsigned long long extra; /* inaccuracy (48), factor (12), version (3), swapped (1) */
} kv_utc_t;

#define KV_UTC_1970 0x01b21dd213814000ULL
#define KV_UTC_INACC_UNKNOWN 0xffffffffffffULL

int kv_utc_gettime(kv_utc_t* ts);
int kv_utc_gettime_noshm(kv_utc_t* ts);
int kv_utc_mkbintime(kv_utc_t* ts, const struct timespec* time, const struct timespec* inacc,
                     long tdf_seconds);
int kv_utc_bintime(struct timespec* time, struct timespec* inacc, long* tdf_seconds,
                   const kv_utc_t* ts);
int kv_utc_gmtime(struct tm* tm, long* tns, struct tm* inacc_tm, long* inacc_ns,
                  const kv_utc_t* ts);
int kv_utc_anytime(struct tm* tm, long* tns, struct tm* inacc_tm, long* inacc_ns,
                   long* tdf_seconds, const kv_utc_t* ts);
int kv_utc_localzone(char* abbrev, size_t abbrev_size, long* tdf_seconds, int* isdst,
                     const kv_utc_t* ts);
int kv_utc_ascgmtime(char* buf, size_t size, const kv_utc_t* ts);
int kv_utc_ascanytime(char* buf, size_t size, const kv_utc_t* ts);
int kv_utc_asclocaltime(char* buf, size_t size, const kv_utc_t* ts);
int kv_gettimeofday(struct timeval* tv);
int kv_gettimeofday_tz(struct timeval* tv, struct timezone* tz);

#ifdef __cplusplus
}
#endif
#endif
