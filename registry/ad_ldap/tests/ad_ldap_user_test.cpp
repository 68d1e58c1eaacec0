// Users through the adapter against the simulated domain: the record filled
// from the suite's entry and the directory user, the deletion marker, a
// directory user without a suite entry, refused identifiers, look-up by
// UUID (a text that is not one never reaches a filter), and
// authentication right and wrong; the directory's data codes of a refused
// bind.
#include "ad_ldap_fixture.h"

#include "adldap/ad_ldap_user.h"
#include "kv/kv_trace.h"

namespace {

using adldap::AdUser;
using adtest::kTwoHosts;
using AdUsers = adtest::AdDirectory;

// The suite's entries live in this container, apart from the directory users under ou=people. A
// user is complete only when both places hold an entry, and the tests leave out one or the other
// on purpose.
const std::string kKv = "cn=users,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";

// Builds one LDIF record whose bexaRegistryUID holds the DN of the directory user it belongs to.
// The last newline makes the blank line that ends a record, so results can be joined with +. Each
// line in extra must bring its own newline, or that blank line is lost and the next record runs
// into this one.
std::string kvEntry(const std::string& id, const std::string& uid, const std::string& extra = "") {
    return "dn: cn=" + id + "," + kKv + "\nobjectClass: BEXA-User\nobjectClass: kvSimADUser\nobjectCategory: BEXA-User\n"
           "cn: " + id + "\nbexaUserID: " + id + "\nbexaRegistryUID: " + uid + "\n" + extra + "\n";
}
// The id serves as both cn and sn, which is why the tests expect a surname equal to the id, such
// as "erin". The password is what a bind as this user has to present.
std::string adUser(const std::string& id, const std::string& password) {
    return "dn: cn=" + id + ",ou=people,dc=corp,dc=test\nobjectClass: user\ncn: " + id + "\nsn: " + id +
           "\nobjectCategory: person\nuserPassword: " + password + "\n\n";
}

TEST_F(AdUsers, TheRecordComesFromBothEntries) {
    // Each user lacks something different: dave has no suite entry, gone and colon have no
    // directory user, and carol has both but is marked as not valid. alice is not added here; she
    // is already in the directory.
    ASSERT_TRUE(dc1_->add(adUser("dave", "dave-pw") + adUser("carol", "carol-pw") +
                          kvEntry("carol", "cn=carol,ou=people,dc=corp,dc=test", "bexaAuthnDataValid: false\n") +
                          kvEntry("gone", "cn=gone\\0ADEL:4f1e,cn=Deleted Objects,dc=corp,dc=test") +
                          kvEntry("colon", "cn=x:del,ou=people,dc=corp,dc=test")))
        << dc1_->error();
    ASSERT_EQ(start(kTwoHosts), 0u);
    AdUser alice;
    // The record is both input and output: the caller sets one key, and the look-up fills in the
    // rest.
    alice.user_id = "alice";
    ASSERT_EQ(adldap::rspi_get_user(handle_, alice), 0u);
    EXPECT_EQ(alice.registry_uid, "cn=alice,ou=people,dc=corp,dc=test");
    EXPECT_EQ(alice.authn_data_valid, 1);
    EXPECT_EQ(alice.account_valid, 1) << "true in any case";
    EXPECT_EQ(alice.failed_logins, 2);
    EXPECT_EQ(alice.last_login, 1u) << "2^32+1 keeps its low 32 bits";
    EXPECT_EQ(alice.given_name, "Alice");
    EXPECT_EQ(alice.surname, "A");
    EXPECT_EQ(alice.login_types, (std::vector<std::string>{"password", "cert"}));
    EXPECT_EQ(alice.uuid_string, "0f8fad5b-d9cb-469f-a165-70867728950e");

    // This look-up answers 30 for every reason below, so a caller cannot tell a deleted user from
    // an unknown or malformed one. Authentication does tell them apart: gone gives 10 there and
    // nobody gives 11.
    const struct {
        const char* id;
        unsigned long status;
    } cases[] = {
        {"gone", 30},        // the directory object was deleted
        {"colon", 30},       // not a deletion marker: the directory user is simply missing
        {"dave", 30},        // a directory user without a suite entry
        {"nobody", 30},
        {"al*ce", 30},       // characters a name cannot hold
        {"alice@corp.test", 30},  // "@" in single-domain mode
        {"a,b", 30},
    };
    for (const auto& c : cases) {
        AdUser u;
        u.user_id = c.id;
        EXPECT_EQ(adldap::rspi_get_user(handle_, u), c.status) << c.id;
    }
    // The marker is DEL directly before the colon, in either case. In "ab:del" the letters come
    // after it, so the answer is 0. "del:x" has the marker at the very start, and ":x" has nothing
    // before the colon to compare.
    EXPECT_EQ(adldap::ui_is_deleted_object("cn=gone\\0ADEL:4f1e"), 1);
    EXPECT_EQ(adldap::ui_is_deleted_object("ab:del"), 0);
    EXPECT_EQ(adldap::ui_is_deleted_object("del:x"), 1);
    EXPECT_EQ(adldap::ui_is_deleted_object(":x"), 0);

    AdUser byUuid;
    byUuid.uuid_string = "0f8fad5b-d9cb-469f-a165-70867728950e";
    ASSERT_EQ(adldap::rspi_get_user_by_uuid(handle_, byUuid), 0u);
    EXPECT_EQ(byUuid.user_id, "alice");
    // The second text begins with a complete UUID and goes on with filter syntax, so checking only
    // the beginning would let it through. The third is two digits short in its last group.
    for (const char* bad : {"*", "0f8fad5b-d9cb-469f-a165-70867728950e)(cn=*", "0f8fad5b-d9cb-469f-a165-7086772895"}) {
        AdUser u;
        u.uuid_string = bad;
        EXPECT_EQ(adldap::rspi_get_user_by_uuid(handle_, u), 6u) << bad;
    }
    AdUser unknown;
    unknown.uuid_string = "00000000-0000-0000-0000-000000000000";
    // A well-formed UUID that matches nobody gives 11, whereas a text that is not a UUID gives 6.
    EXPECT_EQ(adldap::rspi_get_user_by_uuid(handle_, unknown), 11u);

    // The empty password needs its own refusal: in LDAP, a simple bind with a name and no password
    // is an unauthenticated bind, which a server may accept, and that would look like a correct
    // login.
    const struct {
        const char* id;
        const char* password;
        unsigned long status;
    } logins[] = {
        {"alice", "alice-pw-1", 0},
        {"alice", "wrong", 23},
        {"alice", "", 23},         // no bind at all
        {"carol", "carol-pw", 21},  // right, but the suite's entry does not mark it valid
        {"nobody", "x", 11},
        {"gone", "x", 10},
    };
    for (const auto& l : logins) {
        AdUser u;
        u.user_id = l.id;
        EXPECT_EQ(adldap::rspi_authenticate_user(handle_, u, l.password), l.status) << l.id << "/" << l.password;
    }
}

TEST_F(AdUsers, AuthenticationFailsOverWhenTheCurrentControllerStops) {
    ASSERT_EQ(start(kTwoHosts), 0u);
    // Stopped only after start(), so the pool's connections already point at this controller when
    // the login comes.
    dc1_->stop();
    AdUser u;
    u.user_id = "alice";
    // Unlike the pool tests, nothing here releases with a reset or tries again. The one call has
    // to meet the dead server, switch over and still return the result of the login.
    EXPECT_EQ(adldap::rspi_authenticate_user(handle_, u, "alice-pw-1"), 0u);
    EXPECT_EQ(state().currentServer, "127.0.0.3");
}

// The second argument is the status the caller already has, and it comes back unchanged when the
// message decides nothing. The function works on text alone, so no directory is started.
TEST(AdDataCodes, TheThirdPieceOfTheServerMessageDecides) {
    // Split at the commas, the first message has " data 52e" as its third piece. Those two rows
    // pass 6 and expect 23, so the result can only come from the code, in either case of its
    // letter. Code 701 and the messages whose third piece is absent or empty return the 23 that
    // was passed in.
    const struct {
        const char* message;
        unsigned long converted, status;
    } cases[] = {
        {"80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data 52e, v3839", 6, 23},
        {"80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data 52E, v3839", 6, 23},
        {"80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data 775, v3839", 23, 48},
        {"80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data 773, v3839", 23, 49},
        {"80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data 532, v3839", 23, 49},
        {"80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data 701, v3839", 23, 23},
        {"only, two pieces", 23, 23},
        {"no commas at all", 23, 23},
        {"", 23, 23},
        {",,", 23, 23},
    };
    for (const auto& c : cases) EXPECT_EQ(adldap::ui_ad_data_code_status(c.message, c.converted), c.status) << c.message;
    // A missing message is treated like one without a code.
    EXPECT_EQ(adldap::ui_ad_data_code_status(nullptr, 23), 23u);
}

}  // namespace

namespace {

// ctx is the vector registered together with this writer. Each text is copied into a string of its
// own, so the lines can be read after the tracing call has returned.
void captureLine(const char*, const char*, int, int, const char* text, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(text);
}

// At the highest trace level no bind password and no user password (right,
// wrong, changed) reaches the trace.
TEST_F(AdUsers, NoPasswordIsTraced) {
    std::vector<std::string> lines;
    kv_trace_set_writer(captureLine, &lines);
    // Asserted because with tracing off no password could appear, and the search below would prove
    // nothing.
    ASSERT_EQ(kv_trace_set_level_by_name("kv.cas.certmap", 9), 0u);
    std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = kvadmin@corp.test\nbind-pwd = Wrong-Bind-Pw\n"
                         << kTwoHosts;
    // The refused bind comes first, so that the failure path is traced with a wrong bind password
    // before start() connects with the right one.
    EXPECT_EQ(rspi_initialize(&handle_, path_.c_str(), nullptr, nullptr), 23u);
    ASSERT_EQ(start(kTwoHosts), 0u);
    for (const char* pw : {"alice-pw-1", "Wrong-User-Pw"}) {
        AdUser u;
        u.user_id = "alice";
        // The status is ignored here and for the password change below: only what reaches the
        // trace counts.
        adldap::rspi_authenticate_user(handle_, u, pw);
    }
    AdUser u;
    u.user_id = "alice";
    adldap::rspi_change_authndata(handle_, u, nullptr, "Changed-Pw-9");
    kv_trace_set_level_by_name("kv.cas.certmap", 0);
    // The writer holds the address of the local vector, so it has to be removed before this
    // function returns.
    kv_trace_set_writer(nullptr, nullptr);
    // Guards against an empty pass: with no lines captured, the loop below would check nothing and
    // succeed.
    EXPECT_GT(lines.size(), 5u) << "the adapter traced its work";
    for (const std::string& line : lines)
        for (const char* secret : {adtest::kBindPassword, "Wrong-Bind-Pw", "alice-pw-1", "Wrong-User-Pw", "Changed-Pw-9"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace

namespace {

// Look-ups by certificate DN and by directory DN, with the properties the
// caller asks for filled from the directory user.
TEST_F(AdUsers, CertificateAndDirectoryDnLookUpsFillTheRecord) {
    // Parentheses and the asterisk have a meaning in LDAP filters. This name can be found only if
    // they are escaped, for example "*" as \2a.
    const std::string certDn = "CN=Erin (QA)*,O=Corp,C=US";
    ASSERT_TRUE(dc1_->add(adUser("erin", "erin-pw") + adUser("frank", "frank-pw") +
                          kvEntry("erin", "cn=erin,ou=people,dc=corp,dc=test",
                                  "bexaCertDN: " + certDn + "\nbexaType: 7\nbexaBlob: opaque\n") +
                          kvEntry("gone", "cn=gone\\0ADEL:4f1e,cn=Deleted Objects,dc=corp,dc=test",
                                  "bexaCertDN: CN=Gone\n")))
        << dc1_->error();
    ASSERT_EQ(start(kTwoHosts), 0u);

    AdUser erin;
    erin.cert_dn = certDn;
    // The optional list has three states: unset asks for no properties, named items ask for just
    // those, and an empty list asks for all of them.
    erin.properties = std::vector<adldap::AdProperty>(1);
    (*erin.properties)[0].name = "sn";
    ASSERT_EQ(adldap::rspi_get_user_by_certdn(handle_, erin), 0u);
    EXPECT_EQ(erin.user_id, "erin");
    EXPECT_EQ(erin.registry_uid, "cn=erin,ou=people,dc=corp,dc=test");
    EXPECT_EQ(erin.surname, "erin") << "the directory user was read too";
    EXPECT_EQ(erin.type, 7);
    EXPECT_EQ(erin.blob, "opaque");
    // The value is filled into the item the caller supplied; no further items are added.
    ASSERT_EQ(erin.properties->size(), 1u);
    EXPECT_EQ((*erin.properties)[0].values, std::vector<std::string>{"erin"});

    const struct {
        const char* certDn;
        unsigned long status;
    } byCert[] = {
        {"*", 11},                        // a filter character matches only itself
        {"CN=Erin (QA)*", 11},            // no prefix match either
        {"cn=erin (qa)*,o=corp,c=us", 0},  // the attribute compares without case
        {"CN=Gone", 10},                  // the directory object was deleted
        {"", 6},
    };
    for (const auto& c : byCert) {
        AdUser u;
        u.cert_dn = c.certDn;
        EXPECT_EQ(adldap::rspi_get_user_by_certdn(handle_, u), c.status) << c.certDn;
    }

    AdUser alice;
    // The case differs from the stored cn=alice,ou=people,dc=corp,dc=test, so the suite's entry
    // must be found without regard to case.
    alice.registry_uid = "CN=Alice,OU=People,DC=corp,DC=test";
    alice.properties.emplace();  // all of them
    ASSERT_EQ(adldap::rspi_get_user_by_rgyid(handle_, alice), 0u);
    EXPECT_EQ(alice.user_id, "alice");
    EXPECT_EQ(alice.failed_logins, 2);
    EXPECT_EQ(alice.last_login, 1u);
    std::vector<std::string> names;
    for (const adldap::AdProperty& p : *alice.properties) names.push_back(p.name);
    // Searched by name, since the order in which the properties arrive is not part of the check.
    EXPECT_NE(std::find(names.begin(), names.end(), "givenName"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "userPrincipalName"), names.end());

    AdUser frank;  // a directory user without a suite entry
    frank.registry_uid = "cn=frank,ou=people,dc=corp,dc=test";
    // Here the directory user alone is enough for 0, whereas the look-up by user id answers 30 for
    // dave, who also has no suite entry. Callers have to expect an empty user_id after success.
    ASSERT_EQ(adldap::rspi_get_user_by_rgyid(handle_, frank), 0u);
    EXPECT_EQ(frank.surname, "frank");
    EXPECT_EQ(frank.user_id, "");
    EXPECT_EQ(frank.failed_logins, -1) << "nothing from a suite entry";

    const struct {
        const char* uid;
        unsigned long status;
    } byUid[] = {
        {"cn=nobody,ou=people,dc=corp,dc=test", 10},
        {"cn=x,ou=people,dc=other,dc=test", 30},  // a domain that is not configured
        {"cn=x,ou=people", 6},                    // no domain in the DN
        {"cn=*,ou=people,dc=corp,dc=test", 10},   // escaped: no wildcard
        {"", 6},
    };
    for (const auto& c : byUid) {
        AdUser u;
        u.registry_uid = c.uid;
        EXPECT_EQ(adldap::rspi_get_user_by_rgyid(handle_, u), c.status) << c.uid;
    }

    AdUser byId;
    byId.user_id = "alice";
    byId.properties = std::vector<adldap::AdProperty>(2);
    (*byId.properties)[0].name = "sAMAccountName";
    (*byId.properties)[1].name = "givenName";
    ASSERT_EQ(adldap::rspi_get_user(handle_, byId), 0u);
    // Values stay at the positions asked for: item 0 was sAMAccountName and item 1 givenName.
    EXPECT_EQ((*byId.properties)[0].values, std::vector<std::string>{"alice"});
    EXPECT_EQ((*byId.properties)[1].values, std::vector<std::string>{"Alice"});
}

}  // namespace
