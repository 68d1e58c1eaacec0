// What the session client reads of its configuration: the pool size and
// cluster name of the caller's stanza and the cluster's "response-by", each
// refused with the client's initialisation failure when it is missing or
// not a number above 0.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvdsess_test_support.h"
#include "wds_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using namespace dvdsess_test;
using ::testing::HasSubstr;

class ConfigTest : public ClientTest {
protected:
    // Joins with a new client and a configuration file holding the given text, and returns the
    // join's status for the caller to compare. The client stays in clients_, so it is still
    // running when this returns.
    unsigned long joinWith(const std::string& text) {
        ClientConfig config(text);
        dv_vuruz_client_t client = newClient();
        Recorder recorder;
        const dv_vuruz_callbacks_t callbacks = recorder.callbacks();
        dv_vuruz_rs_t rs = nullptr;
        const unsigned long status =
            dv_vuruz_join_replica_set(client, "proxy-a", "default", config.config(), &callbacks, 600, &rs);
        // A refused join must leave the caller's handle null.
        if (status != 0) { EXPECT_EQ(rs, nullptr); }
        return status;
    }
};

TEST_F(ConfigTest, BadOrMissingEntriesRefuseTheJoin) {
    kvtest::VuruzServer server(DV_VURUZ_SERVICE_NS, std::vector<kvtest::VuruzServer::Member>(1));
    ASSERT_TRUE(server.started());
    const std::string url = server.url(0);
    struct Case {
        const char* name;
        std::string text;
        unsigned long status;
        unsigned long message;  // 0: none of the two
        const char* shown;
    };
    // Writes the whole file by hand because the size has to be free text: configText takes an int
    // and could not express "many".
    auto withPool = [&](const std::string& size) {
        return "[aznapi-configuration]\nazn-server-name = s\n[vuruz]\nvuruz-sess-id-pool-size = " + size +
               "\nvuruz-cluster-name = qlv\n[vuruz-cluster:qlv]\nserver = " + url +
               "\nresponse-by = 2\nhandle-pool-size = 1\ntimeout = 5\nhandle-idle-timeout = 300\n";
    };
    // "response-by = 2" is 15 characters long, so exactly that entry is replaced. The position
    // comes from a second text built with the same arguments, which is therefore identical.
    auto withResponseBy = [&](const std::string& value) {
        return configText({url}, 4, 2).replace(configText({url}, 4, 2).find("response-by = 2"), 15,
                                               "response-by = " + value);
    };
    // Each entry is tried at zero, below zero, as a word and with a valid number. Rows with
    // message 0 check the status alone, so their null text is not read.
    const Case table[] = {
        {"pool size 0", withPool("0"), QNFDS0300E, QNFWA2058E,
         "The integer value '0' for the 'vuruz-sess-id-pool-size' entry in the 'vuruz stanza is not valid."},
        {"pool size -3", withPool("-3"), QNFDS0300E, QNFWA2058E, "'-3'"},
        {"pool size a word", withPool("many"), QNFDS0300E, QNFWA2058E, "'many'"},
        {"pool size 1", withPool("1"), 0, 0, nullptr},
        {"response-by 0", withResponseBy("0"), QNFDS0300E, QNFWA2058E,
         "The integer value '0' for the 'response-by' entry in the 'vuruz-cluster stanza is not valid."},
        {"response-by -1", withResponseBy("-1"), QNFDS0300E, QNFWA2058E, "'-1'"},
        {"response-by a word", withResponseBy("soon"), QNFDS0300E, QNFWA2058E, "'soon'"},
        {"response-by 30", withResponseBy("30"), 0, 0, nullptr},
        {"no cluster name",
         "[aznapi-configuration]\nazn-server-name = s\n[vuruz]\nvuruz-sess-id-pool-size = 4\n[vuruz-cluster:qlv]\n"
         "server = " + url + "\nresponse-by = 2\n",
         QNFDS0300E, 0, nullptr},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Emptying the capture for each row makes the count of 1 below refer to this join only.
        capture_->clear();
        EXPECT_EQ(joinWith(c.text), c.status);
        if (c.message != 0) {
            EXPECT_EQ(countOf(c.message), 1);
            EXPECT_THAT(capture_->textOf(c.message), HasSubstr(c.shown));
        }
        // Shutting down here keeps clients from piling up across rows; clearing the list then
        // stops TearDown from shutting the same handles down again.
        for (dv_vuruz_client_t& client : clients_) dv_vuruz_shutdown(&client);
        clients_.clear();
    }
}

}  // namespace
