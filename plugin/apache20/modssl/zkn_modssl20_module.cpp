// The Apache module with mod_ssl: its record, directives and hooks, thin
// entry points over the common glue.
#include "httpd.h"  // first: the other Apache headers build on it
#include <string.h>

#include "apr_strings.h"
#include "http_config.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "pic_msgs.h"
#include "zkn/core/zkn_core.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "../zkn_apache20_glue.h"
#include "../zkn_apache20_logger.h"
#include "../zkn_apache20_req_allocator.h"
#include "zkn_apache20_modssl_session.h"

// Ties this file's log calls to kvsarnik_module, so the name must match the module record at the
// end.
APLOG_USE_MODULE(kvsarnik);

namespace {

// The common step runs first, as it settles whether there is a core. Without one the answer is
// still OK, so the server starts. mod_ssl's function is fetched by name, which needs no linking
// against mod_ssl; if it is absent this is just logged, and certificate look-ups later answer
// DVZIC0002E.
int zkn_modssl20_post_config(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec* s) {
    zkn_apache20_post_config_common(s, "Apache20ModSSL");
    if (zkn_apache20_globals().core == nullptr) return OK;
    zkn_apache20_globals().sslVarLookup =
        reinterpret_cast<zkn_ssl_var_lookup_t>(apr_dynamic_fn_retrieve("ssl_var_lookup"));
    if (zkn_apache20_globals().sslVarLookup == nullptr) zkn_apache20_logger().logMessage(ZKN_LOG_INFO, DVZIC0698I);
    return OK;
}

int zkn_modssl20_access_check(request_rec* r) {
    if (int status = zkn_apache20_access_prologue()) return status;
    zkn_apache20_settings& settings = zkn_apache20_config();
    // Declared before the string and the session that use it, so that it is destroyed after them.
    ZKNApache20ReqAllocator allocator(r);
    const char* certURL = nullptr;
    if (settings.clientCertURL.getLen() > 0) {
        ZKNString utf8(&allocator);
        nqe_cs_t* cs = zknsvc_get_local_code_page();
        // utf8 ends with this block, so the URL is copied to the request's pool, with a
        // terminating null. If there is no code page or the conversion fails, certURL stays null,
        // as if none were configured.
        if (cs != nullptr && ZKNCPToUTF8Converter(cs).doAppend(utf8, settings.clientCertURL.getData(),
                                                               settings.clientCertURL.getLen()) == 0)
            certURL = apr_pstrmemdup(r->pool, utf8.getData(), static_cast<apr_size_t>(utf8.getLen()));
    }
    ZKNApache20ModSSLSession session(r, certURL, &allocator);
    return zkn_apache20_handle_request(r, zkn_apache20_globals().core, &allocator, &zkn_apache20_logger(), &session,
                                       settings.postProcessURL, certURL);
}

void zkn_modssl20_register_hooks(apr_pool_t*) {
    // Modules whose hooks are to run before these. Apache keeps the pointer until it sorts the
    // hooks, so the array has to be static.
    static const char* const afterSSL[] = {"mod_ssl.c", nullptr};
    zkn_apache20_register_hooks(zkn_modssl20_post_config, zkn_modssl20_access_check, afterSSL);
}

// The URL directive hands its handler the address of the setting to fill, one for the whole
// process, so a later use writes the same field. The empty record ends the table.
const command_rec kvsarnik_cmds[] = {
    ZKN_APACHE20_SHARED_DIRECTIVES("KVSarnikVHostId"),
    AP_INIT_TAKE1("KVSarnikClientCertURL", zkn_apache20_cmd(kvsarnik_cmd_string),
                  &zkn_apache20_config().clientCertURL, RSRC_CONF, "KVSarnik Client Certificate URL"),
    {}};

}  // namespace

extern "C" {
// The four null pointers are the functions that create and merge per-directory and per-server
// settings; none are needed, as the settings are global.
module AP_MODULE_DECLARE_DATA kvsarnik_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, kvsarnik_cmds, zkn_modssl20_register_hooks,
#if AP_MODULE_MAGIC_AT_LEAST(20120211, 124)
    0
#endif
};
}
