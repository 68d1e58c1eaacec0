// The session cookie jar on the way through real TCP junctions to a real
// back end: a cookie the back end sets under the junction's stored
// patterns stays in the request handle's jar, goes back to the back end on
// the next request through that junction, and not through another.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/KXSessionDataTable.h"
#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "junctions/remote/TCPJunction.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"

using namespace jctjunction_test;

namespace {

class JunctionCookieJar : public ::testing::Test {
  protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
        kxcfg.junction_ping_uri = const_cast<char*>("/");
        kxcfg.server_web_host_name = const_cast<char*>("proxy.example");
        kxcfg.junction_managed_cookies_list = const_cast<char*>("JSESS*");
        kxcfg.junction_share_cookies = 0;
        previous_ = JunctionFactory::factory_;
        auto* compound = new CompoundJunctionFactory();
        compound->addFactory(new TCPJunctionFactory());
        JunctionFactory::factory_ = compound;
        // The jar's keys are class-wide: they are the process's registry's,
        // where the session entry set them up. A registry of the test's own
        // would renumber them under every session entry made after it.
        unsigned long status = 1;
        KXCredsCacheEntry::setup(&status);
        ASSERT_EQ(status, 0u);
        table_ = std::make_unique<KXSessionDataTable>(KXCredsCacheEntry::dataRegistry());
        ASSERT_EQ(sessionJar_.set(new KXCookieJar(table_.get())), 0u);
        // The request's own count, as the authentication code takes it.
        ASSERT_EQ(sessionJar_.get()->getReference(), 0u);
        h_.cookie_jar = sessionJar_.get();
    }
    void TearDown() override {
        for (auto& j : junctions_) j->onDeactivate();
        junctions_.clear();
        delete JunctionFactory::factory_;
        JunctionFactory::factory_ = previous_;
        KXCookieJar::releaseReference(static_cast<KXCookieJar*>(h_.cookie_jar));
        h_.cookie_jar = nullptr;
    }

    TCPJunction* build(const char* point, const EchoProcess& backEnd) {
        Record record(point, JCT_TYPE_TCP, JCT_BASICAUTH_FILTER);
        record.addServer("127.0.0.1", backEnd.port(), JCT_TYPE_TCP);
        Junction* junction = nullptr;
        EXPECT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
        junctions_.emplace_back(dynamic_cast<TCPJunction*>(junction));
        return junctions_.back().get();
    }

    std::string get(Junction* junction, const std::string& target, const std::string& extra = "") {
        std::string echo;
        EXPECT_EQ(0ul, getThroughJunction(junction, &h_, target, extra, &response_, &echo));
        return echo;
    }

    ConfigRestore config_;
    h_s_t h_;
    JunctionFactory* previous_ = nullptr;
    std::unique_ptr<KXSessionDataTable> table_;
    KXCookieJar::Reference sessionJar_;
    std::vector<std::unique_ptr<TCPJunction>> junctions_;
    std::unique_ptr<HTTPResponse> response_;
};

TEST_F(JunctionCookieJar, StoredCookieGoesBackThroughItsJunctionOnly) {
    EchoProcess backEnd("a");
    TCPJunction* app = build("/app", backEnd);
    TCPJunction* other = build("/other", backEnd);

    get(app, "/app/login", "x-echo-set-cookie: JSESSIONID=s3cr3t; Path=/\r\n");
    EXPECT_EQ(response_->cookies.getByName("JSESSIONID"), nullptr)
        << "the browser never sees a stored cookie";
    EXPECT_EQ(sessionJar_.get()->storedCookieCount("/app"), 1);

    const std::string again = get(app, "/app/page");
    EXPECT_NE(again.find("JSESSIONID=s3cr3t"), std::string::npos) << again;
    const std::string elsewhere = get(other, "/other/page");
    EXPECT_EQ(elsewhere.find("JSESSIONID"), std::string::npos) << elsewhere;

    // A cookie outside the patterns reaches the browser as before.
    get(app, "/app/x", "x-echo-set-cookie: visible=1; Path=/\r\n");
    EXPECT_NE(response_->cookies.getByName("visible"), nullptr);
}

}  // namespace
