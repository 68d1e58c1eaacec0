#include "zknmsg_setup.h"

#include <stdio.h>
#include <syslog.h>

#include "kv/kv_msg.h"
#include "nqe/nqe.h"
#include "zkn/zkn_code_pages.h"

namespace zknmsg {

unsigned long define_catalog(const char* component, kv_svc_subcomp_t* table, const kv_msg_table_row_t* messages,
                             unsigned int count, kv_svc_handle_t* handle, unsigned long* status) {
    unsigned long st = 0;
    kv_msg_define_msg_table(messages, count, &st);
    kv_svc_handle_t registered = nullptr;
    if (st == 0) registered = kv_svc_register(table, component, &st);
    if (st == 0 && handle != nullptr) *handle = registered;
    if (status != nullptr) *status = st;
    return st;
}

int setup_failed(const char* what, unsigned long status, bool padded) {
    syslog(LOG_CRIT, "%s", what);
    if (padded)
        fprintf(stderr, "%s(status 0x%8lx)\n", what, status);
    else
        fprintf(stderr, "%s(status 0x%lx)\n", what, status);
    closelog();
    return 0;
}

void make_code_sets(int make_utf8_default) {
    zknsvc_code_pages_init();
    zknsvc_get_local_code_page();
    zknsvc_get_locale();
    if (make_utf8_default) {
        if (nqe_cs_t* utf8 = nqe_cs_new("UTF8")) nqe_set_def_cs(utf8);
    }
}

}  // namespace zknmsg
