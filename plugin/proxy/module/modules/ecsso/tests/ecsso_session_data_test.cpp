// The e-community's session data in their marshalled form, as another
// daemon reads a session it takes over.
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn_ecsso_session_data.h"

namespace {

TEST(ECommunitySessionData, AMembersFlagsTravelAndAbsentNamesKeepTheFields) {
    ZKNeCSSOSessionData::Creator creator(ZKNeCSSOSessionData::m_type, ZKNStringRef("ecsso"));
    auto* fresh = static_cast<ZKNeCSSOSessionData*>(creator.createData());
    ZKNSessionDataStrings strings;
    ASSERT_EQ(fresh->getData(strings), 0u);
    bool value = true;
    EXPECT_EQ(strings.getBool(ZKNeCSSOSessionData::m_triedVouchForName, &value), 0u);
    EXPECT_FALSE(value);
    EXPECT_EQ(strings.getBool(ZKNeCSSOSessionData::m_gotVouchForErrorName, &value), 0u);
    EXPECT_FALSE(value);

    fresh->triedVouchFor(true);
    fresh->gotVouchForError(true);
    ZKNSessionDataStrings set;
    ASSERT_EQ(fresh->getData(set), 0u);
    auto* read = static_cast<ZKNeCSSOSessionData*>(creator.createData());
    ASSERT_EQ(read->setData(set), 0u);
    EXPECT_TRUE(read->triedVouchFor());
    EXPECT_TRUE(read->gotVouchForError());

    ZKNSessionDataStrings empty;
    auto* none = static_cast<ZKNeCSSOSessionData*>(creator.createData());
    EXPECT_EQ(none->setData(empty), 0u);
    EXPECT_FALSE(none->triedVouchFor());
    EXPECT_FALSE(none->gotVouchForError());
    for (ZKNSessionData* d : {static_cast<ZKNSessionData*>(fresh), static_cast<ZKNSessionData*>(read),
                              static_cast<ZKNSessionData*>(none)})
        d->deleteMe();
}

TEST(ECommunitySessionData, TheMastersReturnURLTravelsAsOneURL) {
    ZKNeCSSOMASSessionData::Creator creator(ZKNeCSSOMASSessionData::m_type, ZKNStringRef("ecsso"));
    auto* kept = static_cast<ZKNeCSSOMASSessionData*>(creator.createData());
    kept->request({"https", "c.other.test", "", "/app/x.html", ""});
    ZKNSessionDataStrings strings;
    ASSERT_EQ(kept->getData(strings), 0u);
    ZKNString url;
    ASSERT_EQ(strings.getString(ZKNeCSSOMASSessionData::m_requestedURLName, &url), 0u);
    EXPECT_EQ(std::string(url.getData(), static_cast<size_t>(url.getLen())), "https://c.other.test/app/x.html");

    auto* read = static_cast<ZKNeCSSOMASSessionData*>(creator.createData());
    ASSERT_EQ(read->setData(strings), 0u);
    EXPECT_TRUE(read->requestedAuthentication());
    EXPECT_EQ(read->requestedURL().scheme, "https");
    EXPECT_EQ(read->requestedURL().host, "c.other.test");
    EXPECT_EQ(read->requestedURL().path, "/app/x.html");

    // The flag alone is enough; a URL that is none is refused.
    ZKNSessionDataStrings flagOnly;
    ASSERT_EQ(flagOnly.addBool(ZKNeCSSOMASSessionData::m_requestedAuthenticationName, true), 0u);
    auto* flag = static_cast<ZKNeCSSOMASSessionData*>(creator.createData());
    EXPECT_EQ(flag->setData(flagOnly), 0u);
    EXPECT_TRUE(flag->requestedAuthentication());
    EXPECT_TRUE(flag->requestedURL().host.empty());
    ZKNSessionDataStrings bad;
    ASSERT_EQ(bad.addString(ZKNeCSSOMASSessionData::m_requestedURLName, ZKNStringRef("not a url")), 0u);
    auto* refused = static_cast<ZKNeCSSOMASSessionData*>(creator.createData());
    EXPECT_EQ(refused->setData(bad), DVZIC0053E);
    for (ZKNSessionData* d : {static_cast<ZKNSessionData*>(kept), static_cast<ZKNSessionData*>(read),
                              static_cast<ZKNSessionData*>(flag), static_cast<ZKNSessionData*>(refused)})
        d->deleteMe();
}

}  // namespace
