/*
 * Sets up the message table on the first construction, then prints or formats messages from it. A
 * count of live objects and the shared rba_svc_handle decide whether set-up runs, so a table
 * registered earlier is left alone.
 */
#include "RBAMsg.h"

#include <syslog.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvweb/runtime_msg.h"
#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "rba_msgs.h"

namespace {

int g_constructions = 0;

// The severity the identifier's last letter names ("QNFBA0300W").
unsigned int severityOf(unsigned long status) {
    unsigned long ignored = 0;
    const char* text = kv_msg_get_default_msg(status, &ignored);
    const char letter = text != nullptr && std::strlen(text) > 9 ? text[9] : 'E';
    switch (letter) {
        case 'I': return svc_c_sev_notice;
        case 'W': return svc_c_sev_warning;
        default: return svc_c_sev_error;
    }
}

// Goes to syslog and stderr directly because it reports failures of the message set-up itself.
void report(const char* what, unsigned long status) {
    syslog(LOG_CRIT, "%s", what);
    std::fprintf(stderr, "%s (status 0x%8lx)\n", what, status);
}

}  // namespace

RBAMsg::RBAMsg(const char* programName) {
    if (g_constructions++ != 0) return;
    // A program whose message start-up registered the table (vortaned) keeps
    // its own locale, program name and routing.
    if (rba_svc_handle != nullptr) return;
    std::setlocale(LC_ALL, "");
    openlog(programName, LOG_CONS | LOG_NDELAY, LOG_USER);
    unsigned long status = 0;
    kv_svc_set_progname(programName, &status);
    kv_msg_define_msg_table(rba_svc_g_table, rba_svc_g_table_count, &status);
    if (status != 0) report("Cannot define the message table", status);
    // Cleared so that registration is judged by its own status; a failed table definition is
    // reported but does not stop the set-up.
    status = 0;
    rba_svc_handle = kv_svc_register(rba_svc_table, "qpx", &status);
    if (status != 0) report("Cannot register the component", status);
    closelog();
}

RBAMsg::~RBAMsg() { --g_constructions; }

int RBAMsg::constructions() { return g_constructions; }

void RBAMsg::printMsg(unsigned long status, ...) {
    va_list args;
    va_start(args, status);
    kv_svc_vprintf_cs_withfile(rba_svc_handle, "UTF8", __FILE__, __LINE__, "", rba_s_eas, severityOf(status), status,
                               args);
    va_end(args);
}

// When no text can be formatted, out stays as it was. The formatted buffer belongs to this method
// and is freed after copying.
void RBAMsg::getMsg(std::string& out, unsigned long status, ...) {
    va_list args;
    va_start(args, status);
    char* text = kv_vsprintf_utf8(status, args);
    va_end(args);
    if (text == nullptr) return;
    out += text;
    std::free(text);
}
