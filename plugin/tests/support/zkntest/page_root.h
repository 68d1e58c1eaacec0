// The daemon's page root for tests: the project's own pages (the "C"
// language directory with its "utf-8" copies), and any other tree of page
// files a test brings, installed below an installation root, where the
// path table finds them.
#ifndef ZKN_TEST_PAGE_ROOT_H
#define ZKN_TEST_PAGE_ROOT_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kvtest/remove_at_exit.h"

namespace zkntest {

/* A path of the source tree, as KV_TEST_SOURCE_DIR names it. */
inline std::string sourceTreePath(const std::string& relative) {
    const char* source = getenv("KV_TEST_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/" + relative;
}

/* The project's own pages. */
inline std::string projectPagesDir() { return sourceTreePath("plugin/proxy/rh/pages/html"); }

/* Copies a tree of page files (language directories, each holding
 * character-set directories) into root's page root
 * (root/opt/kvsarnik/nls/html), readable by a daemon that runs under
 * another account; false when the copy failed. */
inline bool installPages(const std::string& root, const std::string& from) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target = fs::path(root) / "opt/kvsarnik/nls/html";
    fs::create_directories(target, error);
    fs::copy(from, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) return false;
    for (fs::path p = target; p != fs::path(root) && p.has_relative_path(); p = p.parent_path())
        fs::permissions(p, fs::perms(0755), error);
    for (const auto& entry : fs::recursive_directory_iterator(target, error))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644), error);
    return true;
}

/* Copies the project's pages into root's page root; true when they are
 * there. */
inline bool installProjectPages(const std::string& root) {
    return installPages(root, projectPagesDir()) &&
           std::filesystem::exists(std::filesystem::path(root) / "opt/kvsarnik/nls/html/C/utf-8/error.html");
}

/* For tests that run the daemon's code in their own process: an
 * installation root of the process with the project's pages, set before
 * the path table is first read. A root given from outside is kept and only
 * gets the pages. */
inline const std::string& processPageRoot() {
    struct Root {
        std::string path;
        Root() {
            if (const char* given = getenv("KV_INSTALL_ROOT"); given != nullptr && *given != 0) {
                path = given;
                installProjectPages(path);
                return;
            }
            char pattern[] = "/tmp/zkn_pages_XXXXXX";
            if (mkdtemp(pattern) == nullptr) return;
            path = pattern;
            kvtest::removeAtExit(path);
            installProjectPages(path);
            setenv("KV_INSTALL_ROOT", path.c_str(), 1);
        }
    };
    static const Root root;
    return root.path;
}

}  // namespace zkntest

#endif
