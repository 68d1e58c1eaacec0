// A token key file (the failover key, a cross-domain key) as the cluster's
// key generator writes it, with a fresh random key.
#ifndef KVTEST_TOKEN_KEY_FILE_H
#define KVTEST_TOKEN_KEY_FILE_H

#include <gtest/gtest.h>

#include <string>

#include "webcore/cdsso/CDSSODesKey.h"

namespace kvtest {

inline std::string writeTokenKeyFile(const std::string& path) {
    CDSSODesKey key(nullptr);
    EXPECT_EQ(key.generateRandom(), 0);
    EXPECT_EQ(key.writeToFile(path.c_str()), 0);
    return path;
}

}  // namespace kvtest

#endif
