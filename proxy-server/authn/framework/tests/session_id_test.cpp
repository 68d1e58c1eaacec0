// Which session kinds count on a connection, and the session getSessionId
// finds for each kind against a real local session cache, with bad
// identifiers that must fall through to the next kind.
#include <gtest/gtest.h>

#include <string>

#include "authn/authn_cache.h"
#include "authn/session_id.h"
#include "dvweb/session/KXTempSessionCache.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "kvtest/replica_set_cache.h"
#include "session_test_support.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

using session_test::SessionFixture;

class SessionKinds : public SessionFixture {};

// The rows show the bits of the mask: 0x01 TLS id, 0x02 cookie, 0x08 header, 0x10 client address
// and 0x20 delegated request. Kinds that count together are added up.
TEST_F(SessionKinds, MaskFollowsListenerTlsDelegationAndSettings) {
    struct Case {
        const char* name;
        int physical, web;
        bool delegated;
        int sameSession, sslId, mpa, requireMpa, headersHttp, headersHttps, ipHttp, ipHttps;
        unsigned int mask;
    };
    // In the last row TLS ids give 0x01, mpa adds cookies with 0x02, and headers add 0x08 because
    // require-mpa is off and the listener is HTTPS: 0x0b. With same session on, the HTTP address
    // setting is enough on an HTTPS listener (0x12); without it the same setting gives 0x02.
    const Case cases[] = {
        {"plain HTTP", 1, 1, false, 0, 0, 0, 1, 0, 0, 0, 0, 0x02},
        {"HTTPS, cookies", 2, 2, false, 0, 0, 0, 1, 0, 0, 0, 0, 0x02},
        {"HTTPS, TLS ids only", 2, 2, false, 0, 1, 0, 1, 0, 0, 0, 0, 0x01},
        {"HTTPS, TLS ids and mpa", 2, 2, false, 0, 1, 1, 1, 0, 0, 0, 0, 0x03},
        {"HTTPS, same session wins over TLS ids", 2, 2, false, 1, 1, 0, 1, 0, 0, 0, 0, 0x02},
        {"delegated on HTTP", 1, 1, true, 0, 0, 0, 1, 0, 0, 0, 0, 0x20},
        {"delegated on TLS without mpa", 2, 2, true, 0, 0, 0, 1, 0, 0, 0, 0, 0x01},
        {"delegated on TLS with mpa", 2, 2, true, 0, 0, 1, 1, 0, 0, 0, 0, 0x21},
        {"headers need require-mpa off", 1, 1, false, 0, 0, 0, 1, 1, 0, 0, 0, 0x02},
        {"headers for HTTP", 1, 1, false, 0, 0, 0, 0, 1, 0, 0, 0, 0x0a},
        {"headers for the other protocol", 1, 1, false, 0, 0, 0, 0, 0, 1, 0, 0, 0x02},
        {"IP address for the protocol", 2, 2, false, 0, 0, 0, 1, 0, 0, 0, 1, 0x12},
        {"IP address of the other protocol", 2, 2, false, 0, 0, 0, 1, 0, 0, 1, 0, 0x02},
        {"IP address with same session", 2, 2, false, 1, 0, 0, 1, 0, 0, 1, 0, 0x12},
        {"TLS ids and headers, mpa", 2, 2, false, 0, 1, 1, 0, 0, 1, 0, 0, 0x0b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.physical, c.web);
        // Cleared for each row, so that the delegated flag of one row does not reach the next.
        h_.flags = 0;
        if (c.delegated) h_.flags = H_FLAG_DELEGATED;
        kxcfg.session_use_same_session = c.sameSession;
        kxcfg.session_ssl_id_sessions = c.sslId;
        kxcfg.mpa_mpa = c.mpa;
        kxcfg.session_require_mpa = c.requireMpa;
        kxcfg.session_headers_http = c.headersHttp;
        kxcfg.session_headers_https = c.headersHttps;
        kxcfg.ipaddr_auth.http = c.ipHttp;
        kxcfg.ipaddr_auth.https = c.ipHttps;
        EXPECT_EQ(get_valid_sess_types(&h_), c.mask);
    }
}

// On the local cache these settings would count TLS ids (0x01) and the client address (0x10). With
// the distributed cache both are left out and cookies count instead, although TLS ids are switched
// on.
TEST_F(SessionKinds, DistributedCacheCountsCookiesOnly) {
    kvtest::ReplicaSetCache remote("default");
    authn_cache_use(&remote, true);
    kxcfg.session_ssl_id_sessions = 1;
    kxcfg.ipaddr_auth.https = 1;
    use(2, 2);
    EXPECT_EQ(get_valid_sess_types(&h_), 0x02u);
}

class SessionIdentification : public SessionFixture {
  protected:
    // The temporary cache is reached through a function and outlives the fixture, and the tests
    // initialise it with different settings, so it is shut down after each one. Tests that never
    // initialised it come through here too.
    void TearDown() override {
        authn_temp_session_cache().shutdown();
        SessionFixture::TearDown();
    }
    // The key getSessionId makes: its kind and identifier, or "none".
    std::string find(HTTPRequest& request, unsigned int kinds, int* kind = nullptr) {
        KXCacheKey* key = nullptr;
        unsigned long st = 1;
        // Finding no session is not an error: the status is 0 and the key stays null.
        getSessionId(&h_, &request, kinds, &key, &st);
        EXPECT_EQ(st, 0u);
        if (key == nullptr) return "none";
        int type = 0;
        const unsigned char* id = nullptr;
        int length = 0;
        key->getInternalId(&type, &id, &length);
        // Left untouched when there is no key, so callers preset their variable to tell the two
        // outcomes apart.
        if (kind != nullptr) *kind = type;
        // The identifier can be raw bytes, as for addresses and digests, so the string is built
        // from pointer and length.
        std::string text = std::to_string(type) + ":" + std::string(reinterpret_cast<const char*>(id), length);
        free_session_id(&key);
        return text;
    }
    // Takes what follows the last underscore: "1_4_1_abc" gives "abc". The parts before it are the
    // version, the key kind and the index of the named cache.
    static std::string idOf(const std::string& cookie) { return cookie.substr(cookie.rfind('_') + 1); }
    bool corruptedLogged() { return logged(QNFWA1122W); }
};

TEST_F(SessionIdentification, CookieOfTheListenerKindNamesTheSession) {
    const std::string cookie = addSession(4, 1);
    HTTPRequest request;
    // Handed to the request by put() and not deleted here.
    auto* sent = new Cookie();
    sent->name = "KV-H-session-id";
    sent->value = cookie.c_str();
    request.cookies.put(sent, byName);
    EXPECT_EQ(find(request, 0x02), "4:" + idOf(cookie));
}

TEST_F(SessionIdentification, BadSessionCookiesFallThroughToTheNextKind) {
    // Gives the search a next kind to fall to: the mask 0x12 used below means cookies, then the
    // client address.
    kxcfg.ipaddr_auth.http = 1;
    struct Case {
        const char* name;
        int web;
        std::string value;
        bool logged;
    };
    // A real session, so its cookie is well formed and names something that exists; on the HTTP
    // listener it is refused for its kind alone.
    const std::string https = addSession(2, 1);
    // Values that do not claim to be this instance's are passed over silently: another version, no
    // underscore, another instance's prefix. A value of the right version with a bad or unexpected
    // kind is logged as corrupted. In both cases the search goes on.
    const Case cases[] = {
        {"another version", 1, "2_4_1_" + std::string(48, 'a'), false},
        {"no underscore", 1, "garbage", false},
        {"non-numeric kind", 1, "1_x_1_" + std::string(48, 'a'), true},
        {"another instance's part", 1, "them:1_4_1_" + std::string(48, 'a') + "|", false},
        {"HTTPS cookie on the HTTP listener", 1, https, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, or a warning from an earlier row would satisfy the check.
        capture_->clear();
        use(1, c.web, "192.0.2.9");
        HTTPRequest request;
        auto* sent = new Cookie();
        sent->name = "KV-H-session-id";
        sent->value = c.value.c_str();
        request.cookies.put(sent, byName);
        int kind = 0;
        const std::string found = find(request, 0x12, &kind);
        EXPECT_EQ(kind, 8) << found;  // the client address answered instead
        EXPECT_EQ(corruptedLogged(), c.logged);
        // A session cookie's value is enough to take over the session, so the warning must not
        // carry it.
        EXPECT_EQ(allLogged().find(c.value), std::string::npos)
            << "a cookie value reached the log";
    }
}

TEST_F(SessionIdentification, CookieNamingANamedCacheThatDoesNotExistFindsNoSession) {
    // The named caches are "unauth" at 0 and "auth" at 1, so 2 is the first index past the end, -1
    // lies before the start, and 99999999999 does not fit a 32-bit integer.
    for (const char* index : {"2", "7", "-1", "99999999999"}) {
        SCOPED_TRACE(index);
        HTTPRequest request;
        auto* sent = new Cookie();
        sent->name = "KV-H-session-id";
        sent->value = (std::string("1_4_") + index + "_" + std::string(48, 'a')).c_str();
        request.cookies.put(sent, byName);
        KXCacheKey* key = nullptr;
        unsigned long st = 1;
        getSessionId(&h_, &request, 0x02, &key, &st);
        EXPECT_EQ(st, 0u);
        // Two outcomes are accepted: no key at all, or a key whose look-up misses with status 0.
        // What must not happen is that the index finds an entry.
        if (key == nullptr) continue;  // refused as a corrupted cookie
        EXPECT_EQ(cache_entry_lookup(key, KXCache::REFRESH_INACTIVITY, &st), nullptr);
        EXPECT_EQ(st, 0u);
        free_session_id(&key);
    }
}

TEST_F(SessionIdentification, TemporaryCookieStandsForTheRealSession) {
    // The second argument is false here, so a temporary cookie survives being used and one tempKey
    // can serve several rows; with true it works once.
    ASSERT_EQ(authn_temp_session_cache().initialize(60, false), 0);
    // Index 0 is the unauthenticated cache and index 1 the authenticated one. The override option
    // tells the two sessions apart by this.
    const std::string unauth = addSession(4, 0);
    const std::string real = addSession(4, 1);
    ZUTF8String_7_0_0 tempKey;
    // Stores the text of the real cookie under a new temporary key, which comes back in tempKey.
    ASSERT_EQ(authn_temp_session_cache().setCacheEntry(real.c_str(), &tempKey), 0u);
    // Builds a request with up to two cookies; a null value leaves that cookie out.
    auto request = [&](const char* session, const char* temp) {
        auto r = std::make_unique<HTTPRequest>();
        for (auto [name, value] : {std::pair{"KV-H-session-id", session}, std::pair{"KV-TEMP-session-id", temp}}) {
            if (value == nullptr) continue;
            auto* c = new Cookie();
            c->name = name;
            c->value = value;
            r->cookies.put(c, byName);
        }
        return r;
    };
    struct Case {
        const char* name;
        int overrides;
        const char* session;
        const char* temp;
        std::string expected;
        bool sendsRealCookie;
        bool logged;
    };
    // With the override on, a session cookie of index 0 yields to the temporary one (third row),
    // while one of index 1 stays (fourth row). With it off, the session cookie wins even when
    // unauthenticated.
    const Case cases[] = {
        {"temporary cookie alone", 0, nullptr, tempKey.getChars(), "4:" + idOf(real), true, false},
        {"session cookie wins without the option", 0, unauth.c_str(), tempKey.getChars(), "4:" + idOf(unauth),
         false, false},
        {"unauthenticated session gives way", 1, unauth.c_str(), tempKey.getChars(), "4:" + idOf(real), true,
         false},
        {"authenticated session stays", 1, real.c_str(), tempKey.getChars(), "4:" + idOf(real), false, false},
        {"unknown temporary cookie", 0, nullptr, "no-such-key", "none", false, true},
        {"no cookie at all", 0, nullptr, nullptr, "none", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_->clear();
        kxcfg.session_temp_session_overrides_unauth_session = c.overrides;
        // This is an output of the search: when the temporary cookie answers, the real session's
        // cookie text is put here for the client. It is cleared so that a text from an earlier row
        // is not taken for a new one.
        h_.session_key_text = nullptr;
        auto r = request(c.session, c.temp);
        EXPECT_EQ(find(*r, 0x02), c.expected);
        EXPECT_EQ(h_.session_key_text != nullptr, c.sendsRealCookie);
        if (c.sendsRealCookie) {
            EXPECT_EQ(std::string(h_.session_key_text), real);
        }
        EXPECT_EQ(corruptedLogged(), c.logged);
    }
}

TEST_F(SessionIdentification, ExpiredTemporaryCookieIsLoggedByNameAndSkipped) {
    // With true as the second argument a temporary key is used up by the first look-up. It is this
    // use, not the passing of time, that makes the second search below fail.
    ASSERT_EQ(authn_temp_session_cache().initialize(1, true), 0);
    ZUTF8String_7_0_0 tempKey;
    ASSERT_EQ(authn_temp_session_cache().setCacheEntry(addSession(4, 1).c_str(), &tempKey), 0u);
    HTTPRequest first;
    auto* c = new Cookie();
    c->name = "KV-TEMP-session-id";
    c->value = tempKey.getChars();
    first.cookies.put(c, byName);
    // This search succeeds and consumes the key, so it has to come before the log is cleared and
    // the request is tried again.
    EXPECT_NE(find(first, 0x02), "none");
    // One-time use: the same cookie again names nothing.
    capture_->clear();
    EXPECT_EQ(find(first, 0x02), "none");
    EXPECT_TRUE(corruptedLogged());
}

TEST_F(SessionIdentification, HeadersOfTheListenerProtocolInOrder) {
    // Static because the configuration points to the table. The numbers are the lengths of the two
    // strings: 3 for "x-a", 5 for "https", 4 for "http".
    static config_stanza_entry_t entries[] = {
        {const_cast<char*>("x-a"), const_cast<char*>("https"), 3, 5},
        {const_cast<char*>("x-b"), const_cast<char*>("http"), 3, 4},
    };
    kxcfg.session_http_headers_stanza.count = 2;
    kxcfg.session_http_headers_stanza.entries = entries;
    HTTPRequest request;
    request.headers.put("x-a", "one");
    request.headers.put("x-b", "two");
    int kind = 0;
    // Both headers are in the request, and the protocol decides which counts. The kind agrees with
    // 128 plus the header's place in the table: x-b at place 1 gives 129 on HTTP, x-a at place 0
    // gives 128 on HTTPS. Reordering the table would therefore change the kinds.
    use(1, 1);
    find(request, 0x08, &kind);
    EXPECT_EQ(kind, 129);
    use(2, 2);
    find(request, 0x08, &kind);
    EXPECT_EQ(kind, 128);
    HTTPRequest without;
    EXPECT_EQ(find(without, 0x08), "none");
}

TEST_F(SessionIdentification, ClientAddressKeysAreEqualForEqualAddressesOnly) {
    HTTPRequest request;
    use(1, 1, "192.0.2.1");
    const std::string a = find(request, 0x10);
    // The connection is set again for the same address, so the match must come from the address
    // itself.
    use(1, 1, "192.0.2.1");
    EXPECT_EQ(find(request, 0x10), a);
    use(1, 1, "192.0.2.2");
    EXPECT_NE(find(request, 0x10), a);
    // IPv4 as the IPv6-mapped form: 16 bytes.
    EXPECT_EQ(a.size(), std::string("8:").size() + 16);
}

TEST_F(SessionIdentification, DelegatedRequestsAreKeyedByADigestOfTheirCredential) {
    struct Case {
        const char* header;
        bool keyed;
    };
    // The first three schemes give a key of kind 16, while Bearer gives none. The prefix "16:"
    // takes 3 characters and the digest 32 bytes, so each text found is 35 long.
    const Case cases[] = {
        {"Basic YWxpY2U6c2VjcmV0", true},
        {"LDAPpwd AwBib2ICAHB3", true},
        {"Negotiate dG9rZW4=", true},
        {"Bearer abc", false},
    };
    std::string previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        HTTPRequest request;
        request.headers.put(HDR_AUTHORIZATION, c.header);
        int kind = 0;
        const std::string found = find(request, 0x21, &kind);
        if (!c.keyed) {
            EXPECT_EQ(found, "none");
            continue;
        }
        EXPECT_EQ(kind, 16);
        EXPECT_EQ(found.size(), std::string("16:").size() + 32);
        // The part after the first space, which is the credential without its scheme. Keys stay in
        // the cache, so the credential must not be readable in them.
        const std::string credential = std::string(c.header).substr(std::string(c.header).find(' ') + 1);
        EXPECT_EQ(found.find(credential), std::string::npos) << "the credential is in the key";
        // Each key is compared with that of the row before; for the first row previous is empty.
        EXPECT_NE(found, previous);
        previous = found;
    }
}

// A missing TLS id is not handled like a bad cookie. The mask 0x11 also allows the client address,
// which is enabled and would answer, yet the search ends with no session.
TEST_F(SessionIdentification, TlsIdKindStopsTheSearchWhenTheConnectionHasNone) {
    kxcfg.ipaddr_auth.https = 1;
    use(2, 2);
    HTTPRequest request;
    EXPECT_EQ(find(request, 0x11), "none");
    static unsigned char id[] = {1, 2, 3, 4};
    h_.ssl_session_id = id;
    h_.ssl_session_id_length = 4;
    // The length is given explicitly: two characters for "1:" and the four raw bytes of the
    // identifier.
    EXPECT_EQ(find(request, 0x11), std::string("1:\x01\x02\x03\x04", 6));
    h_.ssl_session_id = nullptr;
    h_.ssl_session_id_length = 0;
}

// The fixture's local cache is in use here, and the call refuses it through its return value.
TEST_F(SessionIdentification, EaiSessionsNeedTheDistributedCache) {
    KXCacheKey* key = nullptr;
    KXCredsCacheEntry* entry = nullptr;
    EXPECT_EQ(getEAISess(&h_, "prefix_id", &key, &entry), QNFNS0901E);
}

}  // namespace
