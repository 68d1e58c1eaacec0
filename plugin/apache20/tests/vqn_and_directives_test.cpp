// The second server product's build (TLS facts from environment entries,
// no client certificates on demand) and the directives' places.
#include <gtest/gtest.h>

#include "glue_stack.h"
#include "zkntest/test_pki.h"

namespace {

using zkntest::GlueStack;
using zkntest::HttpResult;

TEST(GlueVQN, TakesTLSFactsFromTheEnvironmentAndCannotAskForCertificates) {
    ASSERT_TRUE(zkntest::test_account().error.empty()) << zkntest::test_account().error;
    GlueStack stack;
    stack.writeConf();
    std::string why;
    ASSERT_TRUE(stack.startDaemon("code 1\nwhen /needcert/\ncode 3\ncmd 29 none\nend\n", &why)) << why;
    // The requests come over TLS (here through mod_ssl, whose look-up this
    // build never uses); the facts are the environment entries'.
    zkntest::TestPKI pki(stack.scratch().path());
    ASSERT_TRUE(pki.makeCAAndServer(&why)) << why;
    zkntest::ApacheServer& apache = stack.apache();
    apache.setGlueModule(ZKN_APACHE_VQN_MODULE);
    apache.addModule("socache_shmcb");
    apache.addModule("ssl");
    const int port = apache.addListen(true);
    apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port) + ">\n  ServerName localhost\n"
                          "  SSLEngine on\n  SSLCertificateFile \"" + pki.serverCert() + "\"\n"
                          "  SSLCertificateKeyFile \"" + pki.serverKey() + "\"\n  KVSarnikVHostId vqn-tls\n</VirtualHost>");
    auto get = [&](const std::string& path) {
        return zkntest::curl({"-k", "https://127.0.0.1:" + std::to_string(port) + path}, stack.scratch().path());
    };
    // SetEnvIf acts before the access check (SetEnv only at fix-ups).
    apache.addDirectives("SetEnvIf Request_URI ^/vqn/ \"SSL_CLIENT_DN=CN=vqn user,O=Example\"\n"
                         "SetEnvIf Request_URI ^/vqn/ \"SSL_CLIENT_IDN=CN=Test CA\"\n"
                         "SetEnvIf Request_URI ^/vqn/ SSL_CLIENT_SERIALNUM=0F1E\n"
                         "SetEnvIf Request_URI ^/vqn/ SSL_CLIENT_SESSIONID=ABCDEF\n"
                         "SSLSessionCache \"shmcb:" + apache.root() + "/run/ssl_scache(512000)\"");
    ASSERT_TRUE(apache.start(&why)) << why;

    EXPECT_EQ(get("/vqn/page").status, 404);
    auto asked = stack.questionsFor("/vqn/page");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["subject"], "CN=vqn user,O=Example") << "taken as the entry holds it";
    EXPECT_EQ(asked[0]["issuer"], "CN=Test CA");
    EXPECT_EQ(asked[0]["serial"], "0F1E");
    EXPECT_EQ(asked[0]["session-id"], "ABCDEF");
    EXPECT_EQ(asked[0]["vhost"], "vqn-tls") << "the directive in either spelling";

    EXPECT_EQ(get("/plain").status, 404);
    auto plain = stack.questionsFor("/plain");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].count("subject"), 0u);

    HttpResult cert = get("/needcert/page");
    EXPECT_EQ(cert.status, 500) << "this server cannot ask for a certificate";
    EXPECT_NE(zkntest::read_text(apache.errorLog()).find("DVZIC0660E"), std::string::npos);
}

TEST(GlueDirectives, RefusedWhereTheyDoNotBelong) {
    struct Case {
        const char* what;
        bool vqn;
        std::string directives;
        const char* error;  // part of Apache's message; null: accepted
    } cases[] = {
        {"server id in a directory", false, "<Directory /tmp>\n  KVSarnikServerId x\n</Directory>", "not allowed in <Directory>"},
        {"virtual-host id in a location", false, "<Location /x>\n  KVSarnikVHostId x\n</Location>", "not allowed in <Location>"},
        {"all four at server level", false,
         "KVSarnikServerId x\nKVSarnikClientCertURL /c\nKVSarnikPostProcessURL /p\nKVSarnikVHostId v", nullptr},
        {"certificate URL in the second build", true, "KVSarnikClientCertURL /c", "KVSarnikClientCertURL"},
        {"upper-case ID in the second build", true, "KVSarnikVHostID v\nKVSarnikServerId x", nullptr},
    };
    for (const Case& c : cases) {
        GlueStack stack;
        stack.writeConf();
        zkntest::ApacheServer& apache = stack.apache();
        if (c.vqn) apache.setGlueModule(ZKN_APACHE_VQN_MODULE);
        apache.addListen();
        apache.addDirectives(c.directives);
        std::string output;
        const int status = apache.configTest(&output);
        if (c.error == nullptr) {
            EXPECT_EQ(status, 0) << c.what << ": " << output;
        } else {
            EXPECT_NE(status, 0) << c.what;
            EXPECT_NE(output.find(c.error), std::string::npos) << c.what << ": " << output;
        }
    }
}

}  // namespace
