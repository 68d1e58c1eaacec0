// The server manager's start-up and shut-down order: see VortaneMgr.h.
//
// Subsystems that are not built yet (single sign-on, cluster, request
// modules, internal requests) are left out of the order at the place where
// they belong; each starts here when it exists.
#include "server/VortaneMgr.h"
#include "server/policy_store_reports.h"
#include "server/logging/audit_failure_reports.h"

#include "dvweb/upgrade/KVKXUpgradeManager.h"
#include "server/upgrade/kvkx_upgrade_modules.h"

#include <sys/prctl.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "azn.h"
#include "admin/webadmin.h"
#include "admin/webadmin_channel.h"
#include "authn/authn_creds.h"
#include "azn/acl_check.h"
#include "azn/azn_decision_info.h"
#include "azn/dynurl.h"
#include "kv/olq.h"
#include "authn/auth_init.h"
#include "kv/ytauthn.h"
#include "dvweb/SSLConnection.h"
#include "dvweb/TCPConnection.h"
#include "dvweb/runtime_msg.h"
#include "http/filters/objcache.h"
#include "http/http_date.h"
#include "http/http_header_table.h"
#include "http/server/KxArm.h"
#include "http/server/KxHTTPCallMgr.h"
#include "http/server/KxInterfaceFactory.h"
#include "http/server/KxWorker.h"
#include "http/road/kx_road.h"
#include "http/server/shutdown_socket.h"
#include "http/url_decode.h"
#include "templates/error_pages.h"
#include "junctions/JunctionConfig.h"
#include "junctions/SSOService.h"
#include "junctions/jct_interface.h"
#include "kv/kv_audit.h"
#include "kv/kv_svc.h"
#include "kv/kv_trace.h"
#include "kv_uuid.h"
#include "kx_stats.h"
#include "runtime/kvweb_cfgif.h"
#include "server/config/NameValueList.h"
#include "server/config/kx_config.h"
#include "server/sso_init.h"
#include "kv/kv_msg.h"
#include "server/logging/kx_trace_setup.h"
#include "kv/bexa_registry.h"
#include "server/logging/request_audit_log.h"
#include "ssl/ssl_qop_mgmt.h"
#include "http/icap/ICAPServerTable.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "userinfo/PortalSvc.h"
#include "waf/ixe/KXIxeMgr.h"
#include "webcore/cdsso.h"
#include "webcore/dvw_memory.h"
#include "webcore/dvwazn.h"
#include "webcore/dvwnbr.h"
#include "webcore/kvw_p3p.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "http/filters/html_scan.h"
#include "wyt_msgs.h"

const char* server_base_url = nullptr;
int ssl_cert_cdas_authenticator = 0;
int stepupEnabled = 0;
char* config_file_path = nullptr;

namespace {

const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

std::string copy(const char* text) { return text != nullptr ? text : ""; }

// The authentication method names a level may name.
const char* const kLevelMethods[] = {
    "unauthenticated", "password", "password-strength", "ssl", "certificate",
    "mts-cert", "gssapi", "rpc", "token-card", "dcedes", "http-request",
    "post-password-change-process", "kerberosv5", "ext-auth-interface", "ruvo"};

bool is_level_method(const char* name) {
    for (const char* known : kLevelMethods) {
        if (name != nullptr && std::strcmp(name, known) == 0) return true;
    }
    return false;
}

}  // namespace

VortaneMgr::VortaneMgr(uint32_t flags, const char* configurationFile)
    : KVWYTServer("vortaned", flags),
      flags_(flags),
      configurationFile_(copy(configurationFile)),
      cluster_(copy(configurationFile)) {
    // The administration commands ask it whether this server is a cluster
    // master or member.
    KxClusterMgr::setProcessManager(&cluster_);
}

VortaneMgr::~VortaneMgr() {
    // The subclass part goes first: run its shut-down while it still exists.
    if (initialised()) {
        unsigned long status = 0;
        cleanup(status);
    }
    std::free(p3pHeader_);
}

void VortaneMgr::doInit(unsigned long& status) {
    status = 0;
    const char* config = configurationFile_.c_str();
    // An audit file that cannot take records is said from the first sink
    // on (the statistics' and the request log's sinks attach below).
    kx_audit_failure_reports_install();

    char* text = read_log_file_name(config);
    serverLog_ = copy(text);
    std::free(text);
    text = read_req_module_file_name(config);
    requestModuleLibrary_ = copy(text);
    std::free(text);
    if (!requestModuleLibrary_.empty()) {
        // The module may go to the background itself and clear flag 2.
        status = modules_.initialize(requestModuleLibrary_.c_str(), config, &flags_);
        if (status != 0) return;
    }

    if ((flags_ & VORTANE_FLAG_BACKGROUND) != 0) {
        becomeBackground(status, serverLog_);
        if (status != 0) return;
        redirectOutput(serverLog_.c_str(), status);
        if (status != 0) return;
        // Named from here: the working directory changes to the server root.
        outputFile_ = serverLog_;
        if (outputFile_[0] != '/') {
            char here[PATH_MAX];
            if (getcwd(here, sizeof here) != nullptr) outputFile_ = std::string(here) + "/" + outputFile_;
        }
    }

    // A configuration written by an older version is brought up to this
    // one before anything reads it; a failed upgrade has put the file back
    // and ends the start-up with its status.
    {
        KVKXUpgradeManager upgrader;
        kvkxUpgradeInit(upgrader);
        upgrader.upgradeIfNeeded(config, status);
        if (status != 0) return;
    }

    int fipsMode = 0;
    status = DVWNBRLoadFIPSMode(&fipsMode);
    if (status != 0) return;
    (void)DVWNBRInit(fipsMode);

    // Relative paths of the configuration (doc-root, logs) are relative to
    // the server root; it is the working directory while they are used.
    char* serverRoot = nullptr;
    config_item_t rootRow = {CONFIG_TYPE_STRING, "server", "server-root", &serverRoot, 1, 1};
    if (config_item_load(config, &rootRow, 1) && serverRoot != nullptr) {
        [[maybe_unused]] const int ignored = chdir(serverRoot);
    }
    std::free(serverRoot);

    loadConfig(status);
    if (status != 0) return;
    if (!outputFile_.empty()) {
        // The server log rolls as the request logs do, so that its messages
        // take a bounded share of the disk too.
        kv_svc_output_file(outputFile_.c_str(), kxcfg.logging_max_size, kxcfg.logging_max_rolled_files);
    }
    authn_placeholder_password_init();
    openHTTPSockets(status);
    if (status != 0) return;

    KxInterfaceFactory* factory = KxInterfaceFactory::getPrimaryFactory();
    const uint64_t workers = static_cast<uint64_t>(factory->getTotalNumWorkers());
    g_min_fd = 256;
    // Beyond three descriptors per worker: the queue entries configured
    // above the thread count, the kept-alive connections that may wait
    // parked, the new connections that may wait for their first request
    // head (as many as may be parked, or as the pools have entries: workers
    // and queue entries, when that is more), and as many requests writing
    // to slow clients without a worker, each with its client's socket and
    // perhaps a back end's.
    const uint64_t queued = kxcfg.server_max_queue_entries > 0 ? static_cast<uint64_t>(kxcfg.server_max_queue_entries) : 0;
    const uint64_t parked = kxcfg.server_max_idle_persistent_connections > 0
                                ? static_cast<uint64_t>(kxcfg.server_max_idle_persistent_connections)
                                : 0;
    const uint64_t waiting = workers + queued > parked ? workers + queued : parked;
    const uint64_t base = 3 * workers + 256 + queued + parked;
    const uint64_t writers = waiting;
    uint64_t files = base + waiting + 2 * writers;
    // A hard limit the process may not raise (a container's) leaves the
    // waiting new connections what is left below it.
    rlimit hard{};
    if (geteuid() == 0 && getrlimit(RLIMIT_NOFILE, &hard) == 0 && hard.rlim_max != RLIM_INFINITY &&
        files > hard.rlim_max) {
        const rlimit raised{files, files};
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) files = base > hard.rlim_max ? base : hard.rlim_max;
    }
    setRlimit(files, workers + 512, kxcfg.server_allow_linux_cores != 0, status);
    if (status != 0) return;
    // Under a hard limit what is left bounds the waiting connections, and
    // the writers with the same number: there the two kinds together may
    // find the limit reached before either bound (a new connection then
    // waits in the listener's backlog).
    if (geteuid() == 0) g_max_waiting = static_cast<int>(files - base < waiting ? files - base : waiting);
    g_max_fd = static_cast<int>(3 * workers + 256 + queued);

    setUnixID(or_null(user_), or_null(group_), kxcfg.server_retain_root_groups != 0, status);
    if (status != 0) return;
    // After the change of user the kernel refuses cores; they come back only
    // when asked for, since the working directory is the served tree.
    if (kxcfg.server_allow_linux_cores) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);

    registry_setup(status);
    if (status != 0) return;
    status = kvw_p3p_header_config(kvweb_get_config_interface(), config, "p3p-header", nullptr,
                                   &p3pHeader_);
    if (status != 0) return;

    // Single sign-on tokens name this machine by the configured interface.
    cdsso_set_network_interfaces(kxcfg.server_network_interface);

    authn_setup(status);
    if (status != 0) return;
    doInitial(status);
    if (status != 0) return;
    KxArm::setup();

    // How tokens are coded, for every peer this server exchanges them with.
    cdsso_set_use_ecbdes(kxcfg.server_pre_410_compatible_tokens);
    cdsso_set_use_pre510_tokens(kxcfg.server_pre_510_compatible_tokens);
    sso_init(config, &status);
    if (status != 0) {
        unsigned long ignored = 0;
        char* text = kv_msg_get_msg(status, &ignored);
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2079E, text != nullptr ? text : "");
        std::free(text);
        return;
    }
    KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_notice, QNFWM0822I);

    // Per-junction stanzas ("[junction:/point]") are read from this file.
    JunctionConfig::setConfigFile(configurationFile_.c_str());
    // The portal map is optional: a map that fails to load is logged and
    // the server starts without the entries that failed.
    portalSvc_init(configurationFile_.c_str());

    if (kxcfg.content_doc_root == nullptr || chdir(kxcfg.content_doc_root) != 0) {
        const int err = kxcfg.content_doc_root == nullptr ? ENOENT : errno;
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS0150E,
                   kxcfg.content_doc_root != nullptr ? kxcfg.content_doc_root : "",
                   static_cast<unsigned long>(err));
        status = QNFNS0150E;
        return;
    }

    kv_trace_init("kvweb");
    kvweb_trace_init();
    // The trace components of the logs and snoops exist, and the
    // connection classes have theirs, before any thread that traces runs:
    // the junctions' server monitors start with jct_setup, and the log
    // set-up below finds the components made.
    if (kx_trace_components_register() != 0) std::exit(1);
    TCPConnection::staticSnoop_ = snoop_jct_trace_h;
    SSLConnection::snoop_ = snoop_jct_trace_h;
    DVAuditSetAppQualifier(kxcfg.aznapi_configuration_azn_server_name);

    kx_stats_setup(factory->getNumWorkLists(), kxcfg.vortane_config_instance_name,
                   kxcfg.aznapi_configuration_stats);

    finduri_init();
    dynurl_init();
    // The document caches of [content-cache]; a bad entry ends the process.
    // A second set-up in one process keeps the first.
    unsigned long cacheStatus = 0;
    objcache_setup(&kxcfg.content_cache_stanza, &cacheStatus);
    // The error-page cache and the pages' fallback language.
    error_setup();
    status = lib_setup();
    if (status != 0) return;
    // The registry library's two domains.
    if (kxcfg.ssl_ssl_local_domain != nullptr) olq_set_option(1, kxcfg.ssl_ssl_local_domain);
    if (kxcfg.manager_management_domain != nullptr) olq_set_option(2, kxcfg.manager_management_domain);
    status = HTTPMessageSetup();
    if (status != 0) return;
    auth_init(&status);
    if (status != 0) return;

    jct_setup(&status);
    if (status != 0) return;
    // The HTML filters' tables, once the junctions (and so the URL map) exist.
    url_filter_setup();
    // Cipher rules per client address, read before any TLS listener
    // starts; an invalid rule ends the process.
    ssl_qop_mgmt_setup();
    // The cluster's settings decide which administration commands exist.
    status = cluster_.initialize();
    if (status != 0) return;

    azn_setup(status);
    if (status != 0) return;
    // The web-application-firewall link ([IXE]); off unless configured.
    status = KXIxeMgr::theIxeMgr()->initialize(configurationFile_.c_str());
    if (status != 0) return;

    log_setup();
    // The transformation engine's trace follows the logs' set-up.
    HTTPTransformationEngine::finalize();
    registry_handle_setup(status);
    if (status != 0) return;
    // Single sign-on to back ends looks credentials up in the vault of the
    // policy store; a vault that cannot be read stops the start.
    status = SSOService::initSSO(configurationFile_.c_str());
    if (status != 0) return;

    shutdown_socket_setup();
    // Sign-off requests of ending sessions are taken from here on: the
    // default pool exists (its threads start with the listeners).
    status = KxHTTPCallMgr::initialize();
    if (status != 0) return;

    createPIDFile(pidFile_.c_str(), status);
    if (status != 0) return;

    // Administration tasks from now on: everything they command is set up.
    webadmin_channel_start(configurationFile_.c_str(), serverName_.c_str(), pidFile_.c_str());
    startListening();
    // A member copies the master when its version differs (and restarts);
    // a master that cannot be reached leaves the server as it is, and says
    // so on the console.
    const unsigned long synced = cluster_.synchroniseWithMaster(0, true);
    if (synced != 0) {
        std::printf("%s\n", webmsg_get_msg(nullptr, synced));
        std::fflush(stdout);
    }
    KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_notice, QNFWM0847I);
}

void VortaneMgr::loadConfig(unsigned long& status) {
    status = 0;
    config_setup(configurationFile_.c_str());
    serverName_ = copy(kxcfg.server_server_name);
    user_ = copy(kxcfg.server_unix_user);
    group_ = copy(kxcfg.server_unix_group);
    pidFile_ = copy(kxcfg.server_unix_pid_file);
    server_base_url = serverName_.c_str();
    ssl_cert_cdas_authenticator = 0;
    const kvlist_s_t& mechanisms = kxcfg.authentication_mechanisms_stanza;
    for (uint32_t i = 0; i < mechanisms.count; ++i) {
        if (mechanisms.entries[i].name != nullptr &&
            strcasecmp(mechanisms.entries[i].name, "cert-cdas") == 0) {
            ssl_cert_cdas_authenticator = 1;
        }
    }
}

void VortaneMgr::openHTTPSockets(unsigned long& status) {
    status = 0;
    KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_notice, QNFWM0820I);
    KxInterfaceFactory::setupPrimaryFactory();
    KxInterfaceFactory* factory = KxInterfaceFactory::getPrimaryFactory();
    factory->createInterface(kxcfg.server_http_port, kxcfg.server_http, kxcfg.server_https_port,
                             kxcfg.server_https, kxcfg.server_web_http_port,
                             kxcfg.server_web_https_port, kxcfg.server_web_http_protocol,
                             kxcfg.server_web_https_protocol, kxcfg.server_network_interface,
                             kxcfg.server_worker_threads, kxcfg.certificate_accept_client_certs,
                             kxcfg.ssl_vortane_cert_keyfile_label, kxcfg.server_max_queue_entries,
                             kxcfg.server_max_queue_time);
    factory->createInterfaces(kx_interface_list);
    // Privileged ports are bound before the change of user.
    factory->asRootSetup();
}

void VortaneMgr::doInitial(unsigned long& status) {
    status = 0;
    stepupEnabled = 1;
    const kvlist_s_t& levels = kxcfg.authentication_levels_stanza;
    if (levels.count < 2) {
        stepupEnabled = 0;
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_warning, QNFWM1451W);
        status = QNFWM1451W;
        return;
    }
    if (levels.entries[0].value == nullptr || std::strcmp(levels.entries[0].value, "unauthenticated") != 0) {
        stepupEnabled = 0;
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_warning, QNFWM1452W);
        return;
    }
    for (uint32_t i = 0; i < levels.count; ++i) {
        if (!is_level_method(levels.entries[i].value)) {
            stepupEnabled = 0;
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_error, QNFWM1453E);
            status = 0x13212069;
            return;
        }
    }
}

void VortaneMgr::azn_setup(unsigned long& status) {
    status = 0;
    // What the runtime says of the policy store while it starts (a stale
    // kept snapshot) and runs (a directory outage) goes to the routing.
    kx_policy_store_reports_install();
    azn_init_set_code_set(azn_code_set_utf8);
    // The administration service's table is installed before the runtime
    // loads the service.
    status = webadmin_svc_setup();
    if (status != 0) return;

    std::vector<std::pair<std::string, std::string>> attributes;
    attributes.emplace_back(azn_init_cfg_file, configurationFile_);
    for (const char* name : {azn_perminfo_qop, azn_perminfo_qop_ulong, azn_perminfo_fail_reason,
                             azn_perminfo_stepup_level, vortane_perminfo_document_cache_control,
                             vortane_perminfo_reauth}) {
        attributes.emplace_back(azn_init_set_perminfo_attrs, name);
    }
    if (ICAPServerTable::theTable_ != nullptr && ICAPServerTable::theTable_->entryCount() > 0)
        attributes.emplace_back(azn_init_set_perminfo_attrs, vortane_perminfo_icap);
    if (HTTPTransformationEngine::theEngine_ != nullptr && HTTPTransformationEngine::theEngine_->ruleCount() > 0)
        attributes.emplace_back(azn_init_set_perminfo_attrs, vortane_perminfo_httptransformation);
    for (const char* name : {vortane_perminfo_audithttp, vortane_perminfo_document_compression,
                             vortane_perminfo_response_streaming, vortane_perminfo_request_streaming,
                             azn_perminfo_pop_ext_attrs}) {
        attributes.emplace_back(azn_init_set_perminfo_attrs, name);
    }
    if (!kxcfg.session_preserve_inactivity_timeout) {
        attributes.emplace_back(azn_init_set_perminfo_attrs, vortane_perminfo_preserve_inactivity);
    }
    if (!kxcfg.aznapi_configuration_pre_600_authentication_auditing) {
        attributes.emplace_back(azn_init_audit_authn_source, "application");
    }
    attributes.emplace_back(azn_init_admin_svc,
                            "vortane-admin-svc = kxadmin -pobj /Vortane/" + serverName_);
    std::string traceAdmin = "azn_admin_svc_trace = kvtraceadmin";
    if (kxcfg.aznapi_configuration_trace_admin_args != nullptr) {
        traceAdmin += std::string(" & ") + kxcfg.aznapi_configuration_trace_admin_args;
    }
    attributes.emplace_back(azn_init_admin_svc, traceAdmin);

    azn_attrlist_h_t startup = 0;
    azn_attrlist_h_t result = 0;
    azn_creds_h_t creds = 0;
    const char* failed = nullptr;
    azn_status_t rc = azn_attrlist_create(&startup);
    if (rc != 0) failed = "azn_attrlist_create";
    if (failed == nullptr) {
        rc = azn_attrlist_create(&result);
        if (rc != 0) failed = "azn_attrlist_create";
    }
    for (size_t i = 0; failed == nullptr && i < attributes.size(); ++i) {
        rc = azn_attrlist_add_entry(startup, attributes[i].first.c_str(), attributes[i].second.c_str());
        if (rc != 0) failed = "azn_attrlist_add_entry";
    }
    if (failed == nullptr) {
        rc = dvw_azn_initialize(startup, &result);
        if (rc != 0) {
            failed = "azn_initialize";
        } else {
            aznStarted_ = true;
            isDynADILoaded(result);
        }
    }
    // A started runtime may still note what it left out (an administration
    // service library that is not installed: its tasks are unavailable,
    // decisions are not affected). A trace, not an alarm at every start.
    if (failed == nullptr && result != 0) {
        azn_string_t note = nullptr;
        if (azn_attrlist_get_entry_string_value(result, "azn_init_error", 0, &note) == 0 && note != nullptr) {
            KV_SVC_DEBUG(trv_svc_handle, wwa_s_azn, 1, "authorization runtime: %s", note);
            azn_release_string(&note);
        }
        // Without the store's credential key every request of a junction
        // that passes the credential on fails: the administrator learns it
        // at the start (a server of a directory store gets no key with it).
        if (azn_attrlist_get_entry_string_value(result, azn_init_credential_key_error, 0, &note) == 0 &&
            note != nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_warning, QNFWA2984W, note);
            azn_release_string(&note);
        }
    }
    // End-to-end check: the unauthenticated identity can be asked about.
    if (failed == nullptr) {
        rc = azn_creds_create(&creds);
        if (rc != 0) failed = "azn_creds_create";
    }
    if (failed == nullptr) {
        azn_authdefault2_t identity{};
        identity.ipaddr = 0x0a0000ffu;
        identity.qop = const_cast<char*>("unauth_qop");
        identity.user_info = const_cast<char*>("unauth_user_info");
        identity.browser_info = const_cast<char*>("unauth_browser_info");
        azn_buffer_desc buffer{sizeof identity, &identity};
        rc = dvw_azn_id_get_creds2(nullptr, YT_UNAUTH, &buffer, creds);
        if (rc != 0) failed = "azn_id_get_creds2";
    }
    if (failed == nullptr) {
        int permitted = 0;
        rc = dvw_azn_decision_access_allowed(creds, "/Vortane", "T", &permitted);
        if (rc != 0) failed = "azn_decision_access_allowed";
    }
    if (failed != nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, failed, rc);
        status = QNFWA0314E;
        KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_fatal, QNFWA0314E, azn_error_major(rc),
                   azn_error_minor(rc));
        azn_string_t* names = nullptr;
        if (result != 0 && azn_attrlist_get_names(result, &names) == 0 && names != nullptr) {
            for (azn_string_t* name = names; *name != nullptr; ++name) {
                azn_string_t value = nullptr;
                if (azn_attrlist_get_entry_string_value(result, *name, 0, &value) == 0 && value != nullptr) {
                    KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0203E, *name, value);
                    azn_release_string(&value);
                }
            }
            azn_release_strings(&names);
        }
    }
    if (creds != 0) azn_creds_delete(&creds);
    if (result != 0) azn_attrlist_delete(&result);
    if (startup != 0) azn_attrlist_delete(&startup);
}

void VortaneMgr::startListening() {
    if (listening_) return;
    kx_road_install(modules_.loaded() ? &modules_ : nullptr, p3pHeader_);
    KxInterfaceFactory::getPrimaryFactory()->start();
    listening_ = true;
}

void VortaneMgr::doCleanup(unsigned long& status) {
    status = 0;
    KV_SVC_MSG(webmisc_svc_handle, wwm_s_mgr, svc_c_sev_notice, QNFWM0848I);
    // A cluster restart under way ends first, then no administration task
    // runs while the rest stops.
    cluster_.shutdown();
    webadmin_channel_stop();
    KxInterfaceFactory* factory = KxInterfaceFactory::getPrimaryFactory();
    // Sessions that end from here on (the cache's own shut-down among them)
    // send no sign-off: the pool that would run it is about to go.
    KxHTTPCallMgr::shutdown();
    if (factory != nullptr) {
        factory->stop();
        factory->shutdown();
        KxInterfaceFactory::deletePrimaryFactory();
    }
    listening_ = false;
    auth_shutdown();
    unsigned long ignored = 0;
    jct_close(&ignored);
    SSOService::shutdownSSO();
    log_close();
    kx_stats_cleanup();
    ytauthn_shutdown();
    if (aznStarted_) {
        const azn_status_t rc = azn_shutdown();
        if (rc != 0) status = rc;
        aznStarted_ = false;
    }
    webadmin_svc_shutdown();
    if (registryOpened_) {
        kvreg_adapter_close();
        registryOpened_ = false;
    }
    KxArm::cleanup();
    config_cleanup();
    modules_.shutdown();
    if (KXIxeMgr::theIxeMgr()->isEnabled()) KXIxeMgr::theIxeMgr()->shutdown();
}

extern "C" char* gen_msg_id(char* buffer, unsigned long* length) {
    kv_uuid_t uuid;
    unsigned long status = 0;
    kv_uuid_create(&uuid, &status);
    if (status != 0) return nullptr;
    char* text = nullptr;
    kv_uuid_to_string(&uuid, &text, &status);
    if (status != 0 || text == nullptr) return nullptr;
    char* out = nullptr;
    if (buffer != nullptr) {
        out = std::strcat(buffer, text);
    } else {
        out = xstrdup(text);
    }
    if (length != nullptr) *length = out != nullptr ? std::strlen(out) : 0;
    kv_uuid_string_free(&text, &status);
    return out;
}
