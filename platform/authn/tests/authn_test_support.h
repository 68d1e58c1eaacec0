// The framework's tests: the shared store fixture and where the test
// modules are built.
#ifndef AUTHN_TEST_SUPPORT_H
#define AUTHN_TEST_SUPPORT_H

#include <string>

#include "kvtest/authn_store.h"

namespace authntest {

inline std::string modulePath(const char* name) { return std::string(KV_AUTHN_TEST_MODULE_DIR) + "/" + name + ".so"; }

}  // namespace authntest

#endif
