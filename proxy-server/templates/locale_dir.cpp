// The language directory of a generated page.
#include "templates/locale_dir.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "nqe/nqe.h"
#include "server/config/kx_config.h"

namespace {

std::string g_fallback;

bool lower2(const char* s) {
    return std::islower(static_cast<unsigned char>(s[0])) != 0 &&
           std::islower(static_cast<unsigned char>(s[1])) != 0;
}

bool upper2(const char* s) {
    return std::isupper(static_cast<unsigned char>(s[0])) != 0 &&
           std::isupper(static_cast<unsigned char>(s[1])) != 0;
}

// Only these names are ever appended to a directory: they cannot leave it.
bool is_ll(const char* s) { return std::strlen(s) == 2 && lower2(s); }
bool is_ll_cc(const char* s) { return std::strlen(s) == 5 && lower2(s) && s[2] == '_' && upper2(s + 3); }

}  // namespace

bool zis_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool checklocaledir(const std::string& base, const std::string& name) {
    if (name.empty()) return false;
    std::string path = base;
    if (!path.empty() && path.back() != '/') path += '/';
    return zis_dir(path + name);
}

std::string zget_locale_dir(const std::string& base, const char* acceptLanguage) {
    const char* p = acceptLanguage;
    while (p != nullptr && *p != '\0') {
        while (*p == ' ' || *p == '\t') ++p;
        const char* end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        std::string entry(p, end);
        p = *end == ',' ? end + 1 : end;
        const std::size_t semi = entry.find(';');
        if (semi != std::string::npos) entry.erase(semi);
        char name[32];
        name[0] = '\0';
        nqe_canonical_loc(entry.c_str(), name, sizeof name);
        if (!(is_ll(name) || is_ll_cc(name) || std::strcmp(name, "C") == 0)) continue;
        if (zis_dir(base + name)) return base + name + "/";
        if (std::strncmp(name, "en", 2) == 0) return base + "C/";
        if (is_ll_cc(name)) {
            const std::string language(name, 2);
            if (zis_dir(base + language)) return base + language + "/";
        }
    }
    if (!g_fallback.empty() && zis_dir(base + g_fallback)) return base + g_fallback + "/";
    return base + "C/";
}

std::string get_client_locale_dir(const char* acceptLanguage, int kind) {
    const char* dir = nullptr;
    if (kind == FILE_TEMPLATE_ERROR) {
        dir = kxcfg.content_error_dir;
    } else if (kind == FILE_TEMPLATE_MANAGEMENT) {
        dir = kxcfg.acnt_mgt_mgt_pages_root;
    } else {
        return "";
    }
    if (dir == nullptr || *dir == '\0') return "";
    std::string base = dir;
    if (base.back() != '/') base += '/';
    return zget_locale_dir(base, acceptLanguage);
}

std::string getlocaledir(const char* errorDir) {
    if (errorDir == nullptr) return "";
    std::string name;
    for (const char* var : {"LC_ALL", "LC_MESSAGES"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    }
    if (name.empty()) {
        char os[64];
        if (nqe_os_lang_name(os, sizeof os) == 0 && os[0] != '\0') name = os;
    }
    if (name.empty()) name = "C";

    const std::string base = errorDir;
    char canonical[32] = "";
    char language[32] = "";
    nqe_canonical_loc(name.c_str(), canonical, sizeof canonical);
    nqe_canonical_lang(name.c_str(), language, sizeof language);
    // Canonical forms hold letters, digits and one '_' only.
    for (const std::string& candidate :
         {std::string(canonical), std::string(canonical).substr(0, 2), std::string(language),
          std::string("C")}) {
        if (is_ll(candidate.c_str()) || is_ll_cc(candidate.c_str()) || candidate == "C") {
            if (checklocaledir(base, candidate)) return candidate;
        }
    }
    return "";
}

void set_fallback_locale(const std::string& name) { g_fallback = name; }

const std::string& fallback_locale() { return g_fallback; }
