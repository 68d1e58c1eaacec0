// One-time message start-up of a reverse-proxy program and the catalog
// search path.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

#include "kv/kv_base.h"
#include "nqe/nqe.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"
#include "webmsg_internal.h"
#include "wca_msgs.h"
#include "wds_msgs.h"
#include "wwa_azn_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

bool g_progname_done = false;

[[noreturn]] void fail_svc_start(unsigned long status) {
    syslog(LOG_CRIT, "Cannot initialize DCE servicibility messages");
    fprintf(stderr, "Cannot initialize DCE servicibility messages(status 0x%8lx)\n", status);
    abort();
}

struct Component {
    const char* name;
    const char* label;  // name used in start-up failure reports
    kv_svc_subcomp_t* subcomps;
    const kv_msg_table_row_t* messages;
    const unsigned int* count;
    kv_svc_handle_t* handle;
};

}  // namespace

extern "C" int webmsg_add_nlspath_dir(const char* dir) {
    if (dir == nullptr) return 1;
    try {
        const std::string base(dir);
        // The ".cat" form ends up first: it is prepended last.
        if (envtools_prepend_path("NLSPATH", (base + "/nls/msg/%L/%N").c_str()) != 0) return 1;
        if (envtools_prepend_path("NLSPATH", (base + "/nls/msg/%L/%N.cat").c_str()) != 0) return 1;
    } catch (...) {
        return 1;
    }
    return 0;
}

extern "C" int init_nlspath(void) {
    const char* nqe_dir = kv_get_path("/opt/Corvane/Bexolin/Wardkit/nls/NQE");
    if (nqe_dir == nullptr) return 1;
    nqe_set_dir(nqe_dir);
    const char* base = kv_get_path("/opt/Quellmark");
    if (base == nullptr || webmsg_add_nlspath_dir(base) != 0) return 1;
    const char* own = get_kvwebrte_install_dir();
    if (own == nullptr) return 1;
    std::string dir(own);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return webmsg_add_nlspath_dir(dir.c_str());
}

extern "C" void webmsg_init_catalog(const char* component, kv_svc_subcomp_t* table,
                                    const kv_msg_table_row_t* messages, unsigned int count,
                                    kv_svc_handle_t* handle, unsigned long* status) {
    unsigned long st = 0;
    kv_svc_handle_t h = kv_svc_register(table, component, &st);
    if (handle != nullptr) *handle = h;
    if (st == 0) {
        kv_msg_define_msg_table(messages, count, &st);
        if (st != 0) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0152E,
                       component, st);
        }
    }
    if (status != nullptr) *status = st;
}

extern "C" void kvwrte_msg_init(const char* progname, const char* routing_file) {
    if (g_progname_done) return;

    setlocale(LC_ALL, "");
    openlog(progname, LOG_CONS | LOG_NDELAY, LOG_USER);

    if (init_nlspath() != 0) {
        syslog(LOG_CRIT, "Cannot initialize NLSPATH.");
        fprintf(stderr, "Cannot initialize NLSPATH.\n");
        abort();
    }

    if (getenv("KV_SVC_ROUTING_FILE") == nullptr && routing_file != nullptr) {
        setenv("KV_SVC_ROUTING_FILE", routing_file, 1);
    }

    unsigned long status = 0;
    kv_svc_set_progname(progname, &status);
    if (status != 0) fail_svc_start(status);
    g_progname_done = true;

    const Component components[] = {
        {"wyt", "wyt", webcore_svc_table, webcore_svc_g_table, &webcore_svc_g_table_count,
         &webcore_svc_handle},
        {"wwa", "wan", trv_svc_table, tarv_svc_g_table, &tarv_svc_g_table_count, &trv_svc_handle},
        {"wwm", "wms", webmisc_svc_table, webmisc_svc_g_table, &webmisc_svc_g_table_count,
         &webmisc_svc_handle},
        {"wca", "wca", cdas_svc_table, cdas_svc_g_table, &cdas_svc_g_table_count,
         &cdas_svc_handle},
        {"wds", "wds", dvdsess_svc_table, dvdsess_svc_g_table, &dvdsess_svc_g_table_count,
         &dvdsess_svc_handle},
    };
    for (const Component& c : components) {
        webmsg_init_catalog(c.name, c.subcomps, c.messages, *c.count, c.handle, &status);
        if (status == 0) continue;
        if (c.handle == &webcore_svc_handle) fail_svc_start(status);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_fatal, QNFYT0151E, c.label,
                   status);
        abort();
    }

    // The authorization service's statuses that print with the proxy's
    // texts: a table of their own component, without a handle.
    kv_msg_define_msg_table(tarv_azn_status_table, tarv_azn_status_table_count, &status);
    if (status != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_fatal, QNFYT0151E, "acl", status);
        abort();
    }

    webmsg_detail::msg_cache_once();
    closelog();
}
