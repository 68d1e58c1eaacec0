/*
 * Puts the permission check in front of a command's own work and turns file names given in
 * commands into paths. With the check on, handleCommand asks the ACL check whether the caller's
 * credentials hold the command's permission on its resource. A refusal adds its message to the
 * buffer, and doHandleCommand does not run.
 */
#include "admin/KVWCommand.h"

#include <cstdlib>

#include "admin/cmd_output.h"
#include "azn/acl_check.h"
#include "http/server/tarv_client_ident.h"
#include "junctions/client_ident.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

unsigned long KVWCommand::handleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                        expbuf_s_t* buffer, azn_attrlist_h_t* outdata) {
    if (!checkAccess_) return doHandleCommand(creds, locale, indata, buffer, outdata);
    unsigned long status = 0;
    const std::unique_ptr<std::string> resource = getResource();
    // A command that names no resource is refused with status 2, not run unchecked.
    if (resource == nullptr || resource->empty()) {
        status = 2;
    } else {
        tarv_client_ident_s_t ident{};
        admin_client_ident_build(&ident, creds);
        unsigned long reason = 0;
        const int granted = acl_check_path(&ident, resource->c_str(), static_cast<unsigned>(getPermissions()), nullptr,
                                           nullptr, 0, 0, nullptr, 0, &reason, nullptr);
        // A refusal without a reason still needs a nonzero status, or the command would run.
        if (!granted) status = reason != 0 ? reason : 2;
    }
    if (status != 0) {
        add_output_line(QNFWA1203E, locale, buffer);
        return status;
    }
    return doHandleCommand(creds, locale, indata, buffer, outdata);
}

// With the base directory /var/j, "[jdb]a.db" gives "/var/j/a.db"; with stripOnly it gives
// "/tmp/a.db".
int KVWCommand::normalizeFileName(const std::string& name, std::string& result, bool stripOnly) {
    result.clear();
    std::string rest = name;
    static const struct {
        const char* marker;
        // The address of the setting, so each call reads its current value.
        char* const* directory;
    } kMarkers[] = {{"[jdb]", &kxcfg.server_jctdb_base_path}, {"[cfgdb]", &kxcfg.server_cfgdb_base_path}};
    for (const auto& m : kMarkers) {
        const std::string marker = m.marker;
        if (rest.compare(0, marker.size(), marker) != 0) continue;
        if (!stripOnly) {
            if (*m.directory != nullptr) result = *m.directory;
            result += "/";
            result += rest.substr(marker.size());
            return 0;
        }
        rest = rest.substr(marker.size());
    }
    result = rest.find('/') == std::string::npos ? "/tmp/" + rest : rest;
    return 0;
}
