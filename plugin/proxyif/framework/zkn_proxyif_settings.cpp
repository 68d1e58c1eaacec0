// Reads the interface's few keys from the daemon's stanza file.
#include "zkn/proxyif/zkn_proxyif_settings.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"

namespace {

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool to_uid(const std::string& name, uid_t* uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(name.c_str(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    *uid = found->pw_uid;
    return true;
}

}  // namespace

unsigned long ZKNProxyIFSettings::load(const char* confPath) {
    std::ifstream in(confPath);
    if (!in) return DVZIC0004E;
    daemonUid = geteuid();
    webServerUid = geteuid();
    std::string stanza;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            stanza = trim(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (stanza == "proxy-if") {
            if (key == "id") path = value;
            else if (key == "number-of-workers") workers = atoi(value.c_str());
            else if (key == "worker-size") workerSize = atoi(value.c_str());
            else if (key == "cleanup-interval") cleanupInterval = atoi(value.c_str());
            else if (key == "max-session-lifetime") {
                maxSessionLifetime = atoi(value.c_str());
                hasLifetime = true;
            } else if (key == "web-server-user" && !to_uid(value, &webServerUid)) {
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0468E, value.c_str());
                return DVZIC0451E;
            }
        } else if (stanza == "kvweb-plugins" && key == "user" && !to_uid(value, &daemonUid)) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0468E, value.c_str());
            return DVZIC0451E;
        }
    }
    return 0;
}

int64_t ZKNProxyIFSettings::answerWaitMs() const {
    if (!hasLifetime) return 0;
    return (static_cast<int64_t>(maxSessionLifetime) + 2 * static_cast<int64_t>(cleanupInterval)) * 1000;
}
