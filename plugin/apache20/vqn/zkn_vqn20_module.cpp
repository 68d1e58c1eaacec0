// The glue module for the second HTTP server product: the common Apache
// glue with TLS facts from the request's environment and no
// client-certificate URL.
#include "httpd.h"  // first: the other Apache headers build on it
#include "http_config.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "../zkn_apache20_glue.h"
#include "../zkn_apache20_logger.h"
#include "../zkn_apache20_req_allocator.h"
#include "zkn_vqn20_ssl_session.h"

APLOG_USE_MODULE(kvsarnik);

namespace {

int zkn_vqn20_post_config(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec* s) {
    zkn_apache20_post_config_common(s, "VQN20");
    zkn_apache20_globals().sslVarLookup = nullptr;
    return OK;
}

int zkn_vqn20_access_check(request_rec* r) {
    if (int status = zkn_apache20_access_prologue()) return status;
    ZKNApache20ReqAllocator allocator(r);
    ZKNVQN20SSLSession session(r, &allocator);
    return zkn_apache20_handle_request(r, zkn_apache20_globals().core, &allocator, &zkn_apache20_logger(), &session,
                                       zkn_apache20_config().postProcessURL, nullptr);
}

void zkn_vqn20_register_hooks(apr_pool_t*) {
    zkn_apache20_register_hooks(zkn_vqn20_post_config, zkn_vqn20_access_check, nullptr);
}

const command_rec kvsarnik_cmds[] = {
    // No client-certificate URL: this server cannot ask for certificates.
    ZKN_APACHE20_SHARED_DIRECTIVES("KVSarnikVHostID"),
    {}};

}  // namespace

extern "C" {
module AP_MODULE_DECLARE_DATA kvsarnik_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, kvsarnik_cmds, zkn_vqn20_register_hooks,
#if AP_MODULE_MAGIC_AT_LEAST(20120211, 124)
    0
#endif
};
}
