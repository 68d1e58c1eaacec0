#include "webcfg/webcfg_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "dvweb/KVWFile.h"
#include "dvweb/kvweb_installdir.h"
#include "dvweb/upgrade/KVKXUpgradeManager.h"
#include "kv/kv_base.h"
#include "kv/kv_printf.h"
#include "kv/kv_registry.h"
#include "kv/kv_safe_path.h"
#include "nbr/nbr.h"
#include "webcfg/webcfg_log.h"
#include "webcfg/webcfg_validate.h"
#include "wyt_msgs.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"

namespace webcfg {

namespace {

constexpr const char* kConfigStanza = "vortane-config";

std::string normalised(const char* path) {
    if (path == nullptr) return {};
    std::string out = backslashesToSlashes(path);
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string statusOf(const std::string& file) {
    auto value = getConfigValue(file, kConfigStanza, "status", false);
    return value ? *value : std::string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Ownership goes to ytmgr only where it can: as root, with the account
// present. Elsewhere the step is left out with a warning (once per run).
bool ownershipPossible(const std::string& path) {
    static bool warned = false;
    if (::geteuid() == 0 && getpwnam(kOwner) != nullptr && getgrnam(kOwner) != nullptr) return true;
    // Without root rights (below an installation root of one's own) nothing
    // could be given away: only a missing account is worth a word.
    if (!warned && ::geteuid() == 0) {
        logWarning(wcf_owner_skipped, path.c_str());
        warned = true;
    }
    return false;
}

}  // namespace

std::string backslashesToSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string installed(const std::string& defaultPath) {
    const char* mapped = kv_get_path(defaultPath.c_str());
    return mapped != nullptr ? std::string(mapped) : defaultPath;
}

std::string getBaseDir() { return normalised(installed("/opt/Quellmark").c_str()); }
std::string getWebDir() { return normalised(get_kvweb_install_dir()); }
std::string getWebDataDir() {
    const char* data = get_kvweb_data_dir();
    if (data == nullptr || *data == '\0') return {};
    return normalised(kv_map_configured_path(data));
}
std::string getVarDir() { return normalised(installed("/var/kvweb").c_str()); }
std::string runtimeConfigFile() { return installed("/opt/Quellmark/etc/kv.conf"); }

std::string constructInstanceDir(const std::string& name) {
    const std::string d = getWebDataDir();
    return d.empty() ? getWebDir() : d + "/" + name;
}
std::string constructConfFileName(const std::string& name) {
    const std::string d = getWebDataDir();
    return (d.empty() ? getWebDir() : d + "/" + name) + "/etc/vortaned-" + name + ".conf";
}
std::string constructServerRootDir(const std::string& name) {
    const std::string d = getWebDataDir();
    return d.empty() ? getWebDir() + "/www-" + name : d + "/" + name + "/server-root";
}
std::string constructInstanceVarDir(const std::string& name) {
    const std::string d = getWebDataDir();
    return d.empty() ? getVarDir() : d + "/" + name;
}
std::string constructInstanceLogDir(const std::string& name, bool withoutLog) {
    const std::string d = getWebDataDir();
    const std::string base = d.empty() ? getVarDir() + "/www-" + name : d + "/" + name;
    return withoutLog ? base : base + "/log";
}
std::string constructCertDir(const std::string& name, bool parentOnly) {
    const std::string d = getWebDataDir();
    const std::string base = d.empty() ? getVarDir() + "/www-" + name : d + "/shared";
    return parentOnly ? base : base + (d.empty() ? "/certs" : "/keytab");
}
std::string constructKeytabDir(const std::string& name) {
    const std::string d = getWebDataDir();
    return d.empty() ? getVarDir() + "/keytab-" + name : d + "/" + name + "/keytab";
}
std::string constructDotConfigFileName() {
    const std::string d = getWebDataDir();
    return (d.empty() ? getWebDir() : d) + "/.configure";
}

std::optional<std::string> getConfigValue(const std::string& file, const std::string& stanza, const std::string& key,
                                          bool optional) {
    ZStanzaFileProperties_7_0_0 properties;
    try {
        properties.load(file);
    } catch (const ZIOException_7_0_0& e) {
        if (optional) return std::nullopt;
        logError(QNFYT0154E, file.c_str(), e.errnum());
        throw FatalConfigError{};
    } catch (const ZInvalidDataException_7_0_0& e) {
        if (optional) return std::nullopt;
        logError(QNFYT0197E, file.c_str(), static_cast<int>(e.line()), e.data().c_str());
        throw FatalConfigError{};
    }
    const std::string value = properties.getString(stanza, key);
    if (!value.empty()) return value;
    if (optional) return std::string();
    if (key == "azn-app-host" || key == "bexolin_common_dir") return std::nullopt;
    logError(QNFCF0495E, stanza.c_str(), key.c_str(), file.c_str());
    throw FatalConfigError{};
}

int setConfigValue(const std::string& file, const std::string& stanza, const std::string& key,
                   const std::string& value, bool protect) {
    try {
        ZStanzaFileProperties_7_0_0 properties;
        properties.load(file);
        properties.setValue(stanza, key, value, protect);
        properties.store(file);
    } catch (const ZIOException_7_0_0& e) {
        logError(QNFYT0154E, file.c_str(), e.errnum());
        return 1;
    } catch (const ZInvalidDataException_7_0_0& e) {
        logError(QNFYT0197E, file.c_str(), static_cast<int>(e.line()), e.data().c_str());
        return 1;
    } catch (const std::exception&) {
        logError(QNFYT0200E);
        return 1;
    }
    return 0;
}

namespace {
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

void configInstances(std::vector<std::string>& list) {
    list.clear();
    const std::string d = getWebDataDir();
    if (!d.empty()) {
        for (const std::string& entry : entriesOf(d)) {
            const std::string file = d + "/" + entry + "/etc/vortaned-" + entry + ".conf";
            if (exists(file) && statusOf(file) != "unconfig") list.push_back(entry);
        }
        return;
    }
    const std::string etc = getWebDir() + "/etc";
    for (const std::string& entry : entriesOf(etc)) {
        if (checkConfFile(entry) != 0) continue;
        if (statusOf(etc + "/" + entry) == "unconfig") continue;
        std::string name;
        getInstName(entry, name);
        list.push_back(name);
    }
}

void searchDir(const std::string& dir, const std::string& name, std::string& out) {
    for (const std::string& entry : entriesOf(dir)) {
        const std::string path = dir + "/" + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            searchDir(path, name, out);
            if (!out.empty()) return;
        }
        if (entry == name) {
            out = path;
            return;
        }
    }
}

void findConfFileName(const std::string& name, std::string& out) {
    out.clear();
    const std::string d = getWebDataDir();
    searchDir(d.empty() ? getWebDir() + "/etc" : d, "vortaned-" + name + ".conf", out);
}

int checkDefaultInst() {
    const std::string d = getWebDataDir();
    if (!d.empty()) {
        const std::string file = d + "/default/etc/vortaned-default.conf";
        return !exists(file) || statusOf(file) == "unconfig" ? 1 : 0;
    }
    const std::string etc = getWebDir() + "/etc";
    for (const std::string& entry : entriesOf(etc)) {
        if (checkConfFile(entry) != 0) continue;
        if (statusOf(etc + "/" + entry) != "unconfig") return 0;
    }
    return 1;
}

int checkConfFile(const std::string& name) {
    const std::string prefix = "vortaned-", suffix = ".conf";
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0
               ? 0
               : 1;
}

void getInstName(const std::string& fileName, std::string& out) {
    out = fileName.size() >= 14 ? fileName.substr(9, fileName.size() - 14) : std::string();
}

void getInstNameFromServerRoot(const std::string& prefix, const ZProperties_7_0_0& properties, std::string& out) {
    if (!properties.keyExists("server", "server-root")) return;
    const std::string root = properties.getString("server", "server-root");
    if (root.find("www-") != std::string::npos && root.size() >= prefix.size() + 4) {
        out += root.substr(prefix.size() + 4);
    } else {
        out += "default";
    }
}

int isDefaultUpgrade(const std::string& name) {
    if (name != "default") return 1;
    const std::string file = constructConfFileName(name);
    const auto orig = getConfigValue(file, kConfigStanza, "orig-version", false);
    const auto version = getConfigValue(file, kConfigStanza, "version", false);
    if (orig && version && *orig == *version) return 1;
    const int number = KVKXUpgradeManager::string2version(orig ? orig->c_str() : "");
    if (number == -1) throw FatalConfigError{};
    return number >= 510 ? 1 : 0;
}

int isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

int checkDir(const std::string& path) {
    if (isDir(path) != 0 && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        logError(QNFCF0471E, path.c_str());
        return 1;
    }
    return changeOwner(path);
}

int changeOwner(const std::string& path) {
    if (!ownershipPossible(path)) return 0;
    const passwd* user = getpwnam(kOwner);
    const group* grp = getgrnam(kOwner);
    if (user == nullptr || grp == nullptr) return 1;
    if (::lchown(path.c_str(), user->pw_uid, grp->gr_gid) != 0) {
        logError(QNFCF0485E, path.c_str(), errno);
        return 1;
    }
    return 0;
}

int createEmptyFile(const std::string& path) {
    if (exists(path)) return 0;
    KvSafeFd made;
    if (const int error = kv_safe_open_for_writing(path, O_WRONLY | O_CREAT | O_EXCL, 0640, &made)) {
        logError(QNFCF0453E, path.c_str(), error);
        return 1;
    }
    if (::close(made.release()) != 0) {
        logError(QNFCF0454E, path.c_str(), errno);
        return 1;
    }
    return 0;
}

int copyDir(const std::string& from, const std::string& to) {
    KVWFile source(from.c_str());
    if (source.copyDirectory(to.c_str()) != 0 || changeOwner(to) != 0) {
        logError(QNFCF0470E, from.c_str(), to.c_str());
        return 1;
    }
    return 0;
}

int copyFile(const std::string& from, const std::string& to, bool overwrite) {
    if (!overwrite && exists(to)) return 0;
    KVWFile source(from.c_str());
    return source.copyFile(to.c_str()) == 0 ? 0 : 1;
}

int mkSymlinkDir(const std::string& target, const std::string& link) {
    if (isDir(link) == 0) return 0;
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        logError(QNFCF0486E, link.c_str(), target.c_str(), errno);
        return 1;
    }
    return changeOwner(link);
}

std::string configLogFile() { return installed("/var/kvweb/log/msg__dvweb_config.log"); }

void initRoutingLogFile(bool withFile) {
    const std::string file = configLogFile();
    for (const char* severity : {"FATAL", "ERROR", "WARNING", "NOTICE"}) {
        const std::string route =
            withFile ? std::string(severity) + ":FILE:" + file + ":-;STDOUT:-" : std::string(severity) + ":STDOUT:-";
        unsigned long status = 0;
        kv_svc_routing(route.c_str(), &status);
    }
}

int createRoutingFile(const std::string& templateFile, const std::string& output, const std::string& name,
                      const std::string& value) {
    std::ifstream in(templateFile);
    if (!in) {
        logError(QNFCF0453E, templateFile.c_str(), errno);
        return 1;
    }
    // The instance's directory is the daemon's account's: the file is not
    // written through a link or a second name planted there.
    int error = 0;
    std::FILE* out = kv_safe_fopen(output, "w", &error);
    if (out == nullptr) {
        logError(QNFCF0453E, output.c_str(), error);
        return 1;
    }
    const std::string token = "%" + name + "%";
    const std::string replacement = backslashesToSlashes(value.substr(0, 4095));
    std::string line;
    bool written = true;
    while (std::getline(in, line)) {
        const size_t at = line.find(token);
        if (at != std::string::npos) line = line.substr(0, at) + replacement + line.substr(at + token.size());
        written = std::fprintf(out, "%s\n", line.c_str()) >= 0 && written;
    }
    if (std::fclose(out) != 0 || !written) {
        logError(QNFCF0454E, output.c_str(), errno);
        return 1;
    }
    return changeOwner(output);
}

void webCfgLogStrMessage(const char* text) {
    if (text != nullptr) std::fputs(text, stdout);
}

const char* printDateTime() {
    static char buffer[128];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    if (std::strftime(buffer, sizeof buffer, "%c", &local) == 0) buffer[0] = '\0';
    return buffer;
}

bool getInputValue(std::string& out, bool hidden) {
    // Echo goes off before the prompt shows, and nothing typed is flushed:
    // a password typed (or pasted) as soon as the prompt appears must
    // neither be echoed nor thrown away.
    termios saved {};
    const bool terminal = hidden && ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::fflush(stdout);
    char buffer[200];
    const bool got = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (!got) return false;
    std::string line = buffer;
    // A longer line is read on up to its end, which is dropped.
    if (!line.empty() && line.back() != '\n') {
        int c = 0;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
        }
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out = line;
    volatile char* wipe = buffer;
    for (size_t i = 0; i < sizeof buffer; ++i) wipe[i] = 0;
    return true;
}

bool getAdminPwd(std::string& out) {
    // At start-up the daemon's standard input is no terminal: nobody could
    // answer, and asking again would never end.
    if (!::isatty(STDIN_FILENO)) return false;
    for (;;) {
        std::fputs("\n", stdout);
        kv_printf_utf8(wcf_prompt_admin_pwd);
        std::fputs(": ", stdout);
        std::string answer;
        if (!getInputValue(answer, true)) return false;
        if (answer.empty()) continue;
        if (validateAdminInfo("Default", util_resolve_systemid("sec_warden"), answer) == 0) {
            out += answer;
            std::fill(answer.begin(), answer.end(), '\0');
            return true;
        }
        std::fill(answer.begin(), answer.end(), '\0');
    }
}

int isStringIntegers(const char* text) {
    if (text == nullptr) return 0;
    for (const char* at = text; *at != '\0'; ++at)
        if (*at < '0' || *at > '9') return 1;
    return 0;
}

namespace {

// Uniform values below bound from the crypto library's generator: values
// of the top partial range are drawn again.
class UniformDraw {
public:
    UniformDraw() {
        NBR_Status status {};
        ctx_ = NBR_Init(&status, nullptr);
        if (ctx_ == nullptr) return;
        NBR_SetValue(ctx_, &status, NBR_FIPS_APPROVED_MODE, "off");
        status = NBR_Status {};
        NBR_Attach(ctx_, &status);
        ok_ = status.major == NBR_OK;
    }
    bool ok() const { return ok_; }
    bool below(uint32_t bound, uint32_t& out) {
        const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
        for (int tries = 0; tries < 1000; ++tries) {
            uint32_t value = 0;
            if (NBR_RAND_bytes(ctx_, reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return false;
            if (value > limit) continue;
            out = value % bound;
            return true;
        }
        return false;
    }

private:
    NBR_Context* ctx_ = nullptr;
    bool ok_ = false;
};

}  // namespace

std::optional<std::string> genPwd() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    static UniformDraw draw;
    if (!draw.ok()) return std::nullopt;
    uint32_t extra = 0;
    if (!draw.below(13, extra)) return std::nullopt;
    const size_t length = 8 + extra;
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t index = 0;
        if (!draw.below(62, index)) return std::nullopt;
        if (i == 2) {
            if (index >= 26 && index < 52) index -= 26;
            else if (index >= 52) index -= 51;
        } else if (i == 4) {
            if (index < 52) index = 52 + index % 10;
        } else if (i == 6) {
            if (index < 26) index += 26;
            else if (index >= 52) index -= 10;
        }
        out += alphabet[index];
    }
    return out;
}

std::optional<std::string> getQCDValue(const std::string& path) {
    if (!exists(path)) {
        logError(QNFCF0517E);
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        logError(QNFYT0154E, path.c_str(), errno);
        return std::nullopt;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#' || line[start] == '!') continue;
        const size_t sep = line.find_first_of("=:", start);
        if (sep == std::string::npos) {
            logError(QNFYT0197E, path.c_str(), number, line.c_str());
            return std::nullopt;
        }
        std::string key = line.substr(start, sep - start);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != "bexolin_common_dir") continue;
        std::string value = line.substr(sep + 1);
        const size_t vs = value.find_first_not_of(" \t");
        value = vs == std::string::npos ? std::string() : value.substr(vs);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        if (value.empty()) {
            logError(QNFCF0516E);
            return std::nullopt;
        }
        return value;
    }
    logError(QNFCF0516E);
    return std::nullopt;
}

std::optional<std::string> runtimeCommonDir() {
    auto value = getConfigValue(runtimeConfigFile(), "kvrte", "bexolin_common_dir", true);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string policyStoreDir() {
    const char* store = std::getenv("YTADMIN_POLICY_STORE");
    return store != nullptr && *store != '\0' ? store : installed("/opt/kvweb/etc/policy");
}

int changeOwnerTree(const std::string& dir) {
    if (changeOwner(dir) != 0) return 1;
    if (isDir(dir) != 0) return 0;
    for (const std::string& entry : entriesOf(dir)) {
        const std::string path = dir + "/" + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) ? changeOwnerTree(path) != 0 : changeOwner(path) != 0) return 1;
    }
    return 0;
}

}  // namespace webcfg
