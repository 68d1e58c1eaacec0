// "add" and "virtualhost add": one more server for a junction.
#include "AddCmd.h"

#include <cstdlib>
#include <cstring>

#include "admin/cmd_options.h"
#include "admin/cmd_output.h"
#include "junctions/jct_interface.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace jctcmd {

unsigned long AddCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                      azn_attrlist_h_t*) {
    const bool vh = vhost();
    if (const unsigned long st =
            check_options(vh ? "D:ih:H:p:P:q:wu:a:" : "D:ih:H:p:P:q:v:wu:V:a:", options_, locale, buffer);
        st != 0)
        return st;
    std::string point;
    if (const unsigned long st = get_mount_point(arguments_, vh, locale, buffer, &point); st != 0) return st;

    tarv_jct_s_t definition;
    jct_init(&definition);
    unsigned long status = 0;
    jct_fetch(point.c_str(), tableKind(vh), &definition, &status);
    if (status == QNFWA1201E) {
        add_output_line(pick(vh, QNFWM1339E, QNFWM2073E), locale, buffer, point.c_str());
        add_output_line(pick(vh, QNFWM1340I, QNFWM2043I), locale, buffer);
        jct_destroy(&definition);
        return QNFWA1201E;
    }
    if (status != 0) {
        display_cmd_failure(pick(vh, QNFWM1341E, QNFWM2044E), status, locale, buffer);
        jct_destroy(&definition);
        return status;
    }
    int port = 0, sslPort = 0;
    switch (definition.type) {
        case JCT_TYPE_TCP:
        case JCT_TYPE_TCP_PROXY: port = 80; break;
        case JCT_TYPE_SSL:
        case JCT_TYPE_SSL_PROXY: port = 443; break;
        case JCT_TYPE_MUTUAL:
            port = 80;
            sslPort = 443;
            break;
        default: {
            const unsigned long code = pick(vh, QNFWM1342E, QNFWM2045E);
            add_output_line(code, locale, buffer);
            jct_destroy(&definition);
            return code;
        }
    }
    const int index = definition.ext.server_count;
    auto* grown = static_cast<tarv_jct_server_s_t*>(
        std::realloc(definition.ext.servers, sizeof(tarv_jct_server_s_t) * static_cast<size_t>(index + 1)));
    if (grown == nullptr) {
        display_cmd_failure(QNFWM1343E, QNFWA0150E, locale, buffer);
        jct_destroy(&definition);
        return QNFWA0150E;
    }
    std::memset(&grown[index], 0, sizeof grown[index]);
    grown[index].server_op = SERVER_OP_ONLINE;
    definition.ext.servers = grown;
    definition.ext.server_count = index + 1;

    Scratch detail;
    status = create_tp_jct_server(options_, &definition, port, sslPort, index, locale, vh, true, &detail.buffer, buffer);
    if (status == 0) jct_set(&definition, tableKind(vh), &status);
    jct_destroy(&definition);
    if (status != 0) {
        display_build_failure(QNFWM1343E, status, &detail.buffer, locale, buffer);
        return status;
    }
    add_output_line(pick(vh, QNFWM1344I, QNFWM2046I), locale, buffer, point.c_str());
    return 0;
}

}  // namespace jctcmd
