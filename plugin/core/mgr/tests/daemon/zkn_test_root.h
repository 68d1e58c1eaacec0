// One private installation root for the whole test program, set before
// anything reads the paths (the daemon's utilities read them once per
// process): files the tests write below the default paths land there.
#ifndef ZKN_TEST_ROOT_H
#define ZKN_TEST_ROOT_H

#include <string>

#include "kvtest/install_root.h"

namespace zkntest {

inline const std::string& installRoot() {
    static kvtest::InstallRoot root("zkn-root");
    return root.path();
}

// Made at load time, before the first test runs.
inline const bool installRootSet = !installRoot().empty();

}  // namespace zkntest

#endif
