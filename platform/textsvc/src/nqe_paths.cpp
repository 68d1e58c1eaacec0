// The catalog search path: NLSPATH (or the C library's default) followed by
// the text-services data directory when one is set.
#include <stdlib.h>

#include <mutex>
#include <string>

#include "nqe_internal.h"

namespace {
std::mutex dir_mutex;
std::string& data_dir() {
    static std::string dir;
    return dir;
}
const char* const default_nlspath =
    "/usr/share/locale/%L/%N:/usr/share/locale/%L/LC_MESSAGES/%N:"
    "/usr/share/locale/%l/%N:/usr/share/locale/%l/LC_MESSAGES/%N";
}  // namespace

extern "C" {

void nqe_set_dir(const char* dir) {
    std::lock_guard<std::mutex> lock(dir_mutex);
    data_dir() = dir ? dir : "";
}

const char* nqe_get_dir(void) {
    // Per thread copy: another thread may set the directory meanwhile.
    thread_local std::string copy;
    std::lock_guard<std::mutex> lock(dir_mutex);
    copy = data_dir();
    return copy.c_str();
}

const char* nqe_get_nlspath(void) {
    thread_local std::string path;
    const char* env = getenv("NLSPATH");
    path = (env && *env) ? env : default_nlspath;
    std::string dir = nqe_get_dir();
    if (!dir.empty()) path += ":" + dir + "/%L/%N:" + dir + "/%l/%N:" + dir + "/C/%N";
    return path.c_str();
}
}  // extern "C"
