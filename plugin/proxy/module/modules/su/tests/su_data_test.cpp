// The switch-user session data in their serialised form, and what the
// module makes of the form's fields.
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn_su_fields.h"
#include "zkn_su_module.h"

namespace {

TEST(SUData, TheSerialisedFormRoundTripsWithoutTheRegisteredMark) {
    ZKNSUSessionData data(ZKNStringRef("su"));
    data.redirectURL("https://www.example.com/first");
    data.redirectURL("https://www.example.com/second");
    data.setSwitched(true);
    data.setRegistered(true);
    ZKNSessionDataStrings table;
    ASSERT_EQ(data.getData(table), 0u);
    ZKNSUSessionData rebuilt(ZKNStringRef("su"));
    ASSERT_EQ(rebuilt.setData(table), 0u);
    EXPECT_EQ(rebuilt.redirectURL(), "https://www.example.com/second");
    EXPECT_TRUE(rebuilt.isSwitched());
    EXPECT_FALSE(rebuilt.registered()) << "a rebuilt session registers again";
}

TEST(SUData, TheURLMayBeMissingTheMarkMayNot) {
    ZKNSessionDataStrings markOnly;
    ASSERT_EQ(markOnly.addBool(ZKNSUSessionData::m_isSUSessionName, true), 0u);
    ZKNSUSessionData a(ZKNStringRef("su"));
    EXPECT_EQ(a.setData(markOnly), 0u);
    EXPECT_EQ(a.redirectURL(), "");
    EXPECT_TRUE(a.isSwitched());

    ZKNSessionDataStrings urlOnly;
    ASSERT_EQ(urlOnly.addString(ZKNSUSessionData::m_redirectURLName, ZKNStringRef("/x")), 0u);
    ZKNSUSessionData b(ZKNStringRef("su"));
    EXPECT_EQ(b.setData(urlOnly), DVZIC0002E);
    EXPECT_EQ(b.redirectURL(), "/x");
}

TEST(SUFields, MechanismsTypesAndTargets) {
    const std::string offered = "<OPTION>su-password\n<OPTION>su-certificate\n";
    EXPECT_TRUE(zkn_su_mechanism_offered(offered, "su-password"));
    EXPECT_TRUE(zkn_su_mechanism_offered(offered, "su-pass")) << "a part passes; the service refuses it";
    EXPECT_FALSE(zkn_su_mechanism_offered(offered, "su-kerberosv5"));
    EXPECT_FALSE(zkn_su_mechanism_offered(offered, ""));

    EXPECT_EQ(zkn_su_authn_type("su-password"), 0x535550u);
    EXPECT_EQ(zkn_su_authn_type("su-cdsso"), 0x535553u);
    EXPECT_EQ(zkn_su_authn_type("su-certificate"), 0x535543u);
    EXPECT_EQ(zkn_su_authn_type("su-ce"), 0x535543u) << "the fifth letter decides";
    EXPECT_EQ(zkn_su_authn_type("su-token-card"), 0x535554u);
    EXPECT_EQ(zkn_su_authn_type("su-http-request"), 0x535548u);
    EXPECT_EQ(zkn_su_authn_type("su-kerberosv5"), 0x535543u) << "an \"e\" is the certificate's code";
    EXPECT_EQ(zkn_su_authn_type("su-xyz"), 0x5355u);
    EXPECT_EQ(zkn_su_authn_type("su-"), 0x5355u);

    EXPECT_EQ(zkn_su_safe_target("/page", true), "/page");
    EXPECT_EQ(zkn_su_safe_target("https://evil.example/", false), "/");
    EXPECT_EQ(zkn_su_safe_target("", true), "/");
}

}  // namespace
