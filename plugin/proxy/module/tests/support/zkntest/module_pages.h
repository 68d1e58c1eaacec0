// The page files of the test module libraries (the login and step-up forms,
// in a "C" and a "de" language directory with their "utf-8" copies), for
// an installation root of a test: the modules name them in their
// configuration and find them below the page root like the daemon's own.
#ifndef ZKNTEST_MODULE_PAGES_H
#define ZKNTEST_MODULE_PAGES_H

#include <string>

#include "../../../../../tests/support/zkntest/page_root.h"

namespace zkntest {

inline std::string modulePagesDir() { return sourceTreePath("plugin/proxy/module/tests/pages/html"); }

/* Copies them into root's page root beside the pages already there. */
inline bool installModulePages(const std::string& root) { return installPages(root, modulePagesDir()); }

}  // namespace zkntest

#endif
