/* The interface of the outside inspection engine ("obrel-ixe1.so"): its one
 * exported look-up function "ixeSymbol", the 25 entry points it yields by
 * code, the callback block and the event record it hands to the callbacks.
 * The engine is not part of the system; any library that offers these
 * serves. */
#ifndef WAF_IXE_IXE_ENGINE_H
#define WAF_IXE_IXE_ENGINE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handles of the engine: an HTTP inspection context, one connection of it,
 * and a coalescer. 0 is none. */
typedef uint64_t ixe_http_t;
typedef uint64_t ixe_conn_t;
typedef uint64_t ixe_coalescer_t;

/* The record of one finding or audit event (864 bytes, native order). Only
 * the named fields are read; the record is copied whole when it is queued. */
typedef struct IxeReportEventStruct {
    uint8_t reserved0[12];
    uint32_t issue;          /* 12: issue identifier */
    uint32_t flags;          /* 16: 0x200 and 0x400 together: the proxy-header address is present */
    uint8_t reserved20[8];
    uint16_t family;         /* 28: 0x0800 IPv4, anything else IPv6 */
    uint8_t reserved30[10];
    uint8_t victimV4[4];     /* 40 */
    uint8_t intruderV4[4];   /* 44 */
    uint8_t victimV6[16];    /* 48 */
    uint8_t intruderV6[16];  /* 64 */
    uint16_t victimPort;     /* 80 */
    uint16_t intruderPort;   /* 82 */
    uint8_t reserved84[20];
    char* text;              /* 104: duplicated when the record is queued */
    uint8_t reserved112[8];
    int64_t start;           /* 120: start time of a coalesced issue (seconds) */
    uint8_t reserved128[32];
    int32_t count;           /* 160: user-data entries of a coalesced issue */
    uint8_t reserved164[4];
    void** userData;         /* 168: the user data given to ixeCoalescerProcess3 */
    uint8_t reserved176[660];
    uint8_t proxyV6[16];     /* 836: intruder named by the proxy header, IPv6 */
    uint8_t proxyV4[4];      /* 852: the same, IPv4 */
    uint16_t proxyFamily;    /* 856: 0x0800 IPv4, else IPv6 */
    uint16_t proxyPort;      /* 858 */
    uint8_t reserved860[4];
} IxeReportEventStruct;

#define IXE_FAMILY_IPV4 0x0800u
#define IXE_FLAG_PROXY_HEADER_A 0x200u
#define IXE_FLAG_PROXY_HEADER_B 0x400u

/* Event and audit callbacks: (context, record, spare); they return 0. */
typedef int (*ixe_report_cb_t)(void* context, IxeReportEventStruct* event, void* spare);
/* The coalescer's report of one merged issue: (record, context). */
typedef int (*ixe_coalescer_cb_t)(IxeReportEventStruct* report, void* context);
typedef void (*ixe_exception_cb_t)(const char* text);

/* Passed by value to ixeHttpCreate3: nine 64-bit words. */
typedef struct IxeCallbackBlock {
    uint64_t version; /* 2 */
    void* context1;
    void* context2;
    void* context3;
    ixe_report_cb_t event;
    ixe_report_cb_t audit;
    void* spare[3];
} IxeCallbackBlock;

typedef void* (*ixe_alloc1_t)(unsigned size);
typedef void (*ixe_free1_t)(void* p);
typedef int (*ixe_logprintf_t)(const char* format, va_list args);
typedef void* (*ixe_alloc2_t)(void* context, unsigned size);
typedef void (*ixe_free2_t)(void* context, void* p);

/* The engine's one exported symbol: the entry point with that code, or NULL. */
typedef void* (*ixeSymbol_t)(int code);

typedef void (*qwrtInitialize_t)(ixe_alloc1_t, ixe_free1_t, ixe_logprintf_t);
typedef void (*qwrtFinalize_t)(void);
typedef const char* (*ixeGetVersion_t)(void);
typedef int (*ixeCheckVersion_t)(int, int, int, int);
typedef void (*ixeLogCrashEx_t)(int, int, int, void* signalContext);
typedef void (*ixeIssueEnableAll_t)(ixe_http_t);
typedef void (*ixeIssueDisableAll_t)(ixe_http_t);
typedef void (*ixeIssueEnable_t)(ixe_http_t, int issue);
typedef void (*ixeIssueDisable_t)(ixe_http_t, int issue);
typedef ixe_http_t (*ixeHttpCreate3_t)(const char* name, int, ixe_alloc2_t, ixe_free2_t, void* context,
                                       IxeCallbackBlock callbacks);
typedef void (*ixeHttpDestroy_t)(ixe_http_t);
typedef void (*ixeHttpSetExceptionHandler_t)(ixe_http_t, ixe_exception_cb_t);
typedef int (*ixeHttpSetParameter_t)(ixe_http_t, const char* name, const char* value);
typedef ixe_conn_t (*ixeHttpCreateConnection2_t)(ixe_http_t, const uint8_t* clientAddress,
                                                 const uint8_t* localAddress, int ipv6, uint16_t clientPort,
                                                 uint16_t localPort, int, void* userData);
typedef void (*ixeHttpRequestData_t)(ixe_http_t, ixe_conn_t, const char* data, uint32_t length, int64_t now);
typedef void (*ixeHttpResponseData_t)(ixe_http_t, ixe_conn_t, const char* data, uint32_t length, int64_t now);
typedef void (*ixeHttpDestroyConnection_t)(ixe_http_t, ixe_conn_t);
typedef void (*ixeCoalescerInitialize_t)(void);
typedef void (*ixeCoalescerFinalize_t)(void);
typedef ixe_coalescer_t (*ixeCoalescerCreate3_t)(ixe_http_t, ixe_coalescer_cb_t, void* context);
typedef void (*ixeCoalescerDestroy_t)(ixe_coalescer_t);
typedef int (*ixeCoalescerSetParameter_t)(ixe_coalescer_t, const char* name, const char* value);
typedef void (*ixeCoalescerProcess3_t)(ixe_coalescer_t, int64_t now, IxeReportEventStruct* event, void* userData);
typedef void (*ixeCoalescerAge_t)(ixe_coalescer_t, int64_t now);
typedef void (*ixeCoalescerFlush_t)(ixe_coalescer_t);

/* The codes of the entry points, in the order they are looked up. */
#define IXE_CODE_qwrtInitialize 65
#define IXE_CODE_qwrtFinalize 63
#define IXE_CODE_ixeGetVersion 28
#define IXE_CODE_ixeCheckVersion 0
#define IXE_CODE_ixeLogCrashEx 146
#define IXE_CODE_ixeIssueEnableAll 40
#define IXE_CODE_ixeIssueDisableAll 38
#define IXE_CODE_ixeIssueEnable 39
#define IXE_CODE_ixeIssueDisable 37
#define IXE_CODE_ixeHttpCreate3 150
#define IXE_CODE_ixeHttpDestroy 32
#define IXE_CODE_ixeHttpSetExceptionHandler 99
#define IXE_CODE_ixeHttpSetParameter 36
#define IXE_CODE_ixeHttpCreateConnection2 199
#define IXE_CODE_ixeHttpRequestData 34
#define IXE_CODE_ixeHttpResponseData 35
#define IXE_CODE_ixeHttpDestroyConnection 33
#define IXE_CODE_ixeCoalescerInitialize 6
#define IXE_CODE_ixeCoalescerFinalize 4
#define IXE_CODE_ixeCoalescerCreate3 148
#define IXE_CODE_ixeCoalescerDestroy 3
#define IXE_CODE_ixeCoalescerSetParameter 8
#define IXE_CODE_ixeCoalescerProcess3 149
#define IXE_CODE_ixeCoalescerAge 1
#define IXE_CODE_ixeCoalescerFlush 5

#ifdef __cplusplus
}

static_assert(sizeof(IxeReportEventStruct) == 864, "the engine's event record is 864 bytes");
static_assert(offsetof(IxeReportEventStruct, issue) == 12);
static_assert(offsetof(IxeReportEventStruct, family) == 28);
static_assert(offsetof(IxeReportEventStruct, victimV6) == 48);
static_assert(offsetof(IxeReportEventStruct, victimPort) == 80);
static_assert(offsetof(IxeReportEventStruct, text) == 104);
static_assert(offsetof(IxeReportEventStruct, start) == 120);
static_assert(offsetof(IxeReportEventStruct, count) == 160);
static_assert(offsetof(IxeReportEventStruct, userData) == 168);
static_assert(offsetof(IxeReportEventStruct, proxyV6) == 836);
static_assert(offsetof(IxeReportEventStruct, proxyFamily) == 856);
static_assert(offsetof(IxeReportEventStruct, proxyPort) == 858);
static_assert(sizeof(IxeCallbackBlock) == 72, "nine 64-bit words");
#endif

#endif
