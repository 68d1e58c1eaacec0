// The session tools' installation directories by index (the session
// library's form of the plug-in's directory table), and the path tidying
// the session tools use. Every default moves with the installation root, so
// that tests and local runs need no root rights; entry 7 becomes the text
// services' data directory when one is set.
#include <string.h>

#include <mutex>
#include <string>

#include "dvs/dvs_services.h"
#include "kv/kv_base.h"
#include "nqe/nqe.h"

namespace {

constexpr int kPathCount = 10;

const char* const default_paths[kPathCount] = {
    "/opt/kvqlv/",
    "/opt/kvqlv/bin/",
    "/opt/kvqlv/etc/",
    nullptr,
    "/opt/kvqlv/sbin/",
    "/opt/kvqlv/lib/",
    "/opt/kvqlv/nls/msg/",
    "/opt/kvqlv/nls/NQE/",
    "/var/kvqlv/log/",
    "/opt/Quellmark/",
};

std::string g_paths[kPathCount];
std::once_flag g_once;

// A mapped default keeps the trailing slash the table gives it.
std::string mapped(const char* path) {
    const char* m = kv_get_path(path);
    std::string out = m != nullptr ? m : path;
    if (!out.empty() && out.back() != '/') out += '/';
    return out;
}

void initialise() {
    for (int i = 0; i < kPathCount; ++i)
        if (default_paths[i] != nullptr) g_paths[i] = mapped(default_paths[i]);
    // No security-utility library initialises the text services here: only
    // a data directory already set replaces the default.
    const char* data = nqe_get_dir();
    if (data != nullptr && *data != '\0') g_paths[DVS_NQE_DIR] = data;
}

}  // namespace

extern "C" {

const char* dvs_get_path(int index) {
    if (index < 0 || index >= kPathCount || default_paths[index] == nullptr) return nullptr;
    std::call_once(g_once, initialise);
    return g_paths[index].c_str();
}

void dvs_canonicalize_path(char* path) {
    if (path == nullptr) return;
    const char* in = path;
    while (*in == ' ' || *in == '\t') ++in;
    char* out = path;
    for (; *in != '\0'; ++in) {
        if (*in == '/' && out > path && out[-1] == '/') continue;
        *out++ = *in;
    }
    *out = '\0';
    while (out > path && (out[-1] == ' ' || out[-1] == '\t')) *--out = '\0';
    if (out > path && out[-1] == '/') out[-1] = '\0';
}

}  // extern "C"
