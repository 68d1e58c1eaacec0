// Which language directory a generated page comes from: the first of the
// client's Accept-Language entries that has a directory below the configured
// page root, else the server's fallback language, else "C".
#ifndef KX_TEMPLATES_LOCALE_DIR_H
#define KX_TEMPLATES_LOCALE_DIR_H

#include <string>

// The page trees.
enum file_template_flag_e_t : int {
    FILE_TEMPLATE_ERROR = 0,       // below [content] error-dir
    FILE_TEMPLATE_MANAGEMENT = 1,  // below [acnt-mgt] mgt-pages-root
};

// The language directory (ending in '/') for the Accept-Language text (may be
// NULL) below the configured directory of the kind; empty for an unknown
// kind or when that directory is not configured.
std::string get_client_locale_dir(const char* acceptLanguage, int kind);
// The same below a given base directory (ending in '/').
std::string zget_locale_dir(const std::string& base, const char* acceptLanguage);
// True when the path names a directory.
bool zis_dir(const std::string& path);

// The fallback language directory name below the error directory: from
// LC_ALL, LC_MESSAGES or the system's message language, else "C"; empty when
// none of its forms exists there.
std::string getlocaledir(const char* errorDir);
// True when base/name is a directory.
bool checklocaledir(const std::string& base, const std::string& name);

// Set once at start (error_setup); read by every page afterwards.
void set_fallback_locale(const std::string& name);
const std::string& fallback_locale();

#endif
