// Steps that read or rewrite files other than kvsarnik.conf: the policy
// runtime's extended-credential tags, and the second server product's
// httpd.conf cleaned of a directive that release 3.9 wrote.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_base.h"
#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zfc/ZStanzaFileProperties.h"
#include "zkn/zkn_file.h"
#include "zkn_upgrade_handlers.h"

using namespace zkn_upgrade;

namespace {

constexpr uint32_t kTagValueNotMigrated = 0x35F0246B;  // DVZIC1131E
constexpr uint32_t kRuntimePathUnknown = 0x35F0246F;   // DVZIC1135E
constexpr uint32_t kConfigNotOpened = 0x35F020C0;      // DVZIC0192E

std::string statusText(uint32_t status) {
    char text[512] = "";
    int ignored = 0;
    kv_error_inq_text_utf8_sized(status, text, sizeof text, &ignored);
    return text;
}

std::string formatted(char* text) {
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

}  // namespace

uint32_t ZKNPostURIUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                  const std::string&) {
    if (!sameRelease(oldVersion, "3.9")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_ONLY, status);
    if (f == nullptr) return status;
    const auto need = [&](const char* stanza, const char* entry, std::string& value) {
        if (zknStzMoveStanza(f, stanza) != 1) {
            KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, stanza,
                            configPath.c_str());
            return false;
        }
        if (zknStzMoveEntryInStanza(f, entry) != 1) {
            KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0235E, entry, stanza,
                            configPath.c_str());
            return false;
        }
        value = f->value != nullptr ? f->value : "";
        return true;
    };
    std::string server;
    std::string installDir;
    if (!need("kvweb-plugins", "web-server", server)) {
        status = fileStatus(f);
        zknStzFileClose(f);
        return status;
    }
    if (server != "vqn") {
        zknStzFileClose(f);
        return 0;
    }
    if (!need("zknconfig", "install-dir", installDir)) {
        status = fileStatus(f);
        zknStzFileClose(f);
        return status;
    }
    zknStzFileClose(f);
    const std::string httpd = installDir + "/httpd.conf";
    zkn_file_properties_t properties;
    if (const unsigned long st = zkn_get_file_properties(httpd.c_str(), &properties)) return static_cast<uint32_t>(st);
    std::string temp = httpd + "XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    FILE* in = fopen(httpd.c_str(), "r");
    if (out == nullptr || in == nullptr) {
        if (out != nullptr) fclose(out);
        else if (fd >= 0) close(fd);
        if (fd >= 0) unlink(temp.c_str());
        if (in != nullptr) fclose(in);
        return kSystemRoutineFailed;
    }
    char* line = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    bool ok = true;
    while (zkn_file_readline(in, &line, &capacity, &length) == 0 && line != nullptr && length > 0) {
        if (memmem(line, length, "KVSarnikInterceptedForms", 24) != nullptr) continue;
        ok = ok && fwrite(line, 1, length, out) == length;
    }
    free(line);
    fclose(in);
    ok = fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    if (!ok) {
        unlink(temp.c_str());
        return kSystemRoutineFailed;
    }
    // The new file takes the old one's owner and mode before it is renamed
    // into place, so it never stands there with a temporary file's.
    zkn_set_file_properties(temp.c_str(), &properties);
    chmod(temp.c_str(), properties.mode & 07777);
    // The old file stays beside it as the backup, linked rather than
    // renamed so that httpd.conf never goes missing.
    const std::string backup = httpd + ".zkn";
    unlink(backup.c_str());
    if (link(httpd.c_str(), backup.c_str()) != 0) {
        if (const unsigned long st = zkn_file_copy(httpd.c_str(), backup.c_str())) {
            unlink(temp.c_str());
            return static_cast<uint32_t>(st);
        }
    }
    if (const unsigned long st = zkn_file_rename(temp.c_str(), httpd.c_str())) {
        unlink(temp.c_str());
        return static_cast<uint32_t>(st);
    }
    return 0;
}

uint32_t ZKNTagValueUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                   const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    uint32_t status = 0;
    std::string failingFile;
    uint32_t fileError = 0;
    std::string report;
    zknStanzaFile* runtime = nullptr;
    zknStanzaFile* config = nullptr;
    const char* runtimePath = kv_get_path("/opt/Quellmark/etc/kv.conf");
    const auto fail = [&]() {
        std::string first;
        if (!failingFile.empty())
            first = formatted(kv_sprintf_utf8(DVZIC1123E, failingFile.c_str(), statusText(fileError).c_str(), fileError));
        else if (!report.empty())
            first = report;
        else
            first = statusText(status);
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kAuthorizationServer, svc_c_sev_error, DVZIC1132E, first.c_str(), status);
        if (config != nullptr) zknStzFileClose(config);
        if (runtime != nullptr) zknStzFileClose(runtime);
        return kTagValueNotMigrated;
    };
    if (runtimePath == nullptr) {
        status = kRuntimePathUnknown;
        return fail();
    }
    runtime = zknStzFileOpen(runtimePath, ZKN_STZ_READ_ONLY, &status);
    if (runtime == nullptr) {
        if (status == 0) status = kConfigNotOpened;
        report = formatted(kv_sprintf_utf8(DVZCO0233E, runtimePath));
        return fail();
    }
    if (!zknStzValidate(runtime)) {
        status = kNoData;
        failingFile = runtimePath;
        fileError = runtime->status != 0 ? runtime->status : kNoData;
        return fail();
    }
    if (zknStzMoveStanza(runtime, "ldap-ext-cred-tags") != 1 || zknStzMoveFirstEntry(runtime) != 1 ||
        runtime->key == nullptr) {
        if (runtime->status != 0) {
            status = kNoData;
            failingFile = runtimePath;
            fileError = runtime->status;
            return fail();
        }
        zknStzFileClose(runtime);
        return 0;
    }
    config = zknStzFileOpen(configPath.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (config == nullptr) {
        if (status == 0) status = kConfigNotOpened;
        report = formatted(kv_sprintf_utf8(DVZCO0233E, configPath.c_str()));
        return fail();
    }
    if (zknStzMoveStanza(config, "ldap-ext-cred-tags") == 1) {
        report = formatted(kv_sprintf_utf8(DVZIC1133E, "ldap-ext-cred-tags", configPath.c_str()));
        status = kTagValueNotMigrated;
        return fail();
    }
    config->status = 0;
    zknStzAddStanza(config, "ldap-ext-cred-tags");
    std::vector<std::pair<std::string, std::string>> tags;
    zknStzMoveStanza(runtime, "ldap-ext-cred-tags");
    for (int more = zknStzMoveFirstEntry(runtime); more == 1 && runtime->key != nullptr;
         more = zknStzMoveNextEntry(runtime))
        tags.emplace_back(runtime->key, runtime->value != nullptr ? runtime->value : "");
    if (runtime->status != 0) {
        status = kNoData;
        failingFile = runtimePath;
        fileError = runtime->status;
        return fail();
    }
    for (const auto& [key, value] : tags) {
        zknStzMoveStanza(config, "ldap-ext-cred-tags");
        changeOrAdd(config, key.c_str(), value.c_str());
        if (config->status != 0) {
            status = kNoData;
            failingFile = configPath;
            fileError = config->status;
            return fail();
        }
    }
    if (zknStzMoveStanza(config, "kvweb-plugins") != 1) {
        status = kNoData;
        failingFile = configPath;
        fileError = config->status != 0 ? config->status : kOptionsMissing;
        return fail();
    }
    changeOrAdd(config, "tag-value-prefix", "tagvalue_");
    if (config->status != 0) {
        status = kNoData;
        failingFile = configPath;
        fileError = config->status;
        return fail();
    }
    zknStzFileClose(config);
    config = nullptr;
    try {
        KVStanzaFileProperties::getRegisteredPropertiesFor(configPath, 1);
    } catch (const ZException_7_0_0& e) {
        ZMessageService_7_0_0::messageService().report(e);
        status = kTagValueNotMigrated;
        return fail();
    }
    zknStzFileClose(runtime);
    return 0;
}
