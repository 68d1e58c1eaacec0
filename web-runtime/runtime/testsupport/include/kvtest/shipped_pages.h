// The page trees the proxy ships (error pages, management pages), for tests
// that answer requests in-process and expect the real pages.
#ifndef KVTEST_SHIPPED_PAGES_H
#define KVTEST_SHIPPED_PAGES_H

#include <cstdlib>
#include <string>

namespace kvtest {

// "errors" or "html": the tree below proxy-server/templates/pages.
inline std::string shipped_pages(const char* tree) {
    const char* top = std::getenv("KV_TEST_SOURCE_DIR");
    return std::string(top != nullptr ? top : ".") + "/proxy-server/templates/pages/" + tree;
}

}  // namespace kvtest

#endif
