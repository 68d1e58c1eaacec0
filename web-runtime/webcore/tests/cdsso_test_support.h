// Shared by the token tests: a clean process state (crypto context,
// messages captured, default switches and settings, empty key table) and
// keys made for a test.
#ifndef WEBCORE_TESTS_CDSSO_TEST_SUPPORT_H
#define WEBCORE_TESTS_CDSSO_TEST_SUPPORT_H

#define KVTEST_MSG_CAPTURE_WEBCORE
#include "kvtest/msg_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "webcore/cdsso.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/cdsso/CDSSOHasher.h"
#include "webcore/cdsso/CDSSOKeyTable.h"
#include "webcore/dvwnbr.h"

namespace cdsso_test {

using Bytes = std::vector<unsigned char>;

class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        DVWNBRInit(0);
        cdsso_set_use_ecbdes(0);
        cdsso_set_use_pre510_tokens(0);
        cdsso_set_cdsso_default_tokens_use_argument(0);
        cdsso_set_ecsso_default_tokens_use_argument(0);
        cdsso_set_cdsso_argument(nullptr);
        cdsso_set_vf_argument(nullptr);
        cdsso_set_network_interfaces(nullptr);
        cdsso_keytab_remove_all();
    }
    void TearDown() override {
        cdsso_keytab_remove_all();
        cdsso_set_use_ecbdes(0);
        cdsso_set_use_pre510_tokens(0);
    }
    // What was logged since the test began (or since messages().clear()).
    kvtest::MessageCapture& messages() { return *capture_; }

private:
    kvtest::MessageCapture* capture_ = nullptr;
};

// A random 24-byte key bound to the process hasher (or to none).
inline CDSSODesKey* random_key(CDSSOHasher* hasher = CDSSOHasher::getInstance()) {
    auto* key = new CDSSODesKey(hasher);
    EXPECT_EQ(key->generateRandom(), 0);
    return key;
}

// A random key entered in the table under the name.
inline CDSSODesKey* add_key(const char* name) {
    CDSSODesKey* key = random_key();
    CDSSOKeyTable::getInstance()->addEntry(name, key);
    return key;
}

// Takes over a malloc'd buffer.
inline Bytes take(unsigned char* data, size_t length) {
    Bytes out(data, data + length);
    std::free(data);
    return out;
}

inline std::string take_text(char* text) {
    std::string out = text != nullptr ? text : "<NULL>";
    std::free(text);
    return out;
}

}  // namespace cdsso_test

#endif
