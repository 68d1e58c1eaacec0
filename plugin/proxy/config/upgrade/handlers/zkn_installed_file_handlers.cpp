// Installed files of release 5.1: libraries and programs that moved to the
// web runtime set aside in "legacy" directories, a "utf-8" copy of every
// language's pages, and the daemon's automatic start moved to the shared
// start-up file.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kv/kv_base.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/config/zkn_startup_line.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_upgrade_handlers.h"

using namespace zkn_upgrade;

namespace {

constexpr uint32_t kMissing = 0x35F02033;  // DVZIC0051E
const char* const kWebRTElibraries[] = {"libplox.so", "libploxutils.so", "libxdomtoken.so", "libruvotoken.so",
                                         "libkvzkn-cdsso-cdas.so", "libkvzkn-http-cdas.so", "libkvzkn-ssl-cdas.so",
                                         nullptr};
const char* const kWebRTEbinaries[] = {"kvzkn-cdsso-key-gen", nullptr};

std::string dir(int kind) {
    const char* d = zkn_get_path(kind);
    return d != nullptr ? d : "";
}

std::string statusText(uint32_t status) {
    char text[512] = "";
    int ignored = 0;
    kv_error_inq_text_utf8_sized(status, text, sizeof text, &ignored);
    return text;
}


uint32_t moveFiles(const char* const* names, const std::string& from, const std::string& to) {
    for (const char* const* name = names; *name != nullptr; ++name) {
        const std::string source = from + *name;
        const std::string target = to + *name;
        const uint32_t status = static_cast<uint32_t>(zkn_file_rename(source.c_str(), target.c_str()));
        if (status == kMissing || status == 0) continue;
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC1140E, source.c_str(), target.c_str(),
                        statusText(status).c_str(), status);
        return status;
    }
    return 0;
}

uint32_t createDirectory(const std::string& path) {
    int error = 0;
    const uint32_t status = static_cast<uint32_t>(zkn_create_directory(path.c_str(), &error));
    if (status != 0)
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC0966E, path.c_str(),
                        zkn_sys_error_utf8_string(error), error);
    return status;
}

}  // namespace

uint32_t ZKNWebRTEFilesUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string&,
                                                      const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    const std::string lib = dir(ZKN_LIB_DIR);
    const std::string bin = dir(ZKN_BIN_DIR);
    const std::string legacyLib = lib + "legacy/";
    const std::string legacyBin = bin + "legacy/";
    uint32_t status = createDirectory(legacyLib);
    if (status == 0 && legacyBin != legacyLib) status = createDirectory(legacyBin);
    if (status == 0) status = moveFiles(kWebRTElibraries, lib, legacyLib);
    if (status == 0) status = moveFiles(kWebRTEbinaries, bin, legacyBin);
    if (status != 0) KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC1141E);
    return status;
}

uint32_t ZKNHTMLFilesUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string&,
                                                    const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    std::string pages = dir(ZKN_NLS_HTML_DIR);
    if (!pages.empty() && pages.back() == '/') pages.pop_back();
    zkn_dir_t* top = nullptr;
    if (const unsigned long status = zkn_opendir(pages.c_str(), &top)) {
        const int error = errno;
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0231E, pages.c_str(),
                        zkn_sys_error_utf8_string(error), static_cast<unsigned int>(status));
        return static_cast<uint32_t>(status);
    }
    std::vector<std::string> languages;
    while (const char* entry = zkn_readdir(top)) languages.push_back(pages + "/" + entry);
    zkn_closedir(top);
    for (const std::string& language : languages) {
        zkn_dir_t* d = nullptr;
        if (!zkn_directory_exists(language.c_str()) || zkn_opendir(language.c_str(), &d) != 0) continue;
        const std::string utf8 = language + "/utf-8";
        if (!zkn_directory_exists(utf8.c_str())) createDirectory(utf8);
        std::vector<std::string> files;
        while (const char* entry = zkn_readdir(d)) files.push_back(entry);
        zkn_closedir(d);
        for (const std::string& file : files) {
            const std::string source = language + "/" + file;
            if (zkn_directory_exists(source.c_str())) continue;
            const std::string target = utf8 + "/" + file;
            if (const unsigned long status = zkn_file_copy(source.c_str(), target.c_str())) {
                KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC0965E, source.c_str(),
                                target.c_str(), statusText(static_cast<uint32_t>(status)).c_str(),
                                static_cast<unsigned int>(status));
                return static_cast<uint32_t>(status);
            }
        }
    }
    return 0;
}

uint32_t ZKNStartupUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string&,
                                                  const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    unlink((dir(ZKN_RC3_DIR) + "S59kvsarnik").c_str());
    unlink((dir(ZKN_INIT_DIR) + "kvsarnik").c_str());
    const std::string path = zkn_startup_file();
    ZKNLineFileFailure failure;
    if (!zkn_add_line_to_file(path, kZknStartupLine, failure)) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kCommon, svc_c_sev_error, DVZIC0005E, failure.path.c_str(),
                        zkn_sys_error_utf8_string(failure.error), failure.error);
        return kCannotOpen;
    }
    return 0;
}
