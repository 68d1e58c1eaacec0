// Where the build put the test module libraries the module-manager tests
// load (ZKNTEST_MODULE_DIR, set by the test launcher).
#ifndef ZKN_TEST_MODULE_DIR_H
#define ZKN_TEST_MODULE_DIR_H

#include <stdlib.h>

#include <string>

namespace zkntest {

inline std::string moduleDir() {
    const char* dir = getenv("ZKNTEST_MODULE_DIR");
    return dir != nullptr ? dir : "";
}

}  // namespace zkntest

#endif
