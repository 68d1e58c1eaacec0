// The request road of the Apache glue: directives, the core's start, the
// per-request record and the access checker's common part.
#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_glue.h"

#include <string.h>

#include <mutex>
#include <string>

#include "apr_strings.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "kv/kv_msg.h"
#include "pic_msgs.h"
#include "zkn/core/zkn_core.h"
#include "zkn/core/zkn_proxyif_daemon_link.h"
#include "zkn/zkn_object_names.h"
#include "zkn/proxyif/zkn_proxyif_settings.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_path.h"
#include "zkn_apache20_logger.h"
#include "zkn_apache20_req_allocator.h"
#include "zkn_apache20_request.h"
#include "zkn_apache20_response.h"
#include "zkn_apache20_transaction.h"

APLOG_USE_MODULE(kvsarnik);

namespace {

const char kLocalConfigFile[] = "kvsarnik.conf";
std::mutex g_initMutex;

bool same_text(const char* a, const ZKNLCPString& b) {
    return a != nullptr && strlen(a) == static_cast<size_t>(b.getLen()) &&
           memcmp(a, b.getData(), static_cast<size_t>(b.getLen())) == 0;
}

}  // namespace

zkn_apache20_process& zkn_apache20_globals() {
    static zkn_apache20_process process;
    return process;
}

ZKNApache20Logger& zkn_apache20_logger() {
    static ZKNApache20Logger logger;
    return logger;
}

zkn_apache20_settings& zkn_apache20_config() {
    static zkn_apache20_settings settings;
    return settings;
}

bool zkn_apache20_header_value_ok(const char* value, int length) {
    if (value == nullptr) return true;
    if (length < 0) length = static_cast<int>(strlen(value));
    for (int i = 0; i < length; ++i)
        if (value[i] == '\r' || value[i] == '\n' || value[i] == '\0') return false;
    return true;
}

const char* kvsarnik_cmd_string(cmd_parms* cmd, void*, const char* arg) {
    auto* target = static_cast<ZKNLCPString*>(cmd->info);
    ZKN_ASSERT(target != nullptr);
    const int previous = target->getLen();
    target->clear();
    if (arg != nullptr && *arg != 0 && target->set(arg, static_cast<int>(strlen(arg))) < 0)
        target->truncate(previous);
    return nullptr;
}

const char* kvsarnik_cmd_vhost_id(cmd_parms* cmd, void*, const char* arg) {
    if (arg == nullptr || cmd->server == nullptr) return nullptr;
    auto* cell = static_cast<zkn_apache20_vhost_cell*>(
        ap_get_module_config(cmd->server->module_config, &kvsarnik_module));
    if (cell == nullptr || cell->owner != cmd->server) {
        cell = static_cast<zkn_apache20_vhost_cell*>(apr_pcalloc(cmd->pool, sizeof *cell));
        ap_set_module_config(cmd->server->module_config, &kvsarnik_module, cell);
    }
    cell->id = arg;
    cell->owner = cmd->server;
    return nullptr;
}

namespace {

void log_init_failure(ZKNLogSeverity severity, unsigned long status) {
    unsigned char text[KV_MSG_ERROR_TEXT_SIZE];
    int result = 0;
    kv_error_inq_text(status, text, &result);
    zkn_apache20_logger().logMessage(severity, DVZIC0668E, reinterpret_cast<char*>(text),
                                     static_cast<unsigned>(status));
}

}  // namespace

int zkn_apache20_core_init(ZKNCore* core, ZKNLog* logger, const char* serverId) {
    zkn_apache20_process& process = zkn_apache20_globals();
    if (__atomic_load_n(&process.coreInitialized, __ATOMIC_ACQUIRE)) return 0;
    // One thread initialises; the core refuses a second initialisation
    // running beside the first.
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (process.coreInitialized) return 0;
    unsigned long st = core->initialize(serverId != nullptr ? serverId : "", logger);
    if (st != 0) {
        log_init_failure(ZKN_LOG_ERROR, st);
        return HTTP_SERVICE_UNAVAILABLE;
    }
    __atomic_store_n(&process.coreInitialized, 1, __ATOMIC_RELEASE);
    return 0;
}

void zkn_apache20_initialize_default_name(server_rec* mainServer) {
    if (mainServer->server_hostname == nullptr) zkn_assert_fail("plugin/apache20/zkn_apache20_glue", __LINE__,
                                                                "mainServer->server_hostname");
    ZKNLCPString& name = zkn_apache20_globals().fqDefaultServerName;
    ZKNStringT<char> resolved;
    if (zkn_resolve_server_name(mainServer->server_hostname, resolved) == 0 && resolved.getLen() > 0)
        name.set(resolved.getData(), resolved.getLen());
    else
        name.set(mainServer->server_hostname, static_cast<int>(strlen(mainServer->server_hostname)));
}

int zkn_apache20_post_config_common(server_rec* mainServer, const char* serverKind) {
    zkn_apache20_process& process = zkn_apache20_globals();
    zkn_apache20_logger().initialize(mainServer);
    if (process.core == nullptr) {
        std::string conf = std::string(zkn_get_path(ZKN_ETC_DIR)) + kLocalConfigFile;
        ZKNProxyIFSettings settings;
        if (settings.load(conf.c_str()) == 0 && settings.workerSize > 0) process.bodyBound = settings.workerSize;
        auto* link = new (std::nothrow) ZKNProxyIFDaemonLink(conf);
        process.core = link != nullptr ? new (std::nothrow) ZKNCore(serverKind, link) : nullptr;
        if (process.core == nullptr) {
            log_init_failure(ZKN_LOG_WARNING, DVZIC0012E);
            return OK;
        }
    }
    zkn_apache20_core_init(process.core, &zkn_apache20_logger(), zkn_apache20_config().serverId.getData());
    zkn_apache20_initialize_default_name(mainServer);
    return OK;
}

int zkn_apache20_access_prologue() {
    zkn_apache20_process& process = zkn_apache20_globals();
    if (process.core == nullptr) return HTTP_SERVICE_UNAVAILABLE;
    zkn_apache20_core_init(process.core, &zkn_apache20_logger(), zkn_apache20_config().serverId.getData());
    return OK;
}

namespace {

apr_status_t output_filter(ap_filter_t* f, apr_bucket_brigade* bb) {
    ZKNApache20ReqAllocator allocator(f->r);
    return zkn_apache20_output_filter(f, bb, zkn_apache20_globals().core, &allocator, &zkn_apache20_logger(),
                                      zkn_apache20_config().postProcessURL);
}

}  // namespace

void zkn_apache20_register_hooks(int (*postConfig)(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec*),
                                 int (*accessCheck)(request_rec*), const char* const* accessAfter) {
    ap_hook_post_config(postConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_insert_filter(zkn_apache20_insert_filter, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_insert_error_filter(zkn_apache20_insert_error_filter, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_access_checker(accessCheck, accessAfter, nullptr, APR_HOOK_LAST);
    ap_hook_handler(zkn_apache20_output_handler, nullptr, nullptr, APR_HOOK_FIRST);
    ap_register_input_filter(kZKNFilterName, zkn_apache20_input_filter, nullptr, AP_FTYPE_CONTENT_SET);
    ap_register_output_filter(kZKNFilterName, output_filter, nullptr, AP_FTYPE_CONTENT_SET);
    // After the content filters (which may set headers), before the header.
    ap_register_output_filter(kZKNCacheFilterName, zkn_apache20_cache_control_filter, nullptr,
                              static_cast<ap_filter_type>(AP_FTYPE_PROTOCOL - 1));
}

int zkn_apache20_get_config(request_rec* r, zkn_apache20_request_config** out) {
    ZKN_ASSERT(out != nullptr);
    auto* config = static_cast<zkn_apache20_request_config*>(ap_get_module_config(r->request_config, &kvsarnik_module));
    if (config == nullptr && !ap_is_initial_req(r)) {
        for (request_rec* walk = r; walk != nullptr && config == nullptr;
             walk = walk->prev != nullptr ? walk->prev : walk->main) {
            config = static_cast<zkn_apache20_request_config*>(
                ap_get_module_config(walk->request_config, &kvsarnik_module));
        }
        if (config != nullptr) ap_set_module_config(r->request_config, &kvsarnik_module, config);
    }
    *out = config;
    return 0;
}

const char* zkn_apache20_cert_return_target(request_rec* r) {
    const char* target = r->args != nullptr ? r->args : "";
    // A path of this server: one "/", not "//" or "/\" (both name another
    // host to a browser).
    if (target[0] == '/') return target[1] != '/' && target[1] != '\\' ? target : "/";
    // Or the absolute form of a URL of this very server, as the request for
    // a certificate wrote it.
    const char* self = ap_construct_url(r->pool, "", r);
    const size_t n = strlen(self);
    if (n > 0 && strncmp(target, self, n) == 0 && (target[n] == '/' || target[n] == 0 || target[n] == '?'))
        return target;
    return "/";
}

int zkn_apache20_handle_request(request_rec* r, ZKNCore* core, ZKNAllocator* allocator, ZKNLog* logger,
                                ZKNSSLSession* session, const ZKNLCPString& postProcessURL,
                                const char* clientCertURL) {
    ZKN_ASSERT(core);
    ZKN_ASSERT(allocator);
    ZKN_ASSERT(logger);
    ZKN_ASSERT(session);
    bool redirect = false;
    const char* redirectTarget = nullptr;
    if (clientCertURL != nullptr && *clientCertURL != 0 && r->uri != nullptr && strcmp(r->uri, clientCertURL) == 0) {
        redirectTarget = zkn_apache20_cert_return_target(r);
        redirect = true;
    }

    zkn_apache20_request_config* config = nullptr;
    zkn_apache20_get_config(r, &config);
    if (config == nullptr) {
        config = static_cast<zkn_apache20_request_config*>(apr_pcalloc(r->pool, sizeof *config));
        if (config == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
        ap_set_module_config(r->request_config, &kvsarnik_module, config);
    } else if (config->requestBodySet) {
        // The daemon replaced the body: what this request leads to was
        // decided with it.
        return OK;
    }

    if (!ap_is_initial_req(r) && same_text(r->uri, postProcessURL)) {
        if (config->responseStatus == HTTP_OK) {
            if (config->responseBody == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
            config->serveResponseBody = 1;
            return OK;
        }
        if (config->responseStatus == 0) return HTTP_INTERNAL_SERVER_ERROR;
        apr_table_unset(r->err_headers_out, "Content-length");
        apr_table_unset(r->headers_out, "Content-length");
        return config->responseStatus;
    }

    ZKNLCPString& defaultName = zkn_apache20_globals().fqDefaultServerName;
    if (defaultName.getLen() <= 0)
        zkn_assert_fail("plugin/apache20/zkn_apache20_glue", __LINE__, "fqDefaultServerName.getLen() > 0");

    ZKNApache20Request request(session, defaultName, r, core, allocator);
    ZKNApache20NativeResponse response(r, allocator);
    ZKNApache20Transaction transaction(&request, &response, r->server, allocator);
    const unsigned long st = core->handleReq(&transaction);

    auto withCapture = [&]() {
        if (response.captureAsked()) ap_add_output_filter(kZKNFilterName, nullptr, r, r->connection);
        return OK;
    };
    if (request.bodyTooLarge()) {
        // A body no question can carry, lost for the application as well:
        // whatever the daemon said about the rest, the request has failed.
        char text[KV_MSG_ERROR_TEXT_SIZE];
        int result = 0;
        kv_error_inq_text_sized(DVZIC0524E, text, sizeof text, &result);
        transaction.logMessage(zkn_log_error, DVZIC0667E, text, static_cast<unsigned>(DVZIC0524E));
        return HTTP_SERVICE_UNAVAILABLE;
    }
    if (st != 0) return HTTP_SERVICE_UNAVAILABLE;
    if (redirect) {
        apr_table_setn(r->err_headers_out, "Location", redirectTarget);
        apr_table_unset(r->headers_out, "Location");
        return HTTP_MOVED_TEMPORARILY;
    }
    switch (transaction.getResult()) {
    case zkn_severe_error: return HTTP_INTERNAL_SERVER_ERROR;
    case zkn_continue_uninteresting: return DECLINED;
    case zkn_send_rsp_to_client:
        if (config->serveResponseBody == 1) {
            if (config->responseBody == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
            config->responseStatus = HTTP_OK;
            ap_internal_redirect(postProcessURL.getData(), r);
            return DONE;
        }
        if (r->status == HTTP_OK || r->status == 0) return withCapture();
        return r->status;
    case zkn_send_default_rsp_to_client:
        if (r->status != 0 && r->status != HTTP_OK) return r->status;
        return withCapture();
    default: return withCapture();
    }
}
