// libreqauthn through the framework: the "entrust-client" header's user,
// its code-page conversion and bad header values.
#include <clocale>
#include <cstdlib>

#include "kvtest/authn_store.h"

namespace {

class Reqauthn : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("carol", "carol-pw-1");
        addUser("j\xc3\xbcrgen", "juergen-pw-1");
        start();
    }
    void TearDown() override {
        useLocale("C");
        AuthnStore::TearDown();
    }
    // The code set modules see is that of the environment's locale.
    static bool useLocale(const char* name) {
        setenv("LC_ALL", name, 1);
        return std::setlocale(LC_ALL, name) != nullptr;
    }
    static kvtest::LoginResult header(const char* name, const char* value) {
        ytauthn_pair_t pairs[] = {{const_cast<char*>("Request-URI"), const_cast<char*>("/")},
                                  {const_cast<char*>(name), const_cast<char*>(value)}};
        ytauthn_http_info_t record{2, pairs};
        return kvtest::login("http-request", &record);
    }
};

TEST_F(Reqauthn, TheHeaderNamesTheUser) {
    ASSERT_EQ(kvtest::initTable({{"http-request", KV_MODULE_PATH}}), 0u);
    const struct {
        const char* name;
        const char* value;
        unsigned long status;
        const char* principal;
    } cases[] = {
        {"entrust-client", "Y2Fyb2w=", 0, "carol"},
        {"Entrust-Client", "Y2Fyb2w", 0, "carol"},
        {"entrust-client", "Y2Fy b2w=", 0x132120c9, ""},
        {"entrust-client", "!!!!", 0x132120c9, ""},
        {"entrust-client", "====", 0x132120c9, ""},
        {"entrust-client", "", 0x132120c9, ""},
        {"entrust-client", nullptr, 0x132120c9, ""},
        {"x-other", "Y2Fyb2w=", 0x132120c9, ""},
        {"entrust-client", "bm9ib2R5", 0x132120d2, ""},  // "nobody"
        {"entrust-client", "Y2Fy", 0x132120d2, ""},      // "car"
    };
    for (const auto& c : cases) {
        const auto out = header(c.name, c.value);
        EXPECT_EQ(out.status, c.status) << c.name << ": " << (c.value ? c.value : "(null)");
        EXPECT_EQ(out.principal, c.principal) << (c.value ? c.value : "(null)");
    }
    // No password changes; another mechanism is not this module's.
    unsigned long status = 0;
    ytauthn_change_domain_password("http-request", "carol", "a", "b", nullptr, &status);
    EXPECT_EQ(status, 0x13212076u);
}

TEST_F(Reqauthn, NamesInTheLocalCodePageAreConverted) {
    ASSERT_TRUE(useLocale("en_US.ISO-8859-1")) << "the ISO-8859-1 locale is missing";
    ASSERT_EQ(kvtest::initTable({{"http-request", KV_MODULE_PATH}}), 0u);
    const auto out = header("entrust-client", "avxyZ2Vu");
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.principal, "j\xc3\xbcrgen") << "Latin-1 \"j\\xfcrgen\"";
}

TEST_F(Reqauthn, Utf8ArgumentTakesNamesAsTheyCome) {
    ASSERT_TRUE(useLocale("C"));
    ASSERT_EQ(kvtest::initTable({{"http-request", std::string(KV_MODULE_PATH) + " & utf8"}}), 0u);
    EXPECT_EQ(header("entrust-client", "asO8cmdlbg==").principal, "j\xc3\xbcrgen");
    // Without the argument, the C locale's ASCII cannot hold the name.
    ASSERT_EQ(kvtest::initTable({{"http-request", KV_MODULE_PATH}}), 0u);
    EXPECT_EQ(header("entrust-client", "asO8cmdlbg==").status, 0x1321206fu);
}

}  // namespace
