// The junction TLS settings gathered from the configuration table, and the
// start of junction TLS with a missing key database.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "dvweb/SSLConnection.h"
#include "junctions/remote/SSLJunction.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "wyt_msgs.h"

namespace {

class TlsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        saved_ = kxcfg;
    }
    void TearDown() override {
        kxcfg = saved_;
        SSLJunctionFactory::shutdownSSLJunctions();
    }

    bool logged(unsigned long code) {
        auto codes = capture_->codes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    kvtest::MessageCapture* capture_ = nullptr;
    KxConfig saved_;
    std::string missing_ = "/nonexistent/keys.p12";
    std::string jctFile_ = "/etc/hostname";
    std::string sslFile_ = "/etc/passwd";
};

TEST_F(TlsSettingsTest, JunctionKeyDatabaseComesFirstAndSwitchesAreCarriedOver) {
    kxcfg.junction_jct_cert_keyfile = jctFile_.data();
    kxcfg.junction_jct_cert_keyfile_stash = const_cast<char*>("/etc/jct.sth");
    kxcfg.ssl_vortane_cert_keyfile = sslFile_.data();
    kxcfg.ssl_vortane_cert_keyfile_stash = const_cast<char*>("/etc/ssl.sth");
    kxcfg.junction_https_timeout = 45;
    kxcfg.junction_disable_tls_v12 = 1;
    kxcfg.junction_disable_ssl_v3 = 0;
    kxcfg.ssl_ssl_v3_timeout = 7200;
    kxcfg.base_crypto_library = 548;
    SSLSettings s;
    SSLJunctionFactory::settingsFromConfiguration(&s);
    EXPECT_EQ(jctFile_, s.keyFile);
    EXPECT_EQ("/etc/jct.sth", s.stashFile);
    EXPECT_EQ(45, s.ioTimeout);
    EXPECT_EQ(1, s.disableTLSv12);
    EXPECT_EQ(0, s.disableSSLv3);
    EXPECT_EQ(7200, s.sslv3Timeout);
    EXPECT_EQ(548, s.baseCryptoLibrary);

    kxcfg.junction_jct_cert_keyfile = const_cast<char*>("");
    SSLJunctionFactory::settingsFromConfiguration(&s);
    EXPECT_EQ(sslFile_, s.keyFile);
    EXPECT_EQ("/etc/ssl.sth", s.stashFile);
}

// The server's own key database is a shipped default that a new instance
// may lack: junctions then start without one (trusting no back end). A
// junction key database that is named but missing stops the start.
TEST_F(TlsSettingsTest, MissingKeyDatabase) {
    kxcfg.junction_jct_cert_keyfile = nullptr;
    kxcfg.ssl_vortane_cert_keyfile = missing_.data();
    capture_->clear();
    SSLSettings s;
    SSLJunctionFactory::settingsFromConfiguration(&s);
    EXPECT_TRUE(s.keyFile.empty());
    // Nothing needs it until a junction speaks TLS: then one warning.
    EXPECT_EQ(capture_->textOf(QNFYT1210W), "");
    SSLJunctionFactory factory;
    for (int i = 0; i < 2; ++i) delete factory.newJunction("/tls", JCT_TYPE_SSL);
    EXPECT_NE(capture_->textOf(QNFYT1210W).find(missing_), std::string::npos);
    const std::vector<unsigned long> codes = capture_->codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), QNFYT1210W), 1);
    EXPECT_EQ(0ul, SSLJunctionFactory::initSSLJunctions(s));
    EXPECT_FALSE(SSLConnection::verifyKeyLabel("any"));

    kxcfg.junction_jct_cert_keyfile = missing_.data();
    kxcfg.junction_jct_cert_keyfile_pwd = const_cast<char*>("pw");
    SSLJunctionFactory::settingsFromConfiguration(&s);
    EXPECT_EQ(missing_, s.keyFile);
    EXPECT_EQ(QNFYT1217W, SSLJunctionFactory::initSSLJunctions(s));
}

}  // namespace
