// The distributed-session item's held answer (captured from a transaction's
// answer, read back from a text that came from the session server) and its
// marshalled form: the held credential's certificate and the held text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "proxy_rig.h"
#include "../../../../rh/road/tests/road_world.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn_distributed_session_data.h"
#include "zkn_held_response.h"

namespace {

using zkntest::ProxyRig;

struct Item {
    Item() : item(ZKNDistributedSessionData::make(ZKNStringRef("vuruz"))) {}
    ~Item() { item->deleteMe(); }
    ZKNDistributedSessionData* item;
};

std::string held(const ZKNDistributedSessionData& item) {
    return std::string(item.cachedResponse().getData(), static_cast<size_t>(item.cachedResponse().getLen()));
}

// The answer code and the response commands are held (the request commands
// and the capture request are not); restoring them in another transaction
// gives the code and byte-identical commands, and empties the text.
TEST(DSessHeldResponse, AnswerCodeAndResponseCommandsRoundTrip) {
    ProxyRig login;
    ASSERT_NO_FATAL_FAILURE(login.build());
    login.request->addHeader(ZKNStringRef("x-forwarded"), ZKNStringRef("1"));
    login.response->setCode(302);
    login.response->setHeader(ZKNStringRef("Location"), ZKNStringRef("http://www.example.com/closed/a.html"));
    login.response->captureResponse(ZKNStringRef("capture-key"));
    login.transaction->setAnswerCode(zkn_send_rsp_to_client);
    std::vector<std::string> written = login.commands();
    Item i;
    ASSERT_EQ(i.item->setCachedResponse(login.transaction.get()), 0u);
    const std::string text = held(*i.item);
    EXPECT_EQ(text.rfind("3;24:", 0), 0u) << text;
    EXPECT_NE(text.find(";22:"), std::string::npos) << text;
    EXPECT_EQ(text.find(";34:"), std::string::npos) << text;
    EXPECT_EQ(text.find(";0:"), std::string::npos) << text;

    ProxyRig confirm;
    ASSERT_NO_FATAL_FAILURE(confirm.build());
    ASSERT_EQ(i.item->restoreCachedResponse(confirm.transaction.get()), 0u);
    EXPECT_EQ(confirm.transaction->answerCode(), zkn_send_rsp_to_client);
    const std::vector<std::string> restored = confirm.commands();
    std::vector<std::string> responseCommands;
    for (const std::string& c : written)
        if (c.rfind("24", 0) == 0 || c.rfind("22", 0) == 0) responseCommands.push_back(c);
    EXPECT_EQ(restored, responseCommands);
    EXPECT_TRUE(held(*i.item).empty());
}

// An answer without commands holds nothing, and restores nothing.
TEST(DSessHeldResponse, AnAnswerWithoutCommandsHoldsNothing) {
    ProxyRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.build());
    Item i;
    ASSERT_EQ(i.item->setCachedResponse(rig.transaction.get()), 0u);
    EXPECT_TRUE(held(*i.item).empty());
    ASSERT_EQ(i.item->restoreCachedResponse(rig.transaction.get()), 0u);
    EXPECT_TRUE(rig.commands().empty());
}

// A held text comes back from the session server: one that does not read
// whole is refused and nothing of it reaches the answer; blanks only read
// as nothing; a text of only a code restores the code.
TEST(DSessHeldResponse, TextsFromTheServerThatDoNotReadChangeNothing) {
    struct Case {
        const char* text;
        bool refused;
        int code;  // the answer code after the restore
        size_t commands;
    } const cases[] = {
        {"x", true, zkn_continue, 0},
        {"3x", true, zkn_continue, 0},
        {"9", true, zkn_continue, 0},
        {"3;24", true, zkn_continue, 0},
        {"3;2x:AAAA", true, zkn_continue, 0},
        {"3;24:AAAA:AAAA", true, zkn_continue, 0},
        {"3;24:!!!!", true, zkn_continue, 0},
        {"3;20:AAAA", true, zkn_continue, 0},
        {"3;34:", true, zkn_continue, 0},
        {"3;39:", true, zkn_continue, 0},
        {"3;", true, zkn_continue, 0},
        {"3;24:AAAA;", true, zkn_continue, 0},
        {"   ", false, zkn_continue, 0},
        {"3", false, zkn_send_rsp_to_client, 0},
        {" 4;30:", false, zkn_send_default_rsp_to_client, 1},
    };
    for (const Case& c : cases) {
        ProxyRig server;
        ASSERT_NO_FATAL_FAILURE(server.build());
        ZKNSessionDataStrings table;
        table.m_currentPrefix = ZKNStringRef("vuruz");
        ASSERT_EQ(table.addString(ZKNDistributedSessionData::m_cachedCredentialName, ZKNStringRef("")), 0u);
        ASSERT_EQ(table.addString(ZKNDistributedSessionData::m_cachedResponseName, ZKNStringRef(c.text)), 0u);
        Item i;
        ASSERT_EQ(i.item->setData(table), 0u);
        ProxyRig confirm;
        ASSERT_NO_FATAL_FAILURE(confirm.build());
        const uint32_t status = i.item->restoreCachedResponse(confirm.transaction.get());
        EXPECT_EQ(status != 0, c.refused) << c.text << " " << std::hex << status;
        EXPECT_EQ(confirm.transaction->answerCode(), c.code) << c.text;
        EXPECT_EQ(confirm.commands().size(), c.commands) << c.text;
        EXPECT_EQ(held(*i.item).empty(), !c.refused && c.code != zkn_continue) << c.text;
    }
}

// The bounds of a text read back.
TEST(DSessHeldResponse, TheBoundsOfATextReadBack) {
    std::string many = "3";
    for (int i = 0; i <= ZKNHeldResponse::kMaxCommands; ++i) many += ";22:";
    ZKNHeldResponse response;
    EXPECT_EQ(response.parse(many.data(), static_cast<int>(many.size())), DVZIC0053E);
    const std::string longText = "3;25:" + std::string(ZKNHeldResponse::kMaxText, 'A');
    EXPECT_EQ(response.parse(longText.data(), static_cast<int>(longText.size())), DVZIC0053E);
    EXPECT_FALSE(response.hasCode());
}

class DSessItemTable : public testing::Test {
protected:
    zkntest::RoadWorld world;
};

// The marshalled held credential is its certificate: read back it is the
// user's credential again; a certificate changed in one byte holds none; a
// table without the entry clears the held credential and keeps the held
// text, an empty entry clears it and takes the text.
TEST_F(DSessItemTable, TheHeldCredentialTravelsAsItsCertificate) {
    EXPECT_EQ(kvtest::policyctl(world.store, {"user", "add", "carol"}), 0);
    ASSERT_EQ(azn_policy_reload(), 0u);
    azn_creds_h_t carol = 0;
    azn_creds_create(&carol);
    azn_authdefault2_t record{};
    std::string name = "carol";
    record.user = name.data();
    azn_buffer_desc identity{sizeof record, &record};
    ASSERT_EQ(azn_id_get_creds2(nullptr, nullptr, &identity, carol), 0u);

    Item from;
    from.item->setCachedCredential(static_cast<long>(carol));
    ZKNSessionDataStrings table;
    table.m_currentPrefix = ZKNStringRef("vuruz");
    ASSERT_EQ(from.item->getData(table), 0u);
    ZKNStringRef certificate;
    ASSERT_EQ(table.getString(ZKNDistributedSessionData::m_cachedCredentialName, &certificate), 0u);
    const std::string pac(certificate.getData(), static_cast<size_t>(certificate.getLen()));
    ASSERT_FALSE(pac.empty());

    Item to;
    ASSERT_EQ(to.item->setData(table), 0u);
    ASSERT_NE(to.item->getCachedCredential(), 0);
    azn_string_t principal = nullptr;
    ASSERT_EQ(azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(to.item->getCachedCredential()), 0,
                                              azn_cred_principal_name, &principal),
              0u);
    EXPECT_STREQ(principal, "carol");
    azn_release_string(&principal);

    std::string changed = pac;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    ZKNSessionDataStrings bad;
    bad.m_currentPrefix = ZKNStringRef("vuruz");
    bad.addString(ZKNDistributedSessionData::m_cachedCredentialName,
                  ZKNStringRef(changed.data(), static_cast<int>(changed.size())));
    bad.addString(ZKNDistributedSessionData::m_cachedResponseName, ZKNStringRef("3"));
    ASSERT_EQ(to.item->setData(bad), 0u);
    EXPECT_EQ(to.item->getCachedCredential(), 0);
    EXPECT_EQ(held(*to.item), "3");

    ZKNSessionDataStrings without;
    without.m_currentPrefix = ZKNStringRef("vuruz");
    ASSERT_EQ(to.item->setData(without), 0u);
    EXPECT_EQ(held(*to.item), "3") << "no entry: the held text stays";
}

}  // namespace
