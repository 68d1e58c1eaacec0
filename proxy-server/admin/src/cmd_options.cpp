/*
 * Checks parsed options against a command's option string, looks up single options and dumps a
 * parsed command for debugging. In the option string a letter followed by ':' needs a value, one
 * followed by ';' may have one, and a bare letter takes none.
 */
#include "admin/cmd_options.h"

#include <cstring>

#include "admin/cmd_output.h"
#include "wad_msgs.h"
#include "wwm_msgs.h"

// Stops at the first bad option, after writing one message line with its letter. A null option
// string allows no letters.
unsigned long check_options(const char* optionString, const KVWFoundOptionList& options, const char* locale,
                            expbuf_s_t* buffer) {
    const std::string letters = optionString != nullptr ? optionString : "";
    for (const KVWFoundOption& option : options) {
        const std::string& name = option.text();
        if (name.size() < 2) continue;
        const char c = name[1];
        // ':' and ';' are markers of the string, never option letters.
        const size_t at = c == ':' || c == ';' ? std::string::npos : letters.find(c);
        if (at == std::string::npos) {
            add_output_line(QNFWM1299E, locale, buffer, c);
            return QNFAD0321E;
        }
        // With "f:v;x", f gets ':', v gets ';' and the last letter x gets '\0', which counts as
        // taking no value.
        const char marker = at + 1 < letters.size() ? letters[at + 1] : '\0';
        if (marker == ':' && option.value().empty()) {
            add_output_line(QNFWM1301E, locale, buffer, c);
            return QNFAD0321E;
        }
        if (marker != ':' && marker != ';' && !option.value().empty()) {
            add_output_line(QNFWM1300E, locale, buffer, c);
            return QNFAD0321E;
        }
    }
    return 0;
}

// name includes the dash, and the first match wins. *value is set just for a non-empty value, so
// callers must initialise it; it points into options and is valid no longer than that list.
int get_option_from_list(const KVWFoundOptionList& options, const char* name, const std::string** value) {
    for (const KVWFoundOption& option : options) {
        if (option.text() != name) continue;
        if (value != nullptr && !option.value().empty()) *value = &option.value();
        return 1;
    }
    return 0;
}

void dump_cmd(const KVWTokenList& arguments, const KVWFoundOptionList& options, azn_attrlist_h_t outdata) {
    // A failed add ends the dump early, and no status is returned.
    if (azn_attrlist_add_entry(outdata, azn_admin_svc_results, "Tokens for DebugCmd:\n") != 0) return;
    for (const KVWToken& token : arguments) {
        if (azn_attrlist_add_entry(outdata, azn_admin_svc_results, (token.text() + "\n").c_str()) != 0) return;
    }
    if (azn_attrlist_add_entry(outdata, azn_admin_svc_results, "Options for DebugCmd:\n") != 0) return;
    for (const KVWFoundOption& option : options) {
        const std::string line =
            option.text() + ": " + (option.value().empty() ? std::string("<no arg>") : option.value()) + "\n";
        if (azn_attrlist_add_entry(outdata, azn_admin_svc_results, line.c_str()) != 0) return;
    }
}
