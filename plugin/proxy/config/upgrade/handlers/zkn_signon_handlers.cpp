// Sign-on mechanisms and module settings: token-card arguments, the
// modules that must see a request before the decision, the cross-domain
// single sign-on libraries, step-up verification and token encoding.
#include <string.h>

#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "zkn/zkn_path.h"
#include "zkn_upgrade_handlers.h"

using namespace zkn_upgrade;

namespace {

void stanzaMissing(const char* stanza, const char* path) {
    KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, stanza, path);
}

void entryMissing(const char* entry, const char* stanza, const char* path) {
    KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0235E, entry, stanza, path);
}

std::string runtimeLibrary(const char* name) {
    const char* dir = zkn_get_path(ZKN_WEBRTE_LIB_DIR);
    return std::string(dir != nullptr ? dir : "") + name + ".so";
}

uint32_t setEncodingMethod(const char* stanza, zknStanzaFile* file) {
    if (zknStzMoveStanza(file, stanza) != 1) {
        stanzaMissing(stanza, file->path);
        return fileStatus(file);
    }
    ZKNUpgradeHandler::changeOrAdd(file, "use-utf8", "false");
    if (file->status == 0) return 0;
    entryMissing("use-utf8", stanza, file->path);
    return file->status;
}

}  // namespace

uint32_t ZKNTokenCDASUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                    const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    if (zknStzMoveEntry(f, "authentication-mechanisms", "token-cdas") == 1 && f->value != nullptr && *f->value != 0) {
        std::string value = f->value;
        if (value.find('&') == std::string::npos) value += " &";
        value += " NO_NEW_PIN";
        zknStzChangeValue(f, value.c_str());
    }
    zknStzFileClose(f);
    return 0;
}

uint32_t ZKNBodyCachingUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                      const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    const struct {
        const char* module;
        bool move;
    } modules[] = {{"kvzkn-acct-mgmt-module", true},
                   {"kvzkn-forms-module", false},
                   {"kvzkn-token-module", true},
                   {"kvzkn-ecsso-module", true},
                   {"kvzkn-loginredirect-module", true}};
    uint32_t status = 0;
    for (const auto& m : modules) {
        status = convertModuleType(configPath, m.module, "post-authzn", "pre-authzn", m.move);
        if (status != 0) return status;
    }
    return status;
}

uint32_t ZKNCDSSOCDASReplacementUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                               const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "4.2")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    zknStzDeleteEntry(f, "authentication-mechanisms", "cdsso");
    f->status = 0;
    if (zknStzMoveStanza(f, "authentication-mechanisms") != 1) {
        stanzaMissing("authentication-mechanisms", configPath.c_str());
        zknStzFileClose(f);
        return kOptionsMissing;
    }
    for (const auto& [key, library] : {std::pair{"sso-create", "libtokenmint"}, std::pair{"sso-consume", "libtokenredeem"}}) {
        zknStzMoveStanza(f, "authentication-mechanisms");
        if (zknStzMoveEntryInStanza(f, key) == 1) continue;
        zknStzAddEntry(f, key, runtimeLibrary(library).c_str());
        if (f->status != 0) {
            entryMissing(key, "authentication-mechanisms", configPath.c_str());
            zknStzFileClose(f);
            return kOptionsMissing;
        }
    }
    zknStzFileClose(f);
    return 0;
}

uint32_t ZKNVerifyStepUpUserUpgradeHandler::performUpgrade(const std::string& oldVersion,
                                                           const std::string& configPath, const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    if (zknStzMoveStanza(f, "module-mgr") != 1) {
        stanzaMissing("module-mgr", configPath.c_str());
        status = fileStatus(f);
        zknStzFileClose(f);
        return status;
    }
    changeOrAdd(f, "verify-step-up-user", "false");
    status = f->status;
    if (status != 0) entryMissing("verify-step-up-user", "module-mgr", configPath.c_str());
    zknStzFileClose(f);
    return status;
}

uint32_t ZKNCDSSOTokenUpgradeHandler::performUpgrade(const std::string& oldVersion, const std::string& configPath,
                                                     const std::string&) {
    if (!below(oldVersion, "5.1")) return 0;
    uint32_t status = 0;
    zknStanzaFile* f = open(configPath, ZKN_STZ_READ_WRITE, status);
    if (f == nullptr) return status;
    const auto finish = [&](uint32_t st) {
        zknStzFileClose(f);
        return st;
    };
    if (sameRelease(oldVersion, "3.9")) {
        if (zknStzMoveStanza(f, "kvweb-plugins") != 1) {
            stanzaMissing("kvweb-plugins", configPath.c_str());
            return finish(fileStatus(f));
        }
        changeOrAdd(f, "pre-410-compatible-tokens", "true");
        if (f->status != 0) {
            entryMissing("pre-410-compatible-tokens", "kvweb-plugins", configPath.c_str());
            return finish(f->status);
        }
    }
    if ((status = setEncodingMethod("cdsso", f)) != 0) return finish(status);
    if (zknStzMoveStanza(f, "modules") != 1 || zknStzMoveFirstEntry(f) != 1 || f->key == nullptr) {
        stanzaMissing("modules", configPath.c_str());
        return finish(fileStatus(f));
    }
    std::vector<std::string> instances;
    for (int more = 1; more == 1 && f->key != nullptr; more = zknStzMoveNextEntry(f))
        if (f->value != nullptr && strcmp(f->value, "kvzkn-ecsso-module") == 0) instances.push_back(f->key);
    if (f->status != 0) {
        stanzaMissing("modules", configPath.c_str());
        return finish(f->status);
    }
    for (const std::string& instance : instances)
        if ((status = setEncodingMethod(instance.c_str(), f)) != 0) break;
    return finish(status);
}
