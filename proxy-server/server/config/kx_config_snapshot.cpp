// The configuration snapshot: at each start the configuration file is
// appended to a log, every value marked "[default] " where it equals the
// shipped template's. Secrets never reach that log: values of protected
// settings and of keys that name a password are masked.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dvweb/kvweb_installdir.h"
#include "kv/kv_safe_path.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr const char* kMask = "********";

// The size is checked first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool ends_with(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// "[stanza]" header line -> "stanza".
std::string stanza_of(const char* header) {
    // "[ssl]" has five characters, so three are taken from position 1. Anything shorter than two
    // characters is returned unchanged.
    std::string s(header);
    if (s.size() >= 2) s = s.substr(1, s.size() - 2);
    return s;
}

// Looks for a row of the variable table with protected type and exactly this stanza and key. The
// same key in another stanza does not count.
bool is_protected_row(const std::string& stanza, const char* key) {
    unsigned int count = 0;
    const config_item_t* rows = kx_config_variables(&count);
    for (unsigned int i = 0; i < count; ++i) {
        if (rows[i].type == CONFIG_TYPE_PROTECTED && rows[i].key != nullptr &&
            stanza == rows[i].stanza && std::strcmp(rows[i].key, key) == 0) {
            return true;
        }
    }
    return false;
}

// Either ground is enough: the ending of the key, whatever the stanza, or a protected row in the
// table. "passwd" needs its own test because it does not end in "pwd".
bool must_mask(const std::string& stanza, const char* name) {
    const std::string key(name);
    return ends_with(key, "pwd") || ends_with(key, "passwd") || ends_with(key, "password") ||
           is_protected_row(stanza, name);
}

// createNameValueList stores a header line as both name and value, and that equality is what tells
// it from a setting whose name happens to be in brackets. The two functions must keep to this
// together.
bool is_header(const nvitem_s_t& item) {
    const std::size_t n = std::strlen(item.name);
    return n >= 2 && item.name[0] == '[' && item.name[n - 1] == ']' && item.value != nullptr &&
           std::strcmp(item.name, item.value) == 0;
}

void report_snapshot_failure() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0343E);
}

// The snapshot file name: the setting cut at its first "." (in place), "__",
// the authorization server name and ".log"; a name of dots only is used whole.
std::string snapshot_file_name() {
    // With "config_data.log" and the server name "web1" the result is "config_data__web1.log". The
    // setting itself is left as "config_data", which later readers of kxcfg see; calling this
    // again gives the same name.
    char* setting = kxcfg.logging_config_data_log;
    // Cutting such a name at its first dot would leave nothing of it.
    if (std::strspn(setting, ".") == std::strlen(setting)) return setting;
    char* dot = std::strchr(setting, '.');
    if (dot != nullptr) *dot = '\0';
    return std::string(setting) + "__" +
           (kxcfg.aznapi_configuration_azn_server_name ? kxcfg.aznapi_configuration_azn_server_name
                                                       : "") +
           ".log";
}

}  // namespace

// On success the caller must free the string. On failure the output is not written, so the caller
// should have set it to null. The directory is joined without a separator and has to end in "/"
// itself.
int get_config_template_file_name(char** out) {
    const char* dir = get_kvweb_install_dir();
    if (dir == nullptr) return 1;
    *out = xstrdup((std::string(dir) + "etc/vortaned.conf.template").c_str());
    return 0;
}

// Reads a stanza file into a list that the caller releases with nvlist_free. Returns 0 on success;
// on failure it returns 1, has reported the reason and leaves the output null.
int createNameValueList(const char* path, nvlist_s_t** out) {
    *out = nullptr;
    // The daemon writes the snapshot before it takes its account, and the
    // configuration and its template lie in that account's directory: a
    // link planted there would copy a file of root's into the account's
    // log.
    int error = 0;
    FILE* file = kv_safe_fopen(path, "r", &error);
    if (file == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, path, error);
        return 1;
    }
    nvlist_s_t* list = nvlist_malloc(1000);
    char line[2048];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::size_t n = std::strlen(line);
        // Has to be noted before the line end is stripped, as it is the only sign that the line
        // fitted the buffer.
        const bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        // A last line without a newline is also not whole, but there the end of the file is
        // already reached. Without this step the tail of a long line would be read as a line of
        // its own and could pass for a setting.
        if (!whole && !std::feof(file)) {
            // Longer lines are cut at 2047 bytes; drop the rest.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        if (line[0] == '#') continue;
        if (n >= 2 && line[0] == '[' && line[n - 1] == ']') {
            nvlist_set(list, xstrdup(line), xstrdup(line));
            continue;
        }
        char* eq = std::strchr(line, '=');
        // Blank lines and others without an equals sign carry no setting and are dropped.
        if (eq == nullptr) continue;
        // The first equals sign divides the line, so "a = b=c" gives the name "a" and the value
        // "b=c". Blanks around that sign are removed; those at the start of the name or the end of
        // the value stay.
        std::string name(line, static_cast<std::size_t>(eq - line));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        const char* value = eq + 1;
        while (*value == ' ' || *value == '\t') ++value;
        nvlist_set(list, xstrdup(name.c_str()), xstrdup(value));
    }
    if (std::fclose(file) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0770W, path, errno);
        nvlist_free(list);
        return 1;
    }
    *out = list;
    return 0;
}

// Writes one framed, dated block. A null template is allowed and means that no value is marked as
// default; a null configuration leaves just the frame and the date.
void print_config_data(const nvlist_s_t* templ, const nvlist_s_t* config, FILE* stream) {
    std::fputs(std::string(44, '=').c_str(), stream);
    std::fputc('\n', stream);
    const std::time_t now = std::time(nullptr);
    char when[64];
    // The text from ctime_r already ends in a newline, so the fallback supplies only that.
    std::fputs(ctime_r(&now, when) != nullptr ? when : "\n", stream);

    std::string stanza;
    int templStanza = -1;  // index of the current stanza's header in the template
    const int templSize = templ != nullptr ? templ->size : 0;
    for (int i = 0; config != nullptr && i < config->size; ++i) {
        const nvitem_s_t& item = config->items[i];
        if (item.name == nullptr) continue;
        if (is_header(item)) {
            std::fprintf(stream, "\n%s\n", item.name);
            stanza = stanza_of(item.name);
            // Cleared for each stanza, so one that the template lacks does not get compared with
            // the previous stanza's defaults.
            templStanza = -1;
            for (int t = 0; t < templSize; ++t) {
                const nvitem_s_t& ti = templ->items[t];
                if (ti.name != nullptr && std::strcmp(ti.name, item.name) == 0) {
                    templStanza = t;
                    break;
                }
            }
            continue;
        }
        bool isDefault = false;
        if (templStanza >= 0) {
            for (int t = templStanza + 1; t < templSize; ++t) {
                const nvitem_s_t& ti = templ->items[t];
                if (ti.name == nullptr) continue;
                // Stops at the next header, because the same key may exist in another stanza with
                // a different default.
                if (is_header(ti)) break;
                if (std::strcmp(ti.name, item.name) == 0) {
                    isDefault = ti.value != nullptr && item.value != nullptr &&
                                std::strcmp(ti.value, item.value) == 0;
                    break;
                }
            }
        }
        const char* value = item.value != nullptr ? item.value : "NULL";
        // An absent value is printed as NULL without a mask, since there is nothing to hide.
        if (item.value != nullptr && must_mask(stanza, item.name)) value = kMask;
        std::fprintf(stream, "%s = %s%s\n", item.name, isDefault ? "[default] " : "", value);
    }
    std::fputc('\n', stream);
    std::fputs(std::string(44, '=').c_str(), stream);
    std::fputs("\n\n", stream);
}

// Names the log, loads the template and the configuration, and appends the block. Only an unset
// file name goes to the error exit; every later failure is reported and returns, so the caller
// carries on without a snapshot.
void kx_config_write_snapshot(const char* path) {
    if (kxcfg.logging_config_data_log == nullptr || *kxcfg.logging_config_data_log == '\0') {
        report_snapshot_failure();
        KV_SVC_MSG(webmisc_svc_handle, 0, svc_c_sev_error, QNFWM1392E);
        // Must not return, as snapshot_file_name reads the setting without a null check.
        generic_err_and_exit("logging", "config-data-log");
    }
    const std::string file = snapshot_file_name();
    // Releases the name from an earlier call before the new one is stored.
    std::free(kxcfg.config_data_log_file);
    kxcfg.config_data_log_file = xstrdup(file.c_str());

    char* templatePath = nullptr;
    if (get_config_template_file_name(&templatePath) != 0) {
        report_snapshot_failure();
        return;
    }
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA0342W, file.c_str());

    nvlist_s_t* templ = nullptr;
    nvlist_s_t* config = nullptr;
    // The template is read first and the configuration only if that worked. Whichever fails,
    // config is still null here, so templ is the only list to release.
    if (createNameValueList(templatePath, &templ) != 0 || createNameValueList(path, &config) != 0) {
        report_snapshot_failure();
        nvlist_free(templ);
        std::free(templatePath);
        return;
    }
    std::free(templatePath);
    // In the log directory the daemon's account owns, written as root: not
    // through a link or a second name the account planted.
    int error = 0;
    // Opened for append, so the blocks of earlier starts are kept.
    FILE* stream = kv_safe_fopen(file, "a", &error);
    if (stream == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, file.c_str(), error);
        report_snapshot_failure();
    } else {
        print_config_data(templ, config, stream);
    }
    nvlist_free(templ);
    nvlist_free(config);
    // Buffered output may reach the disk only at the close, so a write error such as a full disk
    // can first show here.
    if (stream != nullptr && std::fclose(stream) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0770W, file.c_str(), errno);
        report_snapshot_failure();
    }
}
