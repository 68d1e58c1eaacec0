// "throttle", "offline" and "online": the operational state of a
// junction's servers.
#include "ServerCmds.h"
#include "admin/cmd_options.h"
#include "admin/cmd_output.h"
#include "junctions/jct_interface.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace jctcmd {

namespace {

// The messages of one operation, regular and virtual host.
struct ServerOpMessages {
    unsigned long heading[2];
    unsigned long notFound[2];
    unsigned long fetchFailed[2];
    unsigned long wrongType[2];
    unsigned long serverNotFound[2];
    unsigned long invalidId[2];
};

const ServerOpMessages& server_op_error(int operation) {
    static const ServerOpMessages kByOperation[3] = {
        {{QNFAD0782E, QNFAD0783E}, {QNFWM1339E, QNFWM2073E}, {QNFWM1333E, QNFWM2074E}, {QNFAD0788E, QNFAD0789E},
         {QNFAD0792E, QNFAD0793E}, {QNFAD0790E, QNFAD0791E}},
        {{QNFAD0784E, QNFAD0785E}, {QNFWM1339E, QNFWM2073E}, {QNFWM1333E, QNFWM2074E}, {QNFAD0788E, QNFAD0789E},
         {QNFAD0792E, QNFAD0793E}, {QNFAD0790E, QNFAD0791E}},
        {{QNFAD0786E, QNFAD0787E}, {QNFWM1339E, QNFWM2073E}, {QNFWM1333E, QNFWM2074E}, {QNFAD0788E, QNFAD0789E},
         {QNFAD0792E, QNFAD0793E}, {QNFAD0790E, QNFAD0791E}},
    };
    return kByOperation[operation];
}

unsigned long server_operation(int operation, const KVWTokenList& arguments, const KVWFoundOptionList& options,
                               const char* locale, expbuf_s_t* buffer) {
    const bool vh = isVirtualHost(arguments);
    const int k = vh ? 1 : 0;
    const ServerOpMessages& m = server_op_error(operation);
    if (const unsigned long st = check_options("i:", options, locale, buffer); st != 0) return st;
    std::string point;
    if (const unsigned long st = get_mount_point(arguments, vh, locale, buffer, &point); st != 0) return st;
    const std::string* idText = nullptr;
    const bool one = get_option_from_list(options, "-i", &idText) != 0 && idText != nullptr;
    kv_uuid_t wanted{};
    if (one) {
        unsigned long st = 0;
        kv_uuid_from_string(idText->c_str(), &wanted, &st);
        if (st != 0) {
            display_cmd_failure(m.heading[k], m.invalidId[k], locale, buffer);
            return st;
        }
    }
    tarv_jct_s_t definition;
    jct_init(&definition);
    unsigned long status = 0;
    jct_fetch(point.c_str(), tableKind(vh), &definition, &status);
    if (status == QNFWA1201E) {
        add_output_line(m.notFound[k], locale, buffer, point.c_str());
        jct_destroy(&definition);
        return QNFWA1201E;
    }
    if (status != 0) {
        display_cmd_failure(m.fetchFailed[k], status, locale, buffer);
        jct_destroy(&definition);
        return status;
    }
    if (!hasServers(definition.type)) {
        add_output_line(m.wrongType[k], locale, buffer);
        jct_destroy(&definition);
        return m.wrongType[k];
    }
    unsigned long failure = 0;
    bool matched = false;
    for (int i = 0; i < definition.ext.server_count; ++i) {
        tarv_jct_server_s_t& server = definition.ext.servers[i];
        if (one) {
            unsigned long st = 0;
            if (!(kv_uuid_equal(&server.uuid, &wanted, &st) != 0 && st == 0)) continue;
        }
        matched = true;
        unsigned long st = 0;
        const unsigned long recorded = jct_server_op(point.c_str(), tableKind(vh), uuidText(server.uuid).c_str(),
                                                     operation, &st);
        if (st != 0) {
            failure = st;
            break;
        }
        server.server_op = static_cast<uint32_t>(operation);
        server.when_throttled = static_cast<int64_t>(recorded);
        if (one) break;
    }
    if (one && !matched) {
        add_output_line(m.serverNotFound[k], locale, buffer, idText->c_str(), point.c_str());
        jct_destroy(&definition);
        return m.serverNotFound[k];
    }
    // The states already changed are stored, also after a failure.
    unsigned long stored = 0;
    jct_update_db(&definition, tableKind(vh), &stored);
    jct_destroy(&definition);
    status = failure != 0 ? failure : stored;
    if (status != 0) display_cmd_failure(m.heading[k], status, locale, buffer);
    return status;
}

}  // namespace

template <int Operation>
unsigned long ServerOpCmd<Operation>::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t,
                                                      expbuf_s_t* buffer, azn_attrlist_h_t*) {
    return server_operation(Operation, arguments_, options_, locale, buffer);
}

template class ServerOpCmd<0>;
template class ServerOpCmd<1>;
template class ServerOpCmd<2>;

}  // namespace jctcmd
