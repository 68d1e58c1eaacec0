// The built-in "kerberosv5" mechanism against a real MIT KDC: the exported
// acceptor credential of a service principal, acceptance of tokens made by
// this process's GSS-API client from kinit's tickets, the principal to user
// mapping with and without domains, replays, foreign services and expired
// tickets.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "authn_test_support.h"
#include "ias_msgs.h"
#include "kerberos.h"
#include "ticket_service.h"
#include "kvtest/gss_client.h"
#include "kvtest/krb5_realm.h"

namespace {

// Outcome of one accept(). The status starts at 1, so a call that never wrote it cannot pass for a
// success, which is 0. Principal and method stay empty when no credential came back, which the
// refusal tests rely on.
struct Accepted {
    unsigned long status = 1;
    std::string principal;
    std::string method;
    bool reply = false;
};

// Joins a Kerberos realm with the user store. A test makes a client token with token(), passes it
// to accept() and looks at the Accepted that results; accept() first exports the service's
// credential into exported_ if that has not happened yet. Settings go through environment
// variables of this process, because the GSS-API client and the acceptor both run in it.
class Kerberos : public kvtest::AuthnStore {
protected:
    // The skip comes before AuthnStore::SetUp(), and TearDown() asks the same question, so a store
    // that was never set up is not torn down either.
    void SetUp() override {
        if (realm_.toolsMissing()) GTEST_SKIP() << realm_.error();
        ASSERT_TRUE(realm_.ok()) << realm_.error() << realm_.log();
        AuthnStore::SetUp();
        keytab_ = realm_.dir() + "/http.keytab";
        ASSERT_TRUE(realm_.addPrincipal("HTTP/localhost", keytab_)) << realm_.log();
        // Another service with a key in the same key table: its tickets are
        // still not the configured service's.
        ASSERT_TRUE(realm_.addPrincipal("HTTP/other", keytab_)) << realm_.log();
        // The users get key tables of their own, apart from the service's, so that token() can run
        // kinit without a password prompt.
        for (const char* user : {"alice", "bob"})
            ASSERT_TRUE(realm_.addPrincipal(user, realm_.dir() + "/" + user + ".keytab")) << realm_.log();
        realm_.exportEnv();
        // MIT's library takes its default key table from this variable. Without it the acceptor
        // would look for the service's key in the system's file.
        setenv("KRB5_KTNAME", ("FILE:" + keytab_).c_str(), 1);
        // The two names differ on purpose: alice is stored by her short name and bob with his
        // realm. The same store then gives opposite answers with and without require_domain.
        addUser("alice", "alice-password-1");
        addUser("bob@KVTEST.LOCAL", "bob-password-1");
        start();
        ASSERT_EQ(kvtest::initTable({}, {{"level", "unauthenticated"}, {"level", "password"}, {"level", "kerberosv5"}}),
                  0u);
    }
    void TearDown() override {
        if (!realm_.toolsMissing()) {
            // The pointer is still null when a test never exported a credential, and free() does
            // nothing with null.
            std::free(exported_.server_cred);
            AuthnStore::TearDown();
        }
    }

    // Mode 1 for a principal; the status.
    unsigned long serverCredential(const char* principal, ytauthn_kerberos_info_t& record) {
        // Clearing drops whatever the record held, so a caller that reuses it must release the
        // earlier server_cred first. It also makes sure that the buffer and length seen afterwards
        // come from this call.
        record = ytauthn_kerberos_info_t{};
        record.principal = principal;
        record.mode = YTAUTHN_KRB_SERVER_CRED;
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        azn_creds_h_t creds = 0;
        unsigned long status = 1;
        ytauthn_authenticate3("kerberosv5", &info, &creds, nullptr, &status, nullptr);
        // Exporting logs nobody in, so the credential handle has to stay 0 on success and on
        // refusal alike.
        EXPECT_EQ(creds, 0u);
        return status;
    }
    // Exports on first use and keeps the result for the rest of the test; a null server_cred means
    // not done yet. It returns nothing because ASSERT_EQ works only in functions without a return
    // value.
    void exportOnce() {
        if (exported_.server_cred == nullptr) {
            ASSERT_EQ(serverCredential("HTTP@localhost", exported_), 0u);
        }
    }
    // A user's token for a service (as kinit left the tickets).
    std::string token(const char* user, const char* service = "HTTP@localhost", bool spnego = false) {
        // kinit runs on each call, so the tickets in use belong to the user named last and two
        // calls for one user give two different tokens.
        EXPECT_TRUE(realm_.kinit(user, realm_.dir() + "/" + user + ".keytab")) << realm_.log();
        std::string why;
        const std::string t = kvtest::gssInitialToken(service, spnego, &why);
        EXPECT_FALSE(t.empty()) << why;
        return t;
    }
    // Mode 0 on a private copy of the exported credential, as the proxy
    // calls it.
    Accepted accept(const std::string& token, bool requireDomain = false) {
        exportOnce();
        ytauthn_kerberos_info_t record{};
        // The record wants a non-const pointer, hence the cast. Tokens are binary and may hold
        // zero bytes, so token_length sets their end and not a terminator.
        record.token = const_cast<char*>(token.data());
        record.token_length = static_cast<uint32_t>(token.size());
        record.principal = "HTTP@localhost";
        record.mode = YTAUTHN_KRB_ACCEPT;
        record.require_domain = requireDomain ? 1 : 0;
        // A copy is needed because release_cred is run on this buffer below. Working on exported_
        // itself would spoil it for the next accept() of the same test.
        void* copy = std::malloc(exported_.server_cred_length);
        std::memcpy(copy, exported_.server_cred, exported_.server_cred_length);
        record.server_cred = copy;
        record.server_cred_length = exported_.server_cred_length;
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.domain = "Default";
        azn_creds_h_t creds = 0;
        void* output = nullptr;
        Accepted out;
        ytauthn_authenticate3("kerberosv5", &info, &creds, &output, &out.status, nullptr);
        // The reply is reported twice, through the output argument and in the record. It counts
        // only if both are the same pointer and the length is not zero.
        out.reply = output != nullptr && output == record.value && record.value_length > 0;
        if (creds != 0) {
            out.principal = kvtest::attribute(creds, azn_cred_principal_name);
            out.method = kvtest::attribute(creds, azn_cred_auth_method);
            azn_creds_delete(&creds);
        }
        // Expected after refusals as well, since refused tokens take this path too.
        EXPECT_NE(record.release_cred, nullptr);
        if (record.release_cred != nullptr) record.release_cred(copy, record.server_cred_length);
        // The buffer came from malloc() above, so it is freed here, after release_cred has had its
        // turn with the contents.
        std::free(copy);
        if (record.value != nullptr && record.release_value != nullptr)
            record.release_value(record.value, record.value_length);
        return out;
    }

    kvtest::Krb5Realm realm_;
    std::string keytab_;
    ytauthn_kerberos_info_t exported_{};
};

TEST_F(Kerberos, TheServiceCredentialIsExportedOnlyForAPrincipalWithAKey) {
    ytauthn_kerberos_info_t record{};
    EXPECT_EQ(serverCredential("HTTP@localhost", record), 0u);
    EXPECT_NE(record.server_cred, nullptr);
    EXPECT_GT(record.server_cred_length, 0u);
    ASSERT_NE(record.release_cred, nullptr);
    // Released before the loop reuses the record, because serverCredential() clears it and the
    // pointer would be lost.
    record.release_cred(record.server_cred, record.server_cred_length);
    // The first row has the right service and a key, but is written as a Kerberos principal with
    // "/". The second is well formed and fails later, for want of a key in the key table, so it
    // has another status.
    const struct {
        const char* principal;
        unsigned long status;
    } refused[] = {{"HTTP/localhost", QNFIA0110E},  // not "service@host"
                   {"HTTP@nokey.kvtest", QNFIA0203E},
                   {nullptr, QNFIA0110E}};
    for (const auto& r : refused) {
        // A null char pointer must not be streamed, so the message names that row "null".
        EXPECT_EQ(serverCredential(r.principal, record), r.status) << (r.principal ? r.principal : "null");
        // A refusal leaves nothing behind that the caller would have to release.
        EXPECT_EQ(record.server_cred, nullptr);
        EXPECT_EQ(record.server_cred_length, 0u);
    }
    // Checked once after the loop: it shows that the message was logged, not which of the calls
    // logged it.
    EXPECT_NE(capture_->textOf(QNFIA0172E), "");
}

TEST_F(Kerberos, ATicketLogsItsUserIn) {
    const Accepted a = accept(token("alice"));
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.principal, "alice");
    EXPECT_EQ(a.method, "kerberosv5");
    EXPECT_TRUE(a.reply);  // the mutual-authentication answer
}

TEST_F(Kerberos, UserNamesWithAndWithoutTheDomain) {
    // Without domains bob's short name is no user of the store; with them
    // "bob@KVTEST.LOCAL" is, and "alice@KVTEST.LOCAL" is not.
    EXPECT_EQ(accept(token("bob")).status, QNFIA0210E);
    const Accepted bob = accept(token("bob"), true);
    EXPECT_EQ(bob.status, 0u);
    EXPECT_EQ(bob.principal, "bob@KVTEST.LOCAL");
    EXPECT_EQ(accept(token("alice"), true).status, QNFIA0210E);
}

// Tests the mapping function alone, without the fixture, so it runs even where the Kerberos tools
// are missing. An empty result means that the client maps to no user.
TEST(KerberosUser, OnlyTheAcceptingRealmsPrincipalsHaveShortNames) {
    // The realms must be equal, not merely begin alike: KVTEST.LOCALX starts with KVTEST.LOCAL,
    // and a prefix comparison would turn that stranger into "alice". An empty acceptor name gives
    // no realm to compare with, so there is no short name. An empty name or realm is refused even
    // when the domain is kept.
    const struct {
        const char* client;
        const char* acceptor;
        bool domain;
        const char* user;
    } cases[] = {
        {"alice@KVTEST.LOCAL", "HTTP/localhost@KVTEST.LOCAL", false, "alice"},
        {"alice@KVTEST.LOCAL", "HTTP/localhost@KVTEST.LOCAL", true, "alice@KVTEST.LOCAL"},
        {"alice@PARTNER.TEST", "HTTP/localhost@KVTEST.LOCAL", false, ""},  // a trusted foreign realm
        {"alice@PARTNER.TEST", "HTTP/localhost@KVTEST.LOCAL", true, "alice@PARTNER.TEST"},
        {"alice@KVTEST.LOCALX", "HTTP/localhost@KVTEST.LOCAL", false, ""},
        {"alice@KVTEST.LOCAL", "", false, ""},
        {"a\\@b@KVTEST.LOCAL", "HTTP/h@KVTEST.LOCAL", false, "a\\@b"},  // an escaped "@" is part of the name
        {"alice", "HTTP/h@KVTEST.LOCAL", false, ""},
        {"@KVTEST.LOCAL", "HTTP/h@KVTEST.LOCAL", true, ""},
        {"alice@", "HTTP/h@", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvauthn::kerberosUser(c.client, c.acceptor, c.domain), c.user) << c.client << " " << c.domain;
}

TEST_F(Kerberos, RefusedTokens) {
    const std::string good = token("alice");
    std::string damaged = good;
    // XOR with a nonzero value always changes the byte, whatever it was, so the damaged token
    // surely differs from the good one.
    damaged[damaged.size() / 2] ^= 0x55;
    // The key of HTTP/other is in the key table, so the first row is not refused for a missing
    // key. The last row needs its explicit length of 5: as a plain C string it would lose the
    // closing zero byte.
    const struct {
        const char* what;
        std::string token;
        unsigned long status;
    } cases[] = {
        {"for another service", token("alice", "HTTP@other"), QNFIA0200E},
        {"damaged", damaged, QNFIA0200E},
        {"not a token", std::string("\x60\x03\x06\x01\x00", 5), QNFIA0215E},
    };
    for (const auto& c : cases) {
        const Accepted a = accept(c.token);
        EXPECT_NE(a.status, 0u) << c.what;
        EXPECT_EQ(a.principal, "") << c.what;
        // The exact code is compared for the QNFIA0215E row; for the others any nonzero status
        // will do.
        if (c.status == QNFIA0215E) {
            EXPECT_EQ(a.status, c.status) << c.what;
        }
    }
    // No token or no credential: nothing to accept.
    ytauthn_kerberos_info_t record{};
    record.mode = YTAUTHN_KRB_ACCEPT;
    ytauthn_authn_info_t info{};
    info.mech_info = &record;
    azn_creds_h_t creds = 0;
    // Starts at 0, the success value, so the expected codes below must really have been written by
    // the calls.
    unsigned long status = 0;
    ytauthn_authenticate3("kerberosv5", &info, &creds, nullptr, &status, nullptr);
    EXPECT_EQ(status, QNFIA0201E);
    // A value other than the two modes used above. The token is still missing, yet the status is
    // no longer QNFIA0201E, so the mode is judged before the token.
    record.mode = 7;
    ytauthn_authenticate3("kerberosv5", &info, &creds, nullptr, &status, nullptr);
    EXPECT_EQ(status, QNFIA0110E);
}

// The service a token's ticket names, read from the AP-REQ without the
// keys; anything else is no ticket.
TEST_F(Kerberos, TheTicketsServiceIsReadFromTheToken) {
    const std::string t = token("alice");
    std::string name, realm;
    ASSERT_TRUE(kvauthn::ticketService(t.data(), t.size(), name, realm));
    EXPECT_EQ(name, "HTTP/localhost");
    EXPECT_EQ(realm, "KVTEST.LOCAL");
    const std::string other = token("alice", "HTTP@other");
    ASSERT_TRUE(kvauthn::ticketService(other.data(), other.size(), name, realm));
    EXPECT_EQ(name, "HTTP/other");
    // After the framing's length: the OID (06 09 ...), then the TOK_ID.
    const size_t oid = t.find(std::string("\x06\x09\x2a", 3));
    // Without this check a failed search would go unnoticed: npos + 10 wraps around to 9, and the
    // rows below would change the wrong byte.
    ASSERT_NE(oid, std::string::npos);
    // Both length rows break the framing: its length must match the bytes given exactly, so one
    // extra zero byte at the end is refused as well as a missing half.
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"empty", ""},
        {"cut short", t.substr(0, t.size() / 2)},
        {"a byte more", t + std::string(1, '\0')},
        {"another mechanism", [&] {
             // The OID takes 11 bytes, two of header (06 09) and nine of content, at oid to oid +
             // 10. The TOK_ID therefore starts at oid + 11.
             std::string s = t;
             s[oid + 10] ^= 1;  // the last byte of the OID
             return s;
         }()},
        {"not an AP-REQ", [&] {
             std::string s = t;
             // An AP-REQ has the TOK_ID 01 00 and an AP-REP 02 00, so changing the first byte is
             // enough.
             s[oid + 11] = 0x02;  // TOK_ID of an AP-REP
             return s;
         }()},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(kvauthn::ticketService(r.bytes.data(), r.bytes.size(), name, realm)) << r.what;
        // On the first row name still holds "HTTP/other" from the call above, so this also proves
        // that a failure clears it.
        EXPECT_EQ(name, "") << r.what;
    }
}

// The replay cache is MIT's own, in a directory of the test's: the same
// token twice is refused the second time.
TEST_F(Kerberos, AReplayedTokenIsRefused) {
    // A type set in the environment could choose another kind of cache, or none, and the second
    // accept() would then succeed. Both variables are settled before the first accept(), which
    // also exports the credential.
    unsetenv("KRB5RCACHETYPE");
    const std::string rcache = realm_.dir() + "/rcache";
    ASSERT_EQ(mkdir(rcache.c_str(), 0700), 0);
    setenv("KRB5RCACHEDIR", rcache.c_str(), 1);
    const std::string t = token("alice");
    EXPECT_EQ(accept(t).status, 0u);
    // accept() copies the exported credential anew each time, so the memory of the first use is
    // not in the record but in the replay cache.
    EXPECT_EQ(accept(t).status, QNFIA0215E);
    // A new token of the same user passes, so the refusal is tied to the token and not to alice.
    EXPECT_EQ(accept(token("alice")).status, 0u);
}

// A ticket past its end (the acceptor allows one second of clock skew).
TEST_F(Kerberos, AnExpiredTicketIsRefused) {
    const std::string conf = realm_.dir() + "/krb5-skew.conf";
    std::ifstream in(realm_.krb5Conf());
    std::ofstream out(conf);
    for (std::string line; std::getline(in, line);) {
        out << line << "\n";
        // Inserted right after the section's heading, which must stand alone on its line to be
        // found. Without the setting MIT's default skew of five minutes would keep the expired
        // ticket acceptable.
        if (line == "[libdefaults]") out << "    clockskew = 1\n";
    }
    // Closed before anyone reads it, since text still in the stream's buffer would be missing from
    // the file.
    out.close();
    setenv("KRB5_CONFIG", conf.c_str(), 1);
    // token() cannot be used here: its kinit takes neither the two-second lifetime nor this
    // configuration as an argument.
    ASSERT_TRUE(realm_.run({kvtest::Krb5Realm::tool_path("kinit"), "-l", "2s", "-k", "-t", realm_.dir() + "/alice.keytab",
                            realm_.principal("alice")},
                           nullptr, {"KRB5_CONFIG=" + conf}))
        << realm_.log();
    std::string why;
    const std::string t = kvtest::gssInitialToken("HTTP@localhost", false, &why);
    ASSERT_FALSE(t.empty()) << why;
    // The token was made while the ticket was valid. Two seconds of life and one of skew make
    // three, so after four the ticket is past its end for the acceptor too.
    sleep(4);
    const Accepted a = accept(t);
    EXPECT_EQ(a.status, QNFIA0203E);
    EXPECT_EQ(a.principal, "");
}

}  // namespace
