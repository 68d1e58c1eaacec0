#include <cstring>

#include "ServerCmds.h"
#include "admin/cmd_options.h"
#include "admin/cmd_output.h"
#include "junctions/jct_interface.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace jctcmd {

unsigned long RemoveCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                         azn_attrlist_h_t*) {
    const bool vh = vhost();
    if (const unsigned long st = check_options("i:", options_, locale, buffer); st != 0) return st;
    std::string point;
    if (const unsigned long st = get_mount_point(arguments_, vh, locale, buffer, &point); st != 0) return st;
    const std::string* idText = nullptr;
    if (!get_option_from_list(options_, "-i", &idText) || idText == nullptr) {
        add_output_line(pick(vh, QNFWM1330E, QNFWM2069E), locale, buffer);
        add_output_line(pick(vh, QNFWM1331I, QNFWM2070I), locale, buffer);
        return pick(vh, QNFWM1330E, QNFWM2069E);
    }
    kv_uuid_t wanted{};
    unsigned long status = 0;
    kv_uuid_from_string(idText->c_str(), &wanted, &status);
    if (status != 0) {
        display_cmd_failure(pick(vh, QNFWM1336E, QNFWM2071E), pick(vh, QNFWM1332E, QNFWM2072E), locale, buffer);
        return status;
    }
    tarv_jct_s_t definition;
    jct_init(&definition);
    jct_fetch(point.c_str(), tableKind(vh), &definition, &status);
    if (status == QNFWA1201E) {
        add_output_line(pick(vh, QNFWM1339E, QNFWM2073E), locale, buffer, point.c_str());
        jct_destroy(&definition);
        return QNFWA1201E;
    }
    if (status != 0) {
        display_cmd_failure(pick(vh, QNFWM1333E, QNFWM2074E), status, locale, buffer);
        jct_destroy(&definition);
        return status;
    }
    if (!hasServers(definition.type)) {
        const unsigned long code = pick(vh, QNFWM1334E, QNFWM2075E);
        add_output_line(code, locale, buffer);
        jct_destroy(&definition);
        return code;
    }
    int found = -1;
    for (int i = 0; i < definition.ext.server_count && found < 0; ++i) {
        unsigned long st = 0;
        if (kv_uuid_equal(&definition.ext.servers[i].uuid, &wanted, &st) != 0 && st == 0) found = i;
    }
    if (found < 0) {
        const unsigned long code = pick(vh, QNFWM1335E, QNFWM2076E);
        add_output_line(code, locale, buffer, idText->c_str(), point.c_str());
        jct_destroy(&definition);
        return code;
    }
    // The record goes; the later ones move up in order.
    tarv_jct_s_t gone;
    jct_init(&gone);
    gone.type = definition.type;
    gone.ext.server_count = 1;
    gone.ext.servers = static_cast<tarv_jct_server_s_t*>(std::calloc(1, sizeof(tarv_jct_server_s_t)));
    if (gone.ext.servers != nullptr) gone.ext.servers[0] = definition.ext.servers[found];
    else gone.ext.server_count = 0;
    std::memmove(&definition.ext.servers[found], &definition.ext.servers[found + 1],
                 sizeof(tarv_jct_server_s_t) * static_cast<size_t>(definition.ext.server_count - found - 1));
    --definition.ext.server_count;
    jct_destroy(&gone);  // frees the removed server's texts
    if (definition.ext.server_count > 0) {
        jct_set(&definition, tableKind(vh), &status);
        if (status != 0) display_cmd_failure(pick(vh, QNFWM1337E, QNFWM2077E), status, locale, buffer);
    } else {
        jct_delete(point.c_str(), tableKind(vh), &status);
        if (status != 0) display_cmd_failure(pick(vh, QNFWM1336E, QNFWM2071E), status, locale, buffer);
    }
    jct_destroy(&definition);
    if (status != 0) return status;
    add_output_line(pick(vh, QNFWM1338I, QNFWM2078I), locale, buffer, idText->c_str(), point.c_str());
    return 0;
}

unsigned long DeleteCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                         azn_attrlist_h_t*) {
    const bool vh = vhost();
    std::string point;
    if (const unsigned long st = get_mount_point(arguments_, vh, locale, buffer, &point); st != 0) return st;
    unsigned long status = 0;
    jct_delete(point.c_str(), tableKind(vh), &status);
    if (status != 0) {
        display_cmd_failure(pick(vh, QNFWM1336E, QNFWM2071E), status, locale, buffer);
        return status;
    }
    add_output_line(pick(vh, QNFWM1329I, QNFWM2079I), locale, buffer, point.c_str());
    return 0;
}

}  // namespace jctcmd
