/*
 * Ties one request and its response to the core's transaction, and writes the core's messages to
 * the error log of the server given at construction.
 */
#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_transaction.h"

#include "http_log.h"
#include "zkn/zkn_assert.h"

APLOG_USE_MODULE(kvsarnik);

ZKNApache20Transaction::ZKNApache20Transaction(ZKNRequest* request, ZKNResponse* response, server_rec* server,
                                               ZKNAllocator* allocator)
    : ZKNTransaction(allocator), m_server(server) {
    ZKN_ASSERT(request && response && server);
    m_request = request;
    m_response = response;
}

unsigned long ZKNApache20Transaction::logMessage(zkn_log_levels_e level, const char* text) {
    // A level without a case below is logged as critical, so a low LogLevel setting does not hide
    // it.
    int apacheLevel = APLOG_CRIT;
    switch (level) {
    case zkn_log_error: apacheLevel = APLOG_ERR; break;
    case zkn_log_warning: apacheLevel = APLOG_WARNING; break;
    case zkn_log_info: apacheLevel = APLOG_INFO; break;
    }
    ap_log_error(APLOG_MARK, apacheLevel, 0, m_server, "KVSarnik: %s", text != nullptr ? text : "");
    return 0;
}
