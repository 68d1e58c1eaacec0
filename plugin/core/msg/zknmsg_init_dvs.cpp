// Message, locale and code-page set-up of a session tool (the session
// library's form of the plug-in's set-up): the three session components,
// the catalog search path below the session tools' message directory, the
// text services' data directory. Failures before the message system is
// ready go to the system log and standard error.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "dvs/dvs_handles.h"
#include "dvs/dvs_services.h"
#include "kv/kv_msg.h"
#include "nqe/nqe.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_msg_init.h"
#include "zknmsg_setup.h"

namespace {

bool g_initialised = false;

// Puts the session tools' catalogs in front of the search path unless it
// names them already.
bool prepare_catalog_path() {
    const char* msg_dir = dvs_get_path(DVS_NLS_MSG_DIR);
    if (msg_dir == nullptr) return false;
    const char* current = getenv("NLSPATH");
    const std::string old = current != nullptr ? current : "";
    if (!old.empty()) {
        const nqe_cs_t* cs = nqe_get_def_cs();
        if ((cs != nullptr ? nqe_strstr(cs, old.c_str(), msg_dir) : strstr(old.c_str(), msg_dir)) != nullptr)
            return true;
    }
    std::string path = std::string(msg_dir) + "/%L/%N:" + msg_dir + "/%L/%N.cat:" + old;
    return setenv("NLSPATH", path.c_str(), 1) == 0;
}

}  // namespace

extern "C" {

unsigned long dvsmsg_init_catalog(const char* component, kv_svc_subcomp_t* table,
                                  const kv_msg_table_row_t* messages, unsigned int count,
                                  kv_svc_handle_t* handle, unsigned long* status) {
    return zknmsg::define_catalog(component, table, messages, count, handle, status);
}

int dvsmsg_init(const char* program, int make_utf8_default) {
    if (g_initialised) return 1;
    const char* name = program != nullptr ? program : "";
    unsigned long st = 0;
    // The components' tables are compiled in; registering their handles is
    // what makes them reachable by component.
    dvs_svc_init(0, &st);
    setlocale(LC_ALL, "");
    openlog(name, LOG_CONS | LOG_NDELAY, LOG_USER);
    if (!prepare_catalog_path()) {
        syslog(LOG_CRIT, "Cannot initialize NLSPATH.");
        fputs("Cannot initialize NLSPATH.", stderr);
    }
    const char* data = nqe_get_dir();
    if (data == nullptr || *data == '\0') {
        if (const char* nqe = dvs_get_path(DVS_NQE_DIR)) nqe_set_dir(nqe);
    }
    st = 0;
    kv_svc_set_progname(name, &st);
    if (st != 0) return zknmsg::setup_failed("Cannot initialize DCE servicibility messages", st);
    g_initialised = true;
    if (st == 0 && dvqlv_client_svc_handle == nullptr) dvs_svc_init(0, &st);
    if (st != 0) return zknmsg::setup_failed("Cannot initialize servicibility messages", st);
    closelog();
    zknmsg::make_code_sets(make_utf8_default);
    return 1;
}

void dvsmsg_free(void* text) { free(text); }

void dvsmsg_shutdown(void) {}

}  // extern "C"
