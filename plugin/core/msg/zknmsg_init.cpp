// Message, locale and code-page set-up of a plug-in program. Failures before
// the message system is ready go to the system log and standard error.
#include "zkn/zkn_msg_init.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "kv/kv_msg.h"
#include "nqe/nqe.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zknmsg_setup.h"
#if ZKN_BUILD_DAEMON
#include "kv/kv_base.h"
#endif

namespace {

bool g_named = false;       // the program is named: catalogs may register
bool g_initialised = false;

std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Puts the installation's message catalogs in front of the search path
// unless it names them already; the web server's build also points the
// text services at their data directory.
bool prepare_catalog_path() {
    const char* msg_dir = zkn_get_path(ZKN_NLS_MSG_DIR);
    const char* nqe_dir = zkn_get_path(ZKN_NQE_DIR);
    if (msg_dir == nullptr || nqe_dir == nullptr) return false;
    const std::string dir = without_trailing_slash(msg_dir);
    const char* current = nqe_get_nlspath();
    const std::string old = current != nullptr ? current : "";
    if (old.find(dir) == std::string::npos) {
        std::string path = dir + "/%L/%N:" + dir + "/%L/%N.cat";
        if (!old.empty()) path += ":" + old;
        if (setenv("NLSPATH", path.c_str(), 1) != 0) return false;
    }
#if !ZKN_BUILD_DAEMON
    const std::string data = without_trailing_slash(nqe_dir);
    const char* have = nqe_get_dir();
    if (have == nullptr || strstr(have, data.c_str()) == nullptr) {
        if (setenv("DVNQEDIR", data.c_str(), 1) != 0) return false;
    }
#endif
    return true;
}

// Registers one of the plug-in's handles unless the layer registered it on
// an earlier use: the handles are process-wide and set once.
unsigned long register_handle(const char* component, kv_svc_subcomp_t* table, const kv_msg_table_row_t* messages,
                              unsigned int count, kv_svc_handle_t* handle) {
    unsigned long status = 0;
    if (*handle != nullptr) return 0;
    return zknmsg_init_catalog(component, table, messages, count, handle, &status);
}

}  // namespace

extern "C" {

unsigned long zknmsg_init_catalog(const char* component, kv_svc_subcomp_t* table,
                                  const kv_msg_table_row_t* messages, unsigned int count,
                                  kv_svc_handle_t* handle, unsigned long* status) {
    if (!g_named) zkn_assert_fail(__FILE__, __LINE__, "init_svc");
    return zknmsg::define_catalog(component, table, messages, count, handle, status);
}

int zknmsg_init(const char* program, int make_utf8_default) {
    if (g_initialised) return 1;
    const char* name = zkn_basename(program != nullptr ? program : "");
#if ZKN_BUILD_DAEMON
    ytmsg_init(name);
#endif
    setlocale(LC_ALL, "");
    openlog(name, LOG_CONS | LOG_NDELAY, LOG_USER);
    if (!prepare_catalog_path()) {
        syslog(LOG_CRIT, "Cannot initialize NLSPATH.");
        fputs("Cannot initialize NLSPATH.", stderr);
    }
    unsigned long st = 0;
    kv_svc_set_progname(name, &st);
    if (st != 0) return zknmsg::setup_failed("Cannot initialize DCE servicibility messages", st, false);
    g_named = true;
    g_initialised = true;
    st = register_handle("pic", kv_zkn_svc_table, kv_zkn_svc_msg_table, kv_zkn_svc_msg_table_count,
                         &kv_zkn_svc_handle);
    if (st != 0) return zknmsg::setup_failed("Cannot initialize servicibility messages", st);
    register_handle("pco", kv_zkn_config_svc_table, kv_zkn_config_svc_msg_table, kv_zkn_config_svc_msg_table_count,
                    &kv_zkn_config_svc_handle);
    closelog();
    zknmsg::make_code_sets(make_utf8_default);
    return 1;
}

void zknmsg_free(void* text) { free(text); }

}  // extern "C"
