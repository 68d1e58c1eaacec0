// Module libraries for an installation root of a test: the build puts every
// module library (the daemon's own, such as libkvzkn-unauth-module.so, and
// the tests' small ones) into one directory, and a root gets them as its
// library directory, where the module manager looks last.
#ifndef ZKNTEST_MODULE_LIBRARIES_H
#define ZKNTEST_MODULE_LIBRARIES_H

#include <filesystem>
#include <string>

namespace zkntest {

/* The build's module directory. */
inline std::string moduleLibraryDir() { return ZKN_MODULE_LIBRARY_DIR; }

/* Makes <root>/opt/kvsarnik/lib a link to the build's module directory
 * (its parent is created); false when that cannot be done. */
inline bool installModuleLibraries(const std::string& root) {
    std::error_code ec;
    const std::filesystem::path lib = std::filesystem::path(root) / "opt/kvsarnik/lib";
    std::filesystem::create_directories(lib.parent_path(), ec);
    if (std::filesystem::exists(lib, ec)) return std::filesystem::is_directory(lib, ec);
    std::filesystem::create_directory_symlink(moduleLibraryDir(), lib, ec);
    return !ec;
}

}  // namespace zkntest

#endif
