// The configurator base and the helpers the configuration program's parts share.
#include "zkn_config.h"

#include <stdarg.h>
#include <stdlib.h>

#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "nqe/nqe.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_strings.h"
#include "zkn_config_io.h"

// Holds the run-wide switches of the configurators and the helpers for paths, text conversion,
// messages and comma lists. The switches are static, so setting one through a configurator changes
// it for them all. Most conversion and message helpers fall back to the unchanged or an empty text
// instead of reporting failure.
bool ZKNConfig::m_force = false;
bool ZKNConfig::m_interactive = true;
bool ZKNConfig::m_forceQuestionAsked = false;

unsigned long ZKNConfig::askForceQuestion() {
    if (m_force || m_forceQuestionAsked) return 0;
    // Set before asking, so a cancelled question is not put again; later calls return 0 with
    // m_force as it stands.
    m_forceQuestionAsked = true;
    if (m_io == nullptr) return DVZIC0016E;
    return m_io->retrieve(zkncfg_force_prompt, &m_force);
}

std::string zkncfg_dir(int kind) {
    const char* dir = zkn_get_path(kind);
    // A std::string must not be built from a null pointer, hence the empty text.
    return dir != nullptr ? dir : "";
}

const ZKNConfigPaths& zkncfg_paths() {
    // Built once, on the first call, so a directory changed afterwards is not noticed. The file
    // names are appended directly, so the directory must end with its separator.
    static const ZKNConfigPaths paths = [] {
        ZKNConfigPaths p;
        const std::string etc = zkncfg_dir(ZKN_ETC_DIR);
        p.configFile = etc + "kvsarnik.conf";
        p.uConfigFile = zkncfg_to_utf8(p.configFile);
        p.configFileTmp = etc + "kvsarnik.conf.template";
        p.mgrConfigFile = etc + "kvsarnikmgr.conf";
        p.mgrConfigFileTmp = etc + "kvsarnikmgr.conf.template";
        return p;
    }();
    return paths;
}

zknStanzaFile* zkncfg_open_config(ZKNConfigIO& io, unsigned long& failure) {
    const ZKNConfigPaths& paths = zkncfg_paths();
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(paths.configFile.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) {
        io.display(DVZCO0233E, paths.uConfigFile.c_str());
        // An open that fails without a status still yields a nonzero failure. On success failure
        // is not written, so test the returned pointer.
        failure = status != 0 ? status : DVZCO0233E;
    }
    return f;
}

bool zkncfg_to_lcp(const std::string& utf8, std::string& out) {
    ZKNLCPString local;
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    // out is assigned after a successful conversion, so on false it keeps its old content.
    if (converter.doAppend(local, utf8.data(), static_cast<int>(utf8.size())) != 0) return false;
    out.assign(local.getData(), static_cast<size_t>(local.getLen()));
    return true;
}

std::string zkncfg_to_lcp(const std::string& utf8) {
    std::string out;
    // Callers that must notice a failed conversion need the two-argument form, as logText does.
    return zkncfg_to_lcp(utf8, out) ? out : utf8;
}

std::string zkncfg_to_utf8(const std::string& local) {
    ZKNString utf8;
    ZKNCPToUTF8Converter converter(zknsvc_get_local_code_page());
    if (converter.doAppend(utf8, local.data(), static_cast<int>(local.size())) != 0) return local;
    return std::string(utf8.getData(), static_cast<size_t>(utf8.getLen()));
}

std::string zkncfg_status_text(unsigned long status) {
    // Starts empty, so the result is "" if nothing is filled in.
    char text[1024] = "";
    int ignored = 0;
    kv_error_inq_text_utf8_sized(status, text, sizeof text, &ignored);
    return text;
}

std::string zkncfg_message(unsigned long id, ...) {
    va_list args;
    va_start(args, id);
    // The arguments must match the message's format; pass strings as c_str(), not as std::string.
    char* text = kv_vsprintf_utf8(id, args);
    va_end(args);
    if (text == nullptr) return "";
    std::string out = text;
    free(text);
    return out;
}

bool zkncfg_iequals(const std::string& a, const std::string& b) {
    return nqe_stricmp(zknsvc_get_utf8_code_page(), nullptr, a.c_str(), b.c_str()) == 0;
}

std::vector<std::string> zkncfg_split_list(const std::string& list) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && list[at] == ' ') ++at;
        if (at >= list.size()) break;
        // "a, b" gives "a" and "b", but blanks before a comma stay: "a ,b" gives "a " and "b".
        // "a,,b" keeps an empty middle element, while "a," ends after "a".
        const size_t comma = list.find(',', at);
        out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

bool zkncfg_list_contains(const std::string& list, const std::string& name) {
    for (const std::string& e : zkncfg_split_list(list))
        if (e == name) return true;
    return false;
}

void zkncfg_list_append(std::string& list, const std::string& name) {
    // Duplicates are not looked for; use zkncfg_list_contains first where they matter.
    if (!list.empty()) list += ",";
    list += name;
}
