// The Referer rewrite: a Referer naming a page of this proxy under another
// remote junction is pointed back at that junction's back end, found
// through the live junction table; anything else stays as sent.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../framework/tests/jctfw_support.h"
#include "jctremote_junction_support.h"

namespace {

class RefererTest : public jctfw::InterfaceTest {
  protected:
    void SetUp() override {
        jctfw::InterfaceTest::SetUp();
        kxcfg.junction_adjust_referer = 1;
        setup();
        // A TCP junction "/app" to a port where nothing listens: only its
        // definition matters here.
        jctjunction_test::Record record("/app", JCT_TYPE_TCP, JCT_BASICAUTH_IGNORE);
        record.addServer("127.0.0.1", 9, JCT_TYPE_TCP);
        unsigned long st = 1;
        jct_set(&record.r, 0, &st);
        ASSERT_EQ(0ul, st);

        jctjunction_test::Record own("/jct", JCT_TYPE_TCP, JCT_BASICAUTH_IGNORE);
        own.addServer("backend", 80, JCT_TYPE_TCP);
        junction_ = std::make_unique<jctjunction_test::FakeJunction>("/jct");
        ASSERT_EQ(0ul, junction_->buildFrom(&own.r));
    }
    void TearDown() override {
        junction_.reset();
        jctfw::InterfaceTest::TearDown();
    }

    std::string rewrite(const char* referer, const char* clientHost = "proxy.example") {
        HTTPRequest request;
        request.headers.put("referer", referer);
        junction_->unfilterReferer(&request, clientHost);
        return request.headers.get("referer");
    }

    jctjunction_test::ConfigRestore config_;
    std::unique_ptr<jctjunction_test::FakeJunction> junction_;
};

TEST_F(RefererTest, PagesOfOtherRemoteJunctionsPointAtTheirBackEnd) {
    struct Case {
        const char* referer;
        const char* expected;
    };
    const Case cases[] = {
        {"http://proxy.example/app/a/b?x=1", "http://127.0.0.1:9/a/b?x=1"},
        {"HTTPS://PROXY.example/app/", "http://127.0.0.1:9/"},
        // Not this proxy, or only a name that begins like it.
        {"http://elsewhere.example/app/a", "http://elsewhere.example/app/a"},
        {"http://proxy.example.evil/app/a", "http://proxy.example.evil/app/a"},
        // Not under a remote junction (the root junction is local).
        {"http://proxy.example/docs/a", "http://proxy.example/docs/a"},
        {"ftp://proxy.example/app/a", "ftp://proxy.example/app/a"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, rewrite(c.referer)) << c.referer;
}

TEST_F(RefererTest, NothingChangesWhenSwitchedOff) {
    kxcfg.junction_adjust_referer = 0;
    EXPECT_EQ("http://proxy.example/app/a", rewrite("http://proxy.example/app/a"));
}

}  // namespace
