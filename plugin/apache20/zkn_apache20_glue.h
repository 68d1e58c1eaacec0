/* What the two Apache glue modules share: the per-request record, the
 * process-wide settings, and the entry points each module's hooks forward
 * to. Each module defines its own `kvsarnik_module` record; the shared code
 * names it, so that every module's copy of this code uses its own slots. */
#ifndef ZKN_APACHE20_GLUE_H
#define ZKN_APACHE20_GLUE_H

#include <stdint.h>

#include "httpd.h"
#include "http_config.h"
#include "http_core.h"
#include "util_filter.h"
#include "apr_buckets.h"
#include "apr_optional.h"

#include "zkn/zkn_strings.h"

extern "C" module AP_MODULE_DECLARE_DATA kvsarnik_module;

class ZKNCore;
class ZKNLog;
class ZKNAllocator;
class ZKNSSLSession;
class ZKNApache20Logger;

/* mod_ssl's exported variable look-up. */
typedef char* (*zkn_ssl_var_lookup_t)(apr_pool_t*, server_rec*, conn_rec*, request_rec*, char*);

/* One record per initial request; sub-requests and internal redirects of
 * it share it. */
struct zkn_apache20_request_config {
    int requestBodySet;      /* the daemon replaced the body */
    char* requestBody;
    int64_t requestBodyLen;
    apr_table_t* responseHeaders;
    int serveResponseBody;
    apr_bucket_brigade* responseBody;
    int captureResponse;
    char* captureSessionID;
    int64_t captureSessionIDLen;
    char* captureVHostID;
    int64_t captureVHostIDLen;
    char* captureURI;
    int64_t captureURILen;
    int captureIsSecure;
    int responseStatus;
    /* The browser's own body, read to put it into a question and handed
     * to the application again when the daemon did not replace it. Unlike
     * requestBodySet it does not exempt sub-requests from a decision. */
    int replayOriginalBody;
    char* originalBody;
    int64_t originalBodyLen;
    /* The Cache-Control the daemon gave the answer: the web server's
     * answer gets it unless that is marked public or says "no-store"
     * itself. */
    const char* defaultCacheControl;
};

/* The directives' values, process-wide: the last occurrence wins. */
struct zkn_apache20_settings {
    ZKNLCPString serverId;
    ZKNLCPString clientCertURL;
    ZKNLCPString postProcessURL;
};

/* The cell a "KVSarnikVHostId" directive leaves in its server's slot: the
 * owner tells a virtual host's own id from one Apache handed down from the
 * main server. */
struct zkn_apache20_vhost_cell {
    const char* id;
    const server_rec* owner;
};

/* Process globals of the loaded module. */
struct zkn_apache20_process {
    ZKNCore* core = nullptr;
    int coreInitialized = 0;
    ZKNLCPString fqDefaultServerName;
    zkn_ssl_var_lookup_t sslVarLookup = nullptr;
    /* The most body bytes a question can carry: a worker buffer's size. */
    int64_t bodyBound = 0;
};
zkn_apache20_process& zkn_apache20_globals();
ZKNApache20Logger& zkn_apache20_logger();
zkn_apache20_settings& zkn_apache20_config();

/* Directive handlers (one argument, server or virtual-host context). */
/* A handler as the command table's C++ form wants it. */
template <class Handler>
cmd_func zkn_apache20_cmd(Handler handler) {
    return reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(handler));
}
const char* kvsarnik_cmd_string(cmd_parms* cmd, void* dirConfig, const char* arg);
const char* kvsarnik_cmd_vhost_id(cmd_parms* cmd, void* dirConfig, const char* arg);

/* The post-configuration hook's common steps: logger, core, first
 * initialisation, default server name. */
int zkn_apache20_post_config_common(server_rec* mainServer, const char* serverKind);
int zkn_apache20_core_init(ZKNCore* core, ZKNLog* logger, const char* serverId);
void zkn_apache20_initialize_default_name(server_rec* mainServer);
int zkn_apache20_handle_request(request_rec* r, ZKNCore* core, ZKNAllocator* allocator, ZKNLog* logger,
                                ZKNSSLSession* session, const ZKNLCPString& postProcessURL,
                                const char* clientCertURL);
int zkn_apache20_get_config(request_rec* r, zkn_apache20_request_config** out);
/* The redirect target a client-certificate request returns to: the query
 * when it is a local path or an absolute URL of this very server, "/"
 * otherwise. */
const char* zkn_apache20_cert_return_target(request_rec* r);

/* Filters, handler and the insert-filter hook (body replay, capture,
 * post-processing). */
extern const char kZKNFilterName[];
void zkn_apache20_insert_filter(request_rec* r);
/* Apache 2.4 sends an error response through the protocol filters only:
 * a response the daemon asked to see gets the capture filter again. */
void zkn_apache20_insert_error_filter(request_rec* r);
apr_status_t zkn_apache20_input_filter(ap_filter_t* f, apr_bucket_brigade* bb, ap_input_mode_t mode,
                                       apr_read_type_e block, apr_off_t readbytes);
apr_status_t zkn_apache20_output_filter(ap_filter_t* f, apr_bucket_brigade* bb, ZKNCore* core,
                                        ZKNAllocator* allocator, ZKNLog* logger,
                                        const ZKNLCPString& postProcessURL);
int zkn_apache20_output_handler(request_rec* r);
/* The daemon's Cache-Control, laid on the answer unless that is marked
 * public or says "no-store" itself. */
extern const char kZKNCacheFilterName[];
apr_status_t zkn_apache20_cache_control_filter(ap_filter_t* f, apr_bucket_brigade* bb);
apr_size_t zkn_apache20_get_header_size(request_rec* r);
int zkn_apache20_get_header_data(request_rec* r, char** data, apr_size_t* size);

/* Registers the hooks and filters both builds share around the build's own
 * post-configuration hook and access checker (run after the modules
 * named, if any). */
void zkn_apache20_register_hooks(int (*postConfig)(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec*),
                                 int (*accessCheck)(request_rec*), const char* const* accessAfter);

/* The command-table entries of the directives both builds have; the
 * virtual-host id's spelling is the build's own. */
#define ZKN_APACHE20_SHARED_DIRECTIVES(vhostIdName)                                                          \
    AP_INIT_TAKE1("KVSarnikServerId", zkn_apache20_cmd(kvsarnik_cmd_string), &zkn_apache20_config().serverId, \
                  RSRC_CONF, "KVSarnik Server Id"),                                                           \
        AP_INIT_TAKE1("KVSarnikPostProcessURL", zkn_apache20_cmd(kvsarnik_cmd_string),                        \
                      &zkn_apache20_config().postProcessURL, RSRC_CONF, "KVSarnik Post Processing URL"),      \
        AP_INIT_TAKE1(vhostIdName, zkn_apache20_cmd(kvsarnik_cmd_vhost_id), nullptr, RSRC_CONF,               \
                      "KVSarnik Virtual Host Id")

/* The access checker's start in both builds: 503 without a core, else the
 * core's initialisation tried (its failure shows in the core's handling). */
int zkn_apache20_access_prologue();

/* True when the value may go into an HTTP header: no CR, LF or NUL. */
bool zkn_apache20_header_value_ok(const char* value, int length);
/* Both a header's name and its value. */
template <class Name, class Value>
bool zkn_apache20_header_ok(const Name& name, const Value& value) {
    return zkn_apache20_header_value_ok(name.getData(), name.getLen()) &&
           zkn_apache20_header_value_ok(value.getData(), value.getLen());
}

#endif
