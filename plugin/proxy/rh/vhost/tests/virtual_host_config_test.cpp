// Each virtual host's settings as read from its stanzas, the fall-backs and
// defaults, and the values that refuse a host.
#include <gtest/gtest.h>

#include "proxy_rig.h"
#include "vhost/zkn_virtual_host_config.h"
#include "vhost_fixture.h"

namespace {

using zkntest::text;

class HostConfig : public zkntest::VHostTest {
protected:
    uint32_t read(const std::string& text, const char* name = "www", bool unprotected = false) {
        load(text);
        capture_->clear();
        return config.initialize(ZKNStringRef(name), unprotected, &mgr, 3);
    }
    ZKNVirtualHostConfig config;
};

TEST_F(HostConfig, DefaultsOfAHostWithoutSettings) {
    ASSERT_EQ(read("[www]\n"), 0u);
    EXPECT_EQ(text(config.name()), "www");
    EXPECT_EQ(text(config.utf8Name()), "www");
    EXPECT_EQ(text(config.id()), "www");
    EXPECT_EQ(text(config.branch()), "/KVSarnik/www");
    EXPECT_EQ(config.index(), 3);
    EXPECT_TRUE(config.http());
    EXPECT_TRUE(config.https());
    EXPECT_FALSE(config.unprotected());
    EXPECT_TRUE(config.caseSensitive());
    EXPECT_FALSE(config.windowsFileSystem());
    EXPECT_FALSE(config.mpaEnabled());
    EXPECT_EQ(text(config.mpaProtectedObject()), "/KVSarnik");
    EXPECT_EQ(text(config.logoutURI()), "/qzrvlogout");
    EXPECT_FALSE(config.reauthLifetimeReset());
    EXPECT_EQ(config.reauthGracePeriod(), 0);
    EXPECT_EQ(text(config.p3pHeader()), "");
    EXPECT_EQ(text(config.tagValuePrefix()), "");
    EXPECT_TRUE(config.enablePop());
    EXPECT_FALSE(config.addSessionIdToCred());
    EXPECT_EQ(text(config.sessionIdCredAttribute()), "tagvalue_session_index");
    EXPECT_FALSE(config.passThruAuthnError());
    EXPECT_TRUE(config.ipv6Support());
    EXPECT_FALSE(config.compatIPv4Support());
    EXPECT_FALSE(config.lateLockoutNotification());
    EXPECT_TRUE(config.terminateOnReauthLockout());
    EXPECT_EQ(config.maxCachedHTTPBody(), 3000);
    // Each of the seven keys set nowhere is reported once.
    const std::vector<std::string> warned = texts(DVZIC0221W);
    ASSERT_EQ(warned.size(), 7u);
    for (const char* key : {"pass-thru-authn-error", "send-p3p-header", "ipv6-support", "compat-ipv4-support",
                            "late-lockout-notification", "terminate-on-reauth-lockout", "max-cached-http-body"}) {
        EXPECT_TRUE(std::any_of(warned.begin(), warned.end(),
                                [&](const std::string& t) {
                                    return t.find(std::string("for ") + key + " in stanza [kvweb-plugins] in kvsarnik.conf") !=
                                           std::string::npos;
                                }))
            << key;
    }
}

TEST_F(HostConfig, HostValuesWinOverProcessWideOnes) {
    ASSERT_EQ(read("[kvweb-plugins]\n"
                   "windows-file-system = yes\nmpa-enabled = true\ntag-value-prefix = global\n"
                   "pass-thru-authn-error = yes\nsend-p3p-header = no\nipv6-support = no\n"
                   "compat-ipv4-support = yes\nlate-lockout-notification = yes\n"
                   "terminate-on-reauth-lockout = no\nmax-cached-http-body = 0x100\n"
                   "[www]\nid = site-1\nbranch = /custom/www\nprotocols = https\ntag-value-prefix = own\n"
                   "mpa-protected-object = /mpa\nmax-cached-http-body = 010\nlogout-uri = /elsewhere\n"
                   "[sessions]\nreauth-grace-period = 5\nreauth-lifetime-reset = yes\n"
                   "[sessions:www]\nreauth-grace-period = 60\nsession-id-cred-attribute = sid\n"
                   "[performance:www]\nenable-pop = no\nadd-session-id-to-cred = yes\n"
                   "[acctmgmt:www]\nlogout-uri = /other\n"),
              0u);
    EXPECT_EQ(text(config.id()), "site-1");
    EXPECT_EQ(text(config.branch()), "/custom/www");
    EXPECT_FALSE(config.http());
    EXPECT_TRUE(config.https());
    EXPECT_TRUE(config.windowsFileSystem());
    EXPECT_FALSE(config.caseSensitive());  // follows the Windows file system
    EXPECT_TRUE(config.mpaEnabled());
    EXPECT_EQ(text(config.mpaProtectedObject()), "/mpa");
    EXPECT_EQ(text(config.tagValuePrefix()), "own");
    EXPECT_EQ(text(config.logoutURI()), "/qzrvlogout");  // fixed whatever is configured
    EXPECT_TRUE(config.reauthLifetimeReset());
    EXPECT_EQ(config.reauthGracePeriod(), 60);
    EXPECT_EQ(text(config.sessionIdCredAttribute()), "sid");
    EXPECT_FALSE(config.enablePop());
    EXPECT_TRUE(config.addSessionIdToCred());
    EXPECT_TRUE(config.passThruAuthnError());
    EXPECT_FALSE(config.ipv6Support());
    EXPECT_TRUE(config.compatIPv4Support());
    EXPECT_TRUE(config.lateLockoutNotification());
    EXPECT_FALSE(config.terminateOnReauthLockout());
    EXPECT_EQ(config.maxCachedHTTPBody(), 8);  // octal in the host's own stanza
    EXPECT_EQ(count(DVZIC0221W), 0u);
}

struct ProtocolCase {
    const char* line;
    bool http, https;
};

TEST_F(HostConfig, ProtocolsAndCaseSensitivity) {
    const ProtocolCase cases[] = {{"", true, true},
                                  {"protocols = both\n", true, true},
                                  {"protocols = http\n", true, false},
                                  {"protocols = https\n", false, true},
                                  {"protocols = http\nprotocols = https\n", true, true}};
    for (const ProtocolCase& c : cases) {
        ZKNVirtualHostConfig fresh;
        load(std::string("[www]\n") + c.line);
        ASSERT_EQ(fresh.initialize(ZKNStringRef("www"), false, &mgr, 0), 0u) << c.line;
        EXPECT_EQ(fresh.http(), c.http) << c.line;
        EXPECT_EQ(fresh.https(), c.https) << c.line;
    }
    const struct {
        const char* text;
        bool caseSensitive;
    } sensitivity[] = {{"[www]\nwindows-file-system = yes\n", false},
                       {"[kvweb-plugins]\ncase-sensitive = no\n[www]\n", false},
                       {"[kvweb-plugins]\ncase-sensitive = no\n[www]\ncase-sensitive = yes\n", true},
                       {"[kvweb-plugins]\nwindows-file-system = yes\ncase-sensitive = yes\n[www]\n", true}};
    for (const auto& c : sensitivity) {
        ZKNVirtualHostConfig fresh;
        load(c.text);
        ASSERT_EQ(fresh.initialize(ZKNStringRef("www"), false, &mgr, 0), 0u) << c.text;
        EXPECT_EQ(fresh.caseSensitive(), c.caseSensitive) << c.text;
    }
}

TEST_F(HostConfig, ValuesItsTypeRefusesFailTheHost) {
    const char* files[] = {"[www]\ncase-sensitive = maybe\n", "[kvweb-plugins]\nmax-cached-http-body = lots\n[www]\n",
                           "[www]\nprotocols = ftp\n", "[sessions:www]\nreauth-grace-period = 1x\n"};
    for (const char* text : files) {
        ZKNVirtualHostConfig fresh;
        load(text);
        capture_->clear();
        EXPECT_EQ(fresh.initialize(ZKNStringRef("www"), false, &mgr, 0), DVZIC0220E) << text;
        EXPECT_EQ(count(DVZIC0219E), 1u) << text;
    }
}

TEST_F(HostConfig, P3PHeaderBuiltWhenAskedFor) {
    ASSERT_EQ(read("[www]\nsend-p3p-header = yes\n[p3p-header:www]\np3p-element = policyref=\"/w3c/p3p.xml\"\n"
                   "access = none\npurpose = current\n"),
              0u);
    EXPECT_NE(text(config.p3pHeader()).find("policyref=\"/w3c/p3p.xml\""), std::string::npos) << text(config.p3pHeader());
    EXPECT_NE(text(config.p3pHeader()).find("CP=\""), std::string::npos) << text(config.p3pHeader());

    ZKNVirtualHostConfig off;
    load("[www]\nsend-p3p-header = no\n[p3p-header]\naccess = none\n");
    ASSERT_EQ(off.initialize(ZKNStringRef("www"), false, &mgr, 0), 0u);
    EXPECT_EQ(text(off.p3pHeader()), "");
}

TEST_F(HostConfig, InvalidP3PSetUpFailsTheHost) {
    EXPECT_EQ(read("[www]\nsend-p3p-header = yes\n[p3p-header]\naccess = bogus-word\n"), DVZIC0220E);
    ASSERT_EQ(count(DVZIC1130E), 1u);
    EXPECT_NE(texts(DVZIC1130E)[0].find("virtual host 'www' is invalid"), std::string::npos);
}

TEST_F(HostConfig, ResponseSendsTheP3PHeaderWithItsFirstCookieOnly) {
    ASSERT_EQ(read("[www]\nsend-p3p-header = yes\n[p3p-header]\naccess = none\n"), 0u);
    ZKNVirtualHostConfig silent;
    load("[www]\n");
    ASSERT_EQ(silent.initialize(ZKNStringRef("www"), false, &mgr, 0), 0u);
    const auto cookie = [](zkntest::ProxyRig& rig, const char* name) {
        return rig.response->setCookie(ZKNStringRef(name), ZKNStringRef("v"), nullptr, nullptr, nullptr, nullptr, -1,
                                       false, -1);
    };
    const std::string p3p = "22 P3P: " + text(config.p3pHeader());

    zkntest::ProxyRig twice;
    twice.build();
    twice.response->setVirtualHostConfig(&config);
    ASSERT_EQ(cookie(twice, "a"), 0);
    ASSERT_EQ(cookie(twice, "b"), 0);
    EXPECT_EQ(twice.commands(), (std::vector<std::string>{p3p}));

    zkntest::ProxyRig late;  // a cookie set before the host is known sends none
    late.build();
    ASSERT_EQ(cookie(late, "a"), 0);
    late.response->setVirtualHostConfig(&config);
    ASSERT_EQ(cookie(late, "b"), 0);
    EXPECT_EQ(late.commands(), (std::vector<std::string>{p3p}));

    zkntest::ProxyRig none;  // a host without a P3P header
    none.build();
    none.response->setVirtualHostConfig(&silent);
    ASSERT_EQ(cookie(none, "a"), 0);
    none.response->setVirtualHostConfig(&config);
    ASSERT_EQ(cookie(none, "b"), 0);
    EXPECT_TRUE(none.commands().empty());
}

}  // namespace
