/* One Apache exchange for the core: request and response adapters, and the
 * transaction's log lines in Apache's error log. */
#ifndef ZKN_APACHE20_TRANSACTION_H
#define ZKN_APACHE20_TRANSACTION_H

#include "httpd.h"
#include "zkn/model/zkn_transaction.h"

class ZKNApache20Transaction : public ZKNTransaction {
public:
    ZKNApache20Transaction(ZKNRequest* request, ZKNResponse* response, server_rec* server, ZKNAllocator* allocator);
    using ZKNTransaction::logMessage;
    unsigned long logMessage(zkn_log_levels_e level, const char* text) override;

private:
    server_rec* m_server;
};

#endif
