#include "webcfg_flows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "webcfg/WebCmdLine.h"
#include "webcfg/WebConfigOptions.h"
#include "WebConfigServer.h"
#include "kv/kv_base.h"
#include "kv/kv_printf.h"
#include "kv/kv_safe_path.h"
#include "webcore/dvwnbr.h"
#include "webcfg/WebConfigIO.h"
#include "webcfg/WebConfigValues.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_log.h"
#include "webcfg/webcfg_program_dirs.h"
#include "webcfg/webcfg_validate.h"
#include "wwm_msgs.h"

namespace webcfg {

namespace {

unsigned gisInteractiveOn = 0;
OptionTable* gcmd = nullptr;
std::vector<std::string> ginstList;

constexpr const char* kStartupEntry = "/usr/bin/kvweb";

WebConfigOptions* opt(const char* name) { return gcmd != nullptr ? gcmd->find(name) : nullptr; }
bool isSet(const char* name) {
    const WebConfigOptions* o = opt(name);
    return o != nullptr && o->isSet() != 0;
}

std::string startupList() { return installed("/opt/Quellmark/etc/startup"); }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A password option's value: "-" reads it from standard input (without echo
// on a terminal); a word on the command line is used with a warning, since
// every local user can read another's command line.
bool passwordValue(const char* name, std::string& value) {
    const WebConfigOptions* o = opt(name);
    value = o->getValue();
    if (value == "-") {
        value.clear();
        if (!getInputValue(value, true) || value.empty()) {
            logError(wcf_pwd_stdin_empty, name);
            return false;
        }
        return true;
    }
    if (o->fromCommandLine()) logWarning(wcf_pwd_on_command_line, name);
    return true;
}

enum class Got { kOk, kFailed };

// A text value: from its option, else (interactive) prompted with the
// default; checked, and in interactive mode asked again until it passes.
Got textValue(WebConfigIO& io, const char* name, unsigned long prompt, std::string& value,
              const std::function<bool(const std::string&)>& check, const std::string& fallback, bool required,
              bool hidden = false, bool nonEmpty = false) {
    if (isSet(name)) {
        if (hidden) {
            if (!passwordValue(name, value)) {
                if (gisInteractiveOn == 0) return Got::kFailed;
                value.clear();
            }
        } else {
            value = opt(name)->getValue();
        }
        if (check(value)) return Got::kOk;
        if (gisInteractiveOn == 0) return Got::kFailed;
    } else if (gisInteractiveOn == 0) {
        if (!required) {
            value = fallback;
            return Got::kOk;
        }
        logError(QNFCF0520E, name);
        return Got::kFailed;
    } else {
        value = fallback;
    }
    for (int tries = 0; tries < 1000; ++tries) {
        io.retrieve(prompt, &value, hidden ? 1u : 0u);
        if (std::feof(stdin)) return check(value) && !(nonEmpty && value.empty()) ? Got::kOk : Got::kFailed;
        if (nonEmpty && value.empty()) continue;
        if (check(value)) return Got::kOk;
    }
    return Got::kFailed;
}

Got yesNoValue(WebConfigIO& io, const char* name, unsigned long prompt, unsigned& flag, unsigned fallback,
                bool required = true) {
    if (isSet(name)) {
        if (lparseBoolean(opt(name), flag) == 0) return Got::kOk;
        if (gisInteractiveOn == 0) {
            logError(QNFCF0521E, name);
            return Got::kFailed;
        }
        flag = fallback;
    } else if (gisInteractiveOn == 0) {
        if (!required) {
            flag = fallback;
            return Got::kOk;
        }
        logError(QNFCF0520E, name);
        return Got::kFailed;
    } else {
        flag = fallback;
    }
    io.retrieve(prompt, &flag);
    return Got::kOk;
}

bool anything(const std::string&) { return true; }

void addStartupEntry() {
    const std::string list = startupList();
    if (!exists(list)) return;
    std::FILE* in = std::fopen(list.c_str(), "r");
    if (in == nullptr) {
        logError(QNFCF0453E, list.c_str(), errno);
        return;
    }
    char line[1025];
    bool present = false;
    while (std::fgets(line, sizeof line, in) != nullptr) present = present || std::strstr(line, kStartupEntry) != nullptr;
    std::fclose(in);
    if (present) return;
    int error = 0;
    std::FILE* out = kv_safe_fopen(list, "a", &error);
    if (out == nullptr) {
        logError(QNFCF0453E, list.c_str(), error);
        return;
    }
    std::fprintf(out, "%s\n", kStartupEntry);
    if (std::fclose(out) != 0) logError(QNFCF0454E, list.c_str(), errno);
}

void removeStartupEntry() {
    const std::string list = startupList();
    if (!exists(list)) return;
    std::ifstream in(list);
    if (!in) {
        logError(QNFCF0453E, list.c_str(), errno);
        return;
    }
    std::string temp = list + ".XXXXXX";
    // mkstemp makes the file exclusively: never an existing file or link.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        logError(QNFCF0453E, temp.c_str(), errno);
        return;
    }
    std::string kept, line;
    while (std::getline(in, line))
        if (line.find(kStartupEntry) == std::string::npos) kept += line + "\n";
    const bool wrote = ::write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 || !wrote) {
        logError(QNFCF0454E, temp.c_str(), errno);
        ::unlink(temp.c_str());
        return;
    }
    if (::rename(temp.c_str(), list.c_str()) != 0) {
        logError(QNFCF0488E, temp.c_str(), list.c_str());
        ::unlink(temp.c_str());
        return;
    }
    changeOwner(list);
}

std::string defaultDocRoot(const WebConfigValues& values) {
    return values.webDataDir.empty() ? values.webDir + "/www-" + values.instanceName + "/docs"
                                     : values.webDataDir + "/" + values.instanceName + "/server-root/docs";
}

bool docRootAcceptable(const WebConfigValues& values, const std::string& root) {
    if (root.empty()) return false;
    if (isDir(root) == 0) return true;
    const std::string& w = values.webDir;
    const std::string& n = values.instanceName;
    for (const std::string& form : {defaultDocRoot(values), w + "www-" + n + "\\docs", w + "\\www-" + n + "\\docs"})
        if (root.find(form) != std::string::npos) return true;
    return false;
}

int runAdminCheck(WebConfigIO& io, WebConfigValues& values, bool unconfig) {
    // In interactive mode the domain, ID and password are asked for again
    // until the policy server takes them.
    for (int tries = 0; tries < 1000; ++tries) {
        if (validateAdminInfo(values.domain, values.adminId, values.adminPassword) == 0) return 0;
        if (unconfig && gisInteractiveOn == 0) logError(QNFCF0522E);
        if (gisInteractiveOn == 0 || std::feof(stdin)) return 1;
        if (values.userRegistryType == "ldap") {
            if (values.domain.empty()) values.domain = "Default";
            io.retrieve(wcf_prompt_domain, &values.domain, 0);
        }
        io.retrieve(wcf_prompt_admin_id, &values.adminId, 0);
        values.adminPassword.clear();
        io.retrieve(wcf_prompt_admin_pwd, &values.adminPassword, 1);
    }
    return 1;
}

Got adminValues(WebConfigIO& io, WebConfigValues& values, const std::string& defaultAdmin) {
    if (textValue(io, "-admin_id", wcf_prompt_admin_id, values.adminId, anything, defaultAdmin, true) != Got::kOk)
        return Got::kFailed;
    if (textValue(io, "-admin_pwd", wcf_prompt_admin_pwd, values.adminPassword, anything, "", true, true) != Got::kOk)
        return Got::kFailed;
    return Got::kOk;
}

bool portFree(const std::string& port, const char* host) { return lportInUse(port, host) == 0; }

}  // namespace

int lportInUse(const std::string& port, const char* host) {
    if (port.empty() || isStringIntegers(port.c_str()) != 0) {
        logError(QNFWM1321E, port.c_str());
        return 1;
    }
    if (validatePortInUse(port, host) != 0) {
        logError(QNFCF0466E, port.c_str());
        return 1;
    }
    return 0;
}

int lgetHostname(WebConfigValues& values) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return 1;
    values.hostName = name;
    return 0;
}

void lpressEnter() {
    kv_printf_utf8(wcf_press_enter);
    std::fflush(stdout);
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    }
}

int lstatus() {
    configInstances(ginstList);
    if (ginstList.empty()) return 0;
    for (const std::string& n : ginstList) {
        const auto status = getConfigValue(constructConfFileName(n), "vortane-config", "status", false);
        if (status && *status == "partial") return 1;
    }
    return 3;
}

int lgetStatus(const std::string& instance) {
    const auto status = getConfigValue(constructConfFileName(instance), "vortane-config", "status", false);
    if (status && *status == "partial") return 3;
    const std::string logDir = getVarDir() + "/log";
    if (instance == "default" && exists(logDir + "/vortaned.pid")) return 1;
    return exists(logDir + "/vortaned-" + instance + ".pid") ? 1 : 2;
}

int lsetConfigStatus() {
    const std::string marker = constructDotConfigFileName();
    const int status = lstatus();
    if (status == 1 || status == 3) return createEmptyFile(marker);
    if (exists(marker) && ::unlink(marker.c_str()) != 0) {
        logError(QNFCF0491E, marker.c_str(), errno);
        return 1;
    }
    return 0;
}

int lconfigure(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server) {
    configInstances(ginstList);
    if (ginstList.empty()) addStartupEntry();
    values.resetConfigValues();
    const std::string defaultAdmin = util_resolve_systemid("sec_warden");
    const bool interactive = gisInteractiveOn != 0;

    const std::string defaultName = interactive && checkDefaultInst() == 1 ? "default" : "";
    if (textValue(io, "-inst_name", wcf_prompt_inst_name, values.instanceName,
                  [](const std::string& n) { return validateConfigInstName(n) == 0; }, defaultName, true, false,
                  true) != Got::kOk)
        return 1;
    // Without the option no logical interface is used.
    if (yesNoValue(io, "-nw_interface_yn", wcf_prompt_nw_yn, values.useLogicalInterface, 0, false) != Got::kOk)
        return 1;
    if (values.useLogicalInterface != 0 &&
        textValue(io, "-ip_address", wcf_prompt_ip, values.ipAddress,
                  [](const std::string& a) { return validateIPAddress(a) == 0; }, "", true) != Got::kOk)
        return 1;
    if (isSet("-host")) {
        values.hostName = opt("-host")->getValue();
    } else {
        if (lgetHostname(values) != 0) return 1;
        if (interactive) io.retrieve(wcf_prompt_host, &values.hostName, 0);
    }
    const std::string listenDefault = interactive ? std::to_string(validateAvailPort(7234, nullptr)) : "";
    if (textValue(io, "-listening_port", wcf_prompt_listen, values.listeningPort,
                  [](const std::string& p) { return portFree(p, nullptr); }, listenDefault, true) != Got::kOk)
        return 1;
    values.domain = "Default";
    if (values.userRegistryType == "ldap" &&
        textValue(io, "-domain", wcf_prompt_domain, values.domain, anything, "Default", true) != Got::kOk)
        return 1;
    if (adminValues(io, values, defaultAdmin) != Got::kOk) return 1;
    if (runAdminCheck(io, values, false) != 0) return 1;

    if (values.userRegistryType == "ldap") {
        if (yesNoValue(io, "-ssl_yn", wcf_prompt_ssl_yn, values.ldapSslEnabled, 1) != Got::kOk) return 1;
        if (values.ldapSslEnabled != 0) {
            if (textValue(io, "-key_file", wcf_prompt_key_file, values.ldapKeyFile,
                          [](const std::string& f) { return validateKeyFile(f) == 0; }, "", true) != Got::kOk)
                return 1;
            if (textValue(io, "-key_file_pwd", wcf_prompt_key_pwd, values.ldapKeyFilePassword, anything, "", true,
                          true) != Got::kOk)
                return 1;
            if (isSet("-cert_label")) values.ldapCertLabel = opt("-cert_label")->getValue();
            else if (interactive) io.retrieve(wcf_prompt_cert_label, &values.ldapCertLabel, 0);
            if (textValue(io, "-ssl_port", wcf_prompt_ssl_port, values.ldapSslPort,
                          [](const std::string& p) {
                              if (p.empty() || isStringIntegers(p.c_str()) != 0) {
                                  logError(QNFWM1321E, p.c_str());
                                  return false;
                              }
                              return true;
                          },
                          "636", true) != Got::kOk)
                return 1;
            while (validateSSLInfo(values.ldapKeyFile, values.ldapKeyFilePassword, values.ldapSslPort) != 0) {
                if (!interactive || std::feof(stdin)) return 1;
                do {
                    io.retrieve(wcf_prompt_key_file, &values.ldapKeyFile, 0);
                } while (validateKeyFile(values.ldapKeyFile) != 0 && !std::feof(stdin));
                values.ldapKeyFilePassword.clear();
                io.retrieve(wcf_prompt_key_pwd, &values.ldapKeyFilePassword, 1);
                values.ldapSslPort = "636";
                io.retrieve(wcf_prompt_ssl_port, &values.ldapSslPort, 0);
            }
            while (!values.ldapCertLabel.empty() &&
                   validateKeyFileDN(values.ldapKeyFile, values.ldapKeyFilePassword, values.ldapCertLabel) != 0) {
                if (!interactive || std::feof(stdin)) return 1;
                values.ldapCertLabel.clear();
                io.retrieve(wcf_prompt_cert_label, &values.ldapCertLabel, 0);
            }
        }
    }

    const char* ip = values.useLogicalInterface != 0 ? values.ipAddress.c_str() : nullptr;
    if (yesNoValue(io, "-http_yn", wcf_prompt_http_yn, values.httpEnabled, 1) != Got::kOk) return 1;
    if (values.httpEnabled != 0) {
        const std::string fallback = interactive ? std::to_string(validateAvailPort(80, ip)) : "";
        if (textValue(io, "-http_port", wcf_prompt_http_port, values.httpPort,
                      [ip](const std::string& p) { return portFree(p, ip); }, fallback, true) != Got::kOk)
            return 1;
    }
    if (yesNoValue(io, "-https_yn", wcf_prompt_https_yn, values.httpsEnabled, 1) != Got::kOk) return 1;
    if (values.httpsEnabled != 0) {
        const std::string fallback = interactive ? std::to_string(validateAvailPort(443, ip)) : "";
        if (textValue(io, "-https_port", wcf_prompt_https_port, values.httpsPort,
                      [ip](const std::string& p) { return portFree(p, ip); }, fallback, true) != Got::kOk)
            return 1;
    }

    const std::string docDefault = defaultDocRoot(values);
    values.docRoot = isSet("-doc_root") ? opt("-doc_root")->getValue() : docDefault;
    if (interactive && !isSet("-doc_root")) io.retrieve(wcf_prompt_doc_root, &values.docRoot, 0);
    while (!docRootAcceptable(values, values.docRoot)) {
        logError(QNFCF0475E, values.docRoot.c_str());
        if (!interactive || std::feof(stdin)) return 1;
        values.docRoot = docDefault;
        io.displayBlankLine();
        io.retrieve(wcf_prompt_doc_root, &values.docRoot, 0);
    }

    io.display(wcf_configuring, values.instanceName.c_str());
    io.displayBlankLine();
    const int rc = server.configServer(io, values);
    io.display(rc == 0 ? wcf_configured : QNFCF0473E, values.instanceName.c_str());
    io.displayBlankLine();
    if (lsetConfigStatus() != 0) {
        io.displayAndLog(QNFCF0490E);
        return 1;
    }
    return rc == 0 ? 0 : 1;
}

int lunconfigure(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server) {
    const std::string defaultAdmin = util_resolve_systemid("sec_warden");
    bool failed = false;
    if (isSet("-force")) {
        if (lparseBoolean(opt("-force"), values.force) != 0) {
            logError(QNFCF0521E, "-force");
            return 1;
        }
    }
    // From the removal menu the instance is already chosen.
    if (values.instanceName.empty() || gisInteractiveOn == 0) {
        if (textValue(io, "-inst_name", wcf_prompt_inst_name, values.instanceName,
                      [](const std::string&) { return true; }, "", true, false, true) != Got::kOk)
            return 1;
    }
    if (validateUnconfigInstName(values.instanceName) != 0) {
        if (values.force == 0) return 1;
        failed = true;
    }
    const std::string f = constructConfFileName(values.instanceName);
    if (!failed) {
        const auto host = getConfigValue(f, "aznapi-configuration", "azn-app-host", false);
        if (host && !host->empty()) values.hostName = *host;
        else lgetHostname(values);
        const auto domain = getConfigValue(f, "ssl", "ssl-local-domain", true);
        values.domain = domain && !domain->empty() ? *domain : "Default";
    }
    if (adminValues(io, values, defaultAdmin) != Got::kOk || runAdminCheck(io, values, true) != 0) failed = true;
    if (failed && values.force == 0) return 1;
    if (values.hostName.empty()) lgetHostname(values);

    io.display(wcf_unconfiguring, values.instanceName.c_str());
    io.displayBlankLine();
    if (server.unconfigServer(io, values) != 0) {
        io.display(QNFCF0474E, values.instanceName.c_str());
        io.displayBlankLine();
    } else {
        io.display(wcf_unconfigured, values.instanceName.c_str());
        io.displayBlankLine();
        configInstances(ginstList);
        if (ginstList.empty()) removeStartupEntry();
    }
    if (lsetConfigStatus() != 0) {
        io.displayAndLog(QNFCF0490E);
        return 1;
    }
    return 0;
}

namespace {

void clearScreen() {
    int ignored = 0;
    if (::isatty(STDOUT_FILENO)) run_cmd_and_wait(ignored, {"/usr/bin/clear"});
    std::fputs("\033[H\033[2J", stdout);
}

void showStatus(WebConfigIO& io) {
    configInstances(ginstList);
    clearScreen();
    io.display(wcf_status_title);
    io.displayBlankLine();
    char* instance = kv_sprintf_utf8(wcf_status_instance);
    char* status = kv_sprintf_utf8(wcf_status_status);
    io.display(wcf_status_header, instance != nullptr ? instance : "", status != nullptr ? status : "");
    std::free(instance);
    std::free(status);
    io.displayBlankLine();
    io.display(wcf_status_rule);
    io.displayBlankLine();
    int number = 1;
    for (const std::string& n : ginstList) {
        const int s = lgetStatus(n);
        char* text = kv_sprintf_utf8(s == 1 ? wcf_status_started : s == 2 ? wcf_status_stopped : wcf_status_error);
        io.display(wcf_status_line, number++, n.c_str(), text != nullptr ? text : "");
        std::free(text);
    }
}

void removalMenu(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server) {
    for (;;) {
        configInstances(ginstList);
        clearScreen();
        io.display(wcf_remove_title);
        io.displayBlankLine();
        int number = 1;
        for (const std::string& n : ginstList) io.display(wcf_remove_item, number++, n.c_str());
        io.display(wcf_remove_return);
        io.displayBlankLine();
        std::string answer = "x";
        io.retrieve(wcf_prompt_menu, &answer, 0);
        if (answer == "x" || std::feof(stdin)) return;
        char* end = nullptr;
        const long chosen = std::strtol(answer.c_str(), &end, 10);
        if (*end != '\0' || chosen < 1 || chosen > static_cast<long>(ginstList.size())) continue;
        values.resetConfigValues();
        values.instanceName = ginstList[static_cast<size_t>(chosen - 1)];
        lunconfigure(io, values, server);
        lpressEnter();
    }
}

}  // namespace

int linteractive(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server) {
    // Without a terminal nobody reads the menu or answers it.
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        logError(wcf_menu_needs_terminal);
        return 1;
    }
    gisInteractiveOn = 1;
    for (;;) {
        clearScreen();
        io.displayBlankLine();
        io.displayBlankLine();
        io.display(wcf_menu_title);
        for (unsigned long item : {wcf_menu_configure, wcf_menu_unconfigure, wcf_menu_status, wcf_menu_return}) {
            io.display(item);
            io.displayBlankLine();
        }
        io.displayBlankLine();
        std::string answer = "x";
        io.retrieve(wcf_prompt_menu, &answer, 0);
        if (answer == "x" || std::feof(stdin)) return 222;
        if (answer == "1") {
            values.resetConfigValues();
            lconfigure(io, values, server);
            lpressEnter();
        } else if (answer == "2") {
            removalMenu(io, values, server);
        } else if (answer == "3") {
            showStatus(io);
            lpressEnter();
        }
    }
}

namespace {
const std::pair<const char*, unsigned long> kConfigOptions[] = {
    {"-inst_name", wcf_help_inst_name},     {"-nw_interface_yn", wcf_help_nw_interface_yn},
    {"-ip_address", wcf_help_ip_address},   {"-domain", wcf_help_domain},
    {"-host", wcf_help_host},               {"-listening_port", wcf_help_listening_port},
    {"-admin_id", wcf_help_admin_id},       {"-admin_pwd", wcf_help_admin_pwd},
    {"-ssl_yn", wcf_help_ssl_yn},           {"-key_file", wcf_help_key_file},
    {"-key_file_pwd", wcf_help_key_file_pwd}, {"-cert_label", wcf_help_cert_label},
    {"-ssl_port", wcf_help_ssl_port},       {"-http_yn", wcf_help_http_yn},
    {"-http_port", wcf_help_http_port},     {"-https_yn", wcf_help_https_yn},
    {"-https_port", wcf_help_https_port},   {"-doc_root", wcf_help_doc_root},
    {"-force", wcf_help_force}};
}  // namespace

int webcfg_main(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server, int argc, char** argv) {
    values.baseDir = getBaseDir();
    values.webDir = getWebDir();
    values.webDataDir = getWebDataDir();
    if (const auto type = getConfigValue(runtimeConfigFile(), "kvrte", "user-reg-type", true))
        values.userRegistryType = *type;

    // The help texts need nothing of the installation.
    static const char* const kHelpWords[] = {"-help", "-usage", "-?", "-operations"};
    bool helpOnly = false;
    for (int i = 1; i < argc; ++i)
        for (const char* word : kHelpWords) helpOnly = helpOnly || std::strcmp(argv[i], word) == 0;

    // Below an installation root of one's own the program needs no root
    // rights (and gives nothing away).
    const char* root = kv_get_install_root();
    if (!helpOnly && ::getuid() != 0 && (root == nullptr || *root == '\0')) {
        io.display(QNFCF0484E);
        return 1;
    }
    if (helpOnly) {
        initRoutingLogFile(false);
    } else {
        if (prepareProgramDirs() != 0) return 1;
        initRoutingLogFile();
        io.openLog();
    }

    static OptionTable table;
    gcmd = &table;
    for (const auto& [name, help] : kConfigOptions) {
        if (table.add(name, 1, help) == nullptr) {
            logError(QNFCF0487E);
            return 1;
        }
    }
    WebCmdLine cmdline;
    const int parsed = cmdline.parse(argc, argv, table, "vortane-config");
    if (parsed == 4) return linteractive(io, values, server);
    if (parsed == 3) return 1;
    if (parsed != 0) {
        printUsage();
        return 1;
    }
    const std::string action = isSet("-action") ? opt("-action")->getValue() : std::string();
    if (action == "name") {
        kv_printf_utf8(wcf_product_name);
        return 0;
    }
    if (action == "status") {
        const int status = lstatus();
        if (lsetConfigStatus() != 0) {
            io.display(QNFCF0490E);
            return 1;
        }
        // The exit status says it to a script; the line to a person.
        io.display(status == 0 ? wcf_status_none : status == 1 ? wcf_status_partial : wcf_status_configured);
        return status;
    }
    int fipsMode = 0;
    if (DVWNBRLoadFIPSMode(&fipsMode) != 0) return 1;
    (void)DVWNBRInit(fipsMode);
    if (checkMgrRunning() != 0) {
        io.display(QNFCF0468E);
        return 1;
    }
    if (action == "config") return lconfigure(io, values, server);
    if (action == "unconfig") return lunconfigure(io, values, server);
    logError(QNFCF0478E);
    return 1;
}

}  // namespace webcfg
