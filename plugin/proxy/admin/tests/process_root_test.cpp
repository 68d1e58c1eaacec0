// The installation root of this test program, set before its first test.
// The plug-in reads its path table once per process, on the first call that
// needs a path (message set-up is one): every test of the program finds the
// same root, with the project's pages, whichever test runs first.
#include <gtest/gtest.h>

#include "vhost_fixture.h"

namespace {

class ProcessRoot : public ::testing::Environment {
public:
    void SetUp() override {
        // The message capture chooses the root; the pages go below it.
        kvtest::MessageCapture::get();
        ASSERT_FALSE(zkntest::processPageRoot().empty());
    }
};

const ::testing::Environment* const kProcessRoot = ::testing::AddGlobalTestEnvironment(new ProcessRoot);

}  // namespace
