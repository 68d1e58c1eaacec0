// The risk-based plug-in's parts on their own: the XACML request document,
// the answer reader, the configuration maps, the number reader, the member
// URLs of the ping, and the start-up failures.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NROXConfig.h"
#include "NROXException.h"
#include "NROXPingCall.h"
#include "NROXRequest.h"
#include "NROXResponse.h"
#include "RBAMsg.h"
#include "rba_globals.h"
#include "rba_msgs.h"
#include "rba_util.h"
#include "risk_test_support.h"
#include "wwa_msgs.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The quotes are part of the value because attribute() writes the type straight after DataType=.
const std::string kString = "\"http://www.w3.org/2001/XMLSchema#string\"";

// A configuration of the look-up maps only.
class ConfigMaps {
public:
    // Writes the text to maps.conf in a directory of its own, so several of these can exist side
    // by side, as ConfigurationMaps needs.
    explicit ConfigMaps(const std::string& text) {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char dir[] = "/tmp/kv_risk_cfg.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        path_ = dir_ + "/maps.conf";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a NROXConfig opens path().
        std::ofstream(path_) << text;
    }
    ~ConfigMaps() { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Points into path_, so it is valid only as long as this object lives.
    const char* path() const { return path_.c_str(); }

private:
    std::string dir_, path_;
};

// Gives each test a fresh configuration and publishes it through the global nroxConfig. Tests ask
// config_ directly or build a request with document().
class RiskParts : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        // The catalogue stays after the test; later tests find the pointer set and use the same
        // one.
        if (nroxCatalog == nullptr) nroxCatalog = new RBAMsg(NROX_EAS_VER);
        // The rows are chosen to compete: urn:l2 and urn:also2 share level 2, the first three URL
        // keys overlap on names beginning with urn:a:b, and x*y has its star in the middle. Bogus
        // is a category the reader does not know.
        maps_ = std::make_unique<ConfigMaps>(
            "[azn-decision-info]\nA = header:User-Agent\n"
            "[obligations-levels-mapping]\nurn:l1 = 1\nurn:l2 = 2\nurn:also2 = 2\n"
            "[obligations-urls-mapping]\nurn:a:* = U1\nurn:a:b* = U2\nurn:a:b:c = U3\nx*y = U4\n"
            "[user-attribute-definitions]\nx-risk.datatype = x500name\nx-risk.category = Resource\n"
            "x-bogus.category = Bogus\nx-int.datatype = integer\nx-int.category = Subject\n");
        config_ = std::make_unique<NROXConfig>(maps_->path());
        // Only borrowed: config_ keeps the ownership, so the global must not outlive the fixture.
        nroxConfig = config_.get();
    }
    // Runs before the fixture's members are destroyed, so the global does not point at a deleted
    // configuration in the next test.
    void TearDown() override { nroxConfig = nullptr; }

    // The document for the records given.
    std::string document(const std::vector<Attribute>& context, const std::vector<Attribute>& credential,
                         AuditMap* audit = nullptr, bool realIp = true, bool oldIds = false,
                         const std::string& server = "srv", const char* resource = "/app/page.html") {
        // Builds a new data object and request for each call, so nothing from an earlier document
        // can show up in a later one.
        NROXData data;
        data.httpInfo() = context;
        data.credentials() = credential;
        NROXRequest request("ctx", "7.0.0", server, resource, "read", "/pol/x");
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        // After a failure the caller still gets whatever text there is.
        EXPECT_EQ(request.formatRequest(data, audit, realIp, oldIds), 0);
        return request.text();
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::unique_ptr<ConfigMaps> maps_;
    std::unique_ptr<NROXConfig> config_;
};

// Builds the expected element for one attribute: all values go into the same element in the order
// given, so a substring match also pins their order and that no further value stands among them.
// The values are pasted as they are, so a caller has to pass them already escaped, as in a&lt;b.
std::string attribute(const std::string& id, const std::string& type, const std::vector<std::string>& values) {
    std::string out = "<ns1:Attribute AttributeId=\"" + id + "\" DataType=" + type + ">";
    for (const std::string& v : values) out += "<ns1:AttributeValue>" + v + "</ns1:AttributeValue>";
    return out + "</ns1:Attribute>";
}

// Reads an expected document from the source tree, or from below the working directory when
// KV_TEST_SOURCE_DIR is not set. A file that cannot be read gives an empty string, which then
// shows up as a mismatch in the comparing test.
std::string golden(const std::string& name) {
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    std::string text = risktest::readFile(std::string(source != nullptr ? source : ".") + "/web-runtime/rba/tests/data/" + name);
    std::string out;
    // Line breaks are dropped so that the stored file can be wrapped for reading while the
    // document is compared as one line. Indentation would not be dropped and would break the
    // match.
    for (char c : text)
        if (c != '\n') out += c;
    return out;
}

// Compares a whole document, which pins the order of sections and attributes that the substring
// checks of the next test leave open.
TEST_F(RiskParts, DocumentOfAFixedCredentialObjectAndContext) {
    AuditMap audit;
    const std::string text = document(
        {{"header:User-Agent", "Mozilla", ""}, {"x-risk", "cn=a,o=x", ""}, {"method", "GET", ""}},
        {{"AZN_CRED_PRINCIPAL_NAME", "alice", ""},
         {"AUTHENTICATION_LEVEL", "2", ""},
         {"AZN_CRED_REGISTRY_ID", "cn=alice,secAuthority=Default", ""},
         {"AZN_CRED_GROUP_REGISTRY_IDS", "cn=a,secAuthority=Default", ""},
         {"AZN_CRED_GROUP_REGISTRY_IDS", "cn=b,o=x", ""},
         {"AZN_CRED_NETWORK_ADDRESS_STR", "192.0.2.7", ""},
         {"authenticationTypes", "password, token", ""}},
        &audit);
    EXPECT_EQ(text, golden("request_fixed.xml"));
    // The comparison is exact, so an extra key fails as well. The user agent comes from the
    // context and the other three from the credential; x-risk, method, the groups and the
    // authentication types must not reach the audit.
    EXPECT_EQ(audit, (AuditMap{{"auth-level", "2"}, {"ip-address", "192.0.2.7"}, {"user", "alice"}, {"user-agent", "Mozilla"}}));
}

// Each row gives the context and credential records, the two switches, and the pieces that must
// and must not occur in the document.
TEST_F(RiskParts, DocumentEdgeCases) {
    // Shared by two rows: expected where the credential's address is used, and forbidden where
    // client_ip takes its place.
    const std::string ipFromCredential = attribute("urn:corvane:security:subject:ipAddress", kString, {"192.0.2.9"});
    const std::vector<Attribute> address = {{"AZN_CRED_NETWORK_ADDRESS_STR", "192.0.2.9", ""}};
    struct Case {
        const char* label;
        std::vector<Attribute> context, credential;
        bool realIp, oldIds;
        std::vector<std::string> present, absent;
    };
    // Closing tags after an attribute pin its section and that it comes last there, as with
    // x-bogus, whose unknown category puts it in the environment. An attribute written twice in a
    // row under absent guards against a second copy. Level 2 brings in urn:l2 through the levels
    // map, while level 5 has no row there and must add no challenge. Of the three groups, cn=b,o=x
    // has no secAuthority part, so its X.500 value is empty but keeps its place in the list.
    const std::vector<Case> cases = {
        {"one agent header",
         {{"header:User-Agent", "Mozilla", ""}},
         address,
         true,
         false,
         {attribute("urn:corvane:security:environment:http:userAgent", kString, {"Mozilla"}), ipFromCredential,
          "<ns1:Action>" + attribute("urn:oasis:names:tc:xacml:1.0:action:action-id", kString, {"read"}) +
              "</ns1:Action>"},
         {"AttributeId=\"header:User-Agent\""}},
        {"old ids of the built-in keys",
         {{"header:User-Agent", "Mozilla", ""}, {"x-other", "1", ""}},
         {},
         true,
         true,
         {attribute("header:User-Agent", kString, {"Mozilla"}), attribute("x-other", kString, {"1"})},
         {attribute("x-other", kString, {"1"}) + attribute("x-other", kString, {"1"})}},
        {"client_ip replaces the credential's address",
         {{"client_ip", "10.0.0.1", ""}},
         address,
         true,
         false,
         {attribute("urn:corvane:security:subject:ipAddress", kString, {"10.0.0.1"})},
         {ipFromCredential}},
        {"method replaces the action word",
         {{"method", "GET", ""}},
         {},
         true,
         false,
         {"<ns1:Action>" + attribute("urn:oasis:names:tc:xacml:1.0:action:action-id", kString, {"GET"}) +
          "</ns1:Action>"},
         {">read<"}},
        {"configured type and category",
         {{"x-risk", "cn=a", ""}, {"x-bogus", "b", ""}, {"x-int", "3", ""}},
         {},
         true,
         false,
         {attribute("x-risk", "\"urn:oasis:names:tc:xacml:1.0:data-type:x500Name\"", {"cn=a"}) + "</ns1:Resource>",
          attribute("x-bogus", kString, {"b"}) + "</ns1:Environment>",
          attribute("x-int", "\"http://www.w3.org/2001/XMLSchema#integer\"", {"3"}) + "</ns1:Subject><ns1:Resource>"},
         {}},
        {"escaping", {{"x-e", "a<b&c'd\"e>", ""}}, {}, true, false, {">a&lt;b&amp;c&apos;d&quot;e&gt;<"}, {"a<b"}},
        {"an empty value is left out", {{"x-empty", "", ""}}, {}, true, false, {}, {"x-empty"}},
        {"empty context", {}, {}, true, false, {"<ns1:Environment>", "</ns1:Environment>"}, {}},
        {"level with its obligation",
         {},
         {{"AZN_CRED_PRINCIPAL_NAME", "alice", ""}, {"AUTHENTICATION_LEVEL", "2", ""}},
         true,
         false,
         {attribute("urn:corvane:security:subject:username", kString, {"alice"}),
          attribute("urn:corvane:security:subject:authenticationLevel", "\"http://www.w3.org/2001/XMLSchema#integer\"",
                    {"2"}),
          attribute("last-successful-secondary-challenge", kString, {"urn:l2"}) + "</ns1:Environment>"},
         {"AttributeId=\"AZN_CRED_PRINCIPAL_NAME\""}},
        {"old credential names",
         {},
         {{"AZN_CRED_PRINCIPAL_NAME", "alice", ""}, {"AUTHENTICATION_LEVEL", "5", ""}, {"x-own", "v", ""}},
         true,
         true,
         {attribute("AZN_CRED_PRINCIPAL_NAME", kString, {"alice"}), attribute("AUTHENTICATION_LEVEL", kString, {"5"})},
         {"last-successful-secondary-challenge", attribute("x-own", kString, {"v"}) + attribute("x-own", kString, {"v"})}},
        {"groups as X.500 names",
         {},
         {{"AZN_CRED_GROUP_REGISTRY_IDS", "cn=a,secAuthority=Default", ""},
          {"AZN_CRED_GROUP_REGISTRY_IDS", "cn=b,o=x", ""},
          {"AZN_CRED_GROUP_REGISTRY_IDS", "cn=c,secAuthority=Default", ""}},
         true,
         false,
         {attribute("AZN_CRED_GROUP_REGISTRY_IDS", kString,
                    {"cn=a,secAuthority=Default", "cn=b,o=x", "cn=c,secAuthority=Default"}),
          attribute("urn:oasis:names:tc:xacml:1.0:subject:group-id", kString,
                    {"cn=a,secAuthority=Default", "cn=b,o=x", "cn=c,secAuthority=Default"}),
          attribute("urn:oasis:names:tc:xacml:1.0:subject:group-id",
                    "\"urn:oasis:names:tc:xacml:1.0:data-type:x500Name\"",
                    {"cn=a,1.3.6.1.4.1.4228.1.3=Default", "", "cn=c,1.3.6.1.4.1.4228.1.3=Default"})},
         {}},
        {"a comma list of authentication types",
         {},
         {{"authenticationTypes", "password, token", ""}, {"authenticationMechanismTypes", "otp", ""}},
         true,
         false,
         {attribute("urn:corvane:security:subject:authenticationTypes", kString, {"password", "token"}),
          attribute("urn:corvane:security:subject:authenticationMechanismTypes", kString, {"otp"})},
         {}},
        {"the real client address",
         {{"client_ip", "192.0.2.7", ""}},
         address,
         true,
         false,
         {attribute("AZN_CRED_NETWORK_ADDRESS_STR", kString, {"192.0.2.7"})},
         {}},
        {"no registry identity, no subject id", {}, address, true, false, {}, {"subject:subject-id\" DataType=" + kString + "><ns1:AttributeValue>cn"}},
    };
    for (const Case& c : cases) {
        // No audit map is passed, so the rows also cover a null one. In the whole table realIp is
        // true; the next test passes false.
        const std::string text = document(c.context, c.credential, nullptr, c.realIp, c.oldIds);
        // EXPECT lets the remaining pieces and rows run after a mismatch, and the label tells
        // which row it was.
        for (const std::string& p : c.present) {
            EXPECT_THAT(text, HasSubstr(p)) << c.label;
        }
        for (const std::string& a : c.absent) {
            EXPECT_THAT(text, Not(HasSubstr(a))) << c.label;
        }
    }
    // The audit keeps the credential's own address.
    AuditMap audit;
    document({{"client_ip", "192.0.2.7", ""}}, address, &audit);
    EXPECT_EQ(audit["ip-address"], "192.0.2.9");
}

// Puts markup characters into the server name, the resource and three credential values, since
// each of them ends up inside the XML text.
TEST_F(RiskParts, NamesFromTheRequestCannotChangeTheDocument) {
    const std::string text = document({}, {{"AZN_CRED_REGISTRY_ID", "cn=x</ns1:AttributeValue>", ""},
                                           {"AZN_CRED_NETWORK_ADDRESS_STR", "1.2.3.4\"><x", ""},
                                           {"scope", "a<b", ""}},
                                      nullptr, false, false, "srv<1>", "/app/<script>\"x");
    EXPECT_THAT(text, HasSubstr("srv&lt;1&gt;"));
    EXPECT_THAT(text, HasSubstr("/app/&lt;script&gt;&quot;x"));
    EXPECT_THAT(text, HasSubstr("cn=x&lt;/ns1:AttributeValue&gt;"));
    EXPECT_THAT(text, HasSubstr("1.2.3.4&quot;&gt;&lt;x"));
    // The whole attribute is compared, so this also checks that scope is written under its urn
    // name.
    EXPECT_THAT(text, HasSubstr(attribute("urn:corvane:security:subject:oauthScope", kString, {"a&lt;b"})));
    // The checks above would pass if an escaped and a raw copy both occurred; this one fails on a
    // raw copy anywhere in the document.
    EXPECT_THAT(text, Not(HasSubstr("<script>")));
}

// The level has 25 digits, more than a 64-bit unsigned number can hold (at most 20).
// StringToUnsignedLong shows that the same digits raise ParseException, but formatRequest has to
// answer with status 1 and let no exception out.
TEST_F(RiskParts, ALevelTooLargeFailsTheDocument) {
    NROXData data;
    data.credentials() = {{"AUTHENTICATION_LEVEL", "1234567890123456789012345", ""}};
    // The request is built by hand because document() expects status 0.
    NROXRequest request("ctx", "7.0.0", "srv", "/app", "read", "");
    EXPECT_EQ(request.formatRequest(data, nullptr, true, false), 1);
}

// The answer is searched for marker text and not parsed as XML, so the rows use fragments that are
// not complete documents.
TEST(RiskAnswer, Markers) {
    const std::string tid = "urn:corvane:security:authentication:obligation.transactionId";
    struct Case {
        const char* label;
        std::string text;
        const char* decision;
        bool permitted;
        const char* obligation;
        const char* transaction;
    };
    // An obligation's text runs up to the first quote directly followed by a closing bracket, so a
    // further attribute becomes part of the value. With a slash in between there is no such end:
    // the obligation is null and even a Permit does not count as permitted. When both markers
    // occur, Permit is found first although Deny stands before it. A transaction id is reported
    // with Permit but not with Indeterminate.
    const std::vector<Case> cases = {
        {"permit", "<Result><Decision>Permit</Decision></Result>", "Permit", true, nullptr, nullptr},
        {"deny with obligation", "<Decision>Deny</Decision><Obligation ObligationId=\"urn:o\"><Attr/></Obligation>",
         "Deny", false, "urn:o", nullptr},
        {"further attribute", "<D>Permit</D><Obligation ObligationId=\"urn:o\" FulfillOn=\"Permit\"><A/>", "Permit",
         true, "urn:o\" FulfillOn=\"Permit", nullptr},
        {"unclosed obligation", "<D>Permit</D><Obligation ObligationId=\"urn:o\"/>", "Permit", false, nullptr, nullptr},
        {"transaction id", "<D>Permit</D><A AttributeId=\"" + tid + "\">T1</A>", "Permit", true, nullptr, "T1"},
        {"indeterminate keeps its transaction id unread",
         "<D>Indeterminate</D><A AttributeId=\"" + tid + "\">T1</A>", "Indeterminate", false, nullptr, nullptr},
        {"both markers: the order of the tests", "<D>Deny</D><D>Permit</D>", "Permit", true, nullptr, nullptr},
        {"not applicable", "<D>NotApplicable</D>", "NotApplicable", false, nullptr, nullptr},
        {"nothing", "", nullptr, false, nullptr, nullptr},
    };
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    // This test does not use the fixture, so it has to make the catalogue itself when it runs
    // first or alone.
    if (nroxCatalog == nullptr) nroxCatalog = new RBAMsg(NROX_EAS_VER);
    for (const Case& c : cases) {
        // A new object per row, so that a decision or id of the row before cannot be mistaken for
        // this one's.
        NROXResponse r;
        r.parseText(c.text);
        // EXPECT_STREQ takes null on either side and tells it apart from an empty string, so
        // nullptr in the table means that nothing was found.
        EXPECT_STREQ(r.decision(), c.decision) << c.label;
        EXPECT_EQ(r.permitted(), c.permitted) << c.label;
        EXPECT_STREQ(r.obligation(), c.obligation) << c.label;
        EXPECT_STREQ(r.transactionID(), c.transaction) << c.label;
    }
    // Asks for at least one such warning among whatever else was logged.
    EXPECT_THAT(capture.codes(), ::testing::Contains(QNFBA0310W));
    // Fragments are joined in order.
    std::string a = "<D>Per", b = "mit</D>", cc = "";
    // Named strings back the pointers, because the pieces must be writable and stay alive during
    // parse. The marker is split into Per and mit, so it can only be found once the pieces are
    // joined, and the empty third piece must do no harm.
    char* pieces[] = {a.data(), b.data(), cc.data()};
    bexsec_axiscpp::AnyType any;
    any._array = pieces;
    any._size = 3;
    NROXResponse joined;
    joined.parse(&any);
    EXPECT_STREQ(joined.decision(), "Permit");
    bexsec_axiscpp::AnyType* none = nullptr;
    // Cleaning up a pointer that is already null must be accepted and leave it null.
    nrox_eas_cleanup(&none);
    EXPECT_EQ(none, nullptr);
}

// Covers look-ups in both directions, the choice between overlapping keys, and what a missing
// entry does: the URL look-up returns 1, while the level, obligation and header look-ups throw.
TEST_F(RiskParts, ConfigurationMaps) {
    std::string url;
    // An exact key beats a prefix and the longer prefix beats the shorter: urn:a:b:d fits urn:a:*
    // and urn:a:b*, and gets U2. Matching is case-sensitive, so URN:A:X finds nothing. The key x*y
    // is found under its own text.
    const std::pair<const char*, const char*> urls[] = {
        {"urn:a:b:c", "U3"}, {"urn:a:b:d", "U2"}, {"urn:a:x", "U1"}, {"urn:b", nullptr}, {"x*y", "U4"}, {"URN:A:X", nullptr}};
    for (const auto& [obligation, expected] : urls) {
        // Emptied so that a URL left by the previous row cannot satisfy this one.
        url.clear();
        const int found = config_->getObligationURL(obligation, &url);
        EXPECT_EQ(found, expected != nullptr ? 0 : 1) << obligation;
        if (expected != nullptr) {
            EXPECT_EQ(url, expected) << obligation;
        }
    }
    EXPECT_EQ(config_->getAuthenticationLevel("urn:l2"), 2u);
    EXPECT_EQ(config_->getObligation(2), "urn:l2") << "the first obligation of a level wins";
    // Two obligations may name the same level; only the way back from level to obligation has to
    // choose one.
    EXPECT_EQ(config_->getAuthenticationLevel("urn:also2"), 2u);
    EXPECT_THROW(config_->getAuthenticationLevel("urn:none"), AuthenticationLevelMissingException);
    // EXPECT_THROW would not give access to the message, which has to contain the level that was
    // asked for.
    try {
        config_->getObligation(5);
        // Reached only when nothing was thrown.
        ADD_FAILURE() << "no obligation for level 5";
    } catch (const ObligationMissingException& e) {
        EXPECT_THAT(e.what(), HasSubstr("5This is not a problem"));
    }
    EXPECT_EQ(config_->getHeaderName("A"), "header:User-Agent");
    EXPECT_THROW(config_->getHeaderName("B"), HeaderNameMissingException);
    // Besides the exception there must be a warning that names the missing key.
    EXPECT_THAT(capture_->textOf(QNFBA0308W), HasSubstr("B"));
    std::string key;
    // The reverse of getHeaderName: from the configured value back to its key.
    EXPECT_EQ(config_->getAppContextKey("header:User-Agent", &key), 0);
    EXPECT_EQ(key, "A");

    // The key "*" alone catches every obligation; a file without the
    // stanzas warns four times and answers nothing.
    ConfigMaps star("[obligations-urls-mapping]\n* = ALL\nurn:q* = Q\n");
    NROXConfig all(star.path());
    EXPECT_EQ(all.getObligationURL("anything", &url), 0);
    EXPECT_EQ(url, "ALL");
    // The star alone is the shortest possible prefix, so urn:q* still wins for urn:q1.
    EXPECT_EQ(all.getObligationURL("urn:q1", &url), 0);
    EXPECT_EQ(url, "Q");
    // Forgets the messages so far, so that the count below covers only the configuration built
    // next.
    capture_->clear();
    ConfigMaps empty("[other]\nx = 1\n");
    NROXConfig none(empty.path());
    int warnings = 0;
    // Adds 1 for each matching code; other messages may be present without spoiling the count.
    for (unsigned long code : capture_->codes()) warnings += code == QNFBA0307W;
    EXPECT_EQ(warnings, 4);
    // A missing map answers like a missing key, with status 1 and no exception.
    EXPECT_EQ(none.getObligationURL("urn:a:x", &url), 1);
    ConfigMaps bad("[obligations-levels-mapping]\nurn:x = 99999999999999999999999\n");
    // The level is beyond 64 bits, and the error comes out of the constructor, so no object with a
    // partly read map is left behind.
    EXPECT_THROW(NROXConfig{bad.path()}, ParseException);
}

// The base follows the prefix, as with strtoul and base 0: 0x10 is 16 and 010 is octal 8, so a
// leading zero in a configured number changes its value. Reading stops at the first character that
// is no digit, which turns 12ab into 12, and an empty string gives 0. Only a number out of range
// throws.
TEST(RiskNumbers, StringToUnsignedLong) {
    EXPECT_EQ(stringToUnsignedLong("0x10"), 16u);
    EXPECT_EQ(stringToUnsignedLong("010"), 8u);
    EXPECT_EQ(stringToUnsignedLong("12ab"), 12u);
    EXPECT_EQ(stringToUnsignedLong(""), 0u);
    EXPECT_THROW(stringToUnsignedLong("1234567890123456789012345"), ParseException);
}

// parseURL splits a URL into host, port and path and returns 0 or a message code.
TEST(RiskPing, MemberUrls) {
    struct Case {
        const char* url;
        bool tls;
        unsigned long status;
        const char* host;
        int port;
        const char* path;
    };
    // The default port follows the tls argument and not the scheme: the same https URL gives 80
    // without tls and 443 with it. Brackets around an IPv6 address are removed from the host. A
    // colon without a port, a missing path, missing slashes or an unclosed bracket is an error.
    const Case cases[] = {
        {"https://[2001:db8::5]:9443/nrox/authz/services/AuthzService", true, 0, "2001:db8::5", 9443,
         "/nrox/authz/services/AuthzService"},
        {"https://pdp.example/nrox", false, 0, "pdp.example", 80, "/nrox"},
        {"https://pdp.example/nrox", true, 0, "pdp.example", 443, "/nrox"},
        {"http://pdp.example:8080/a?b=c", false, 0, "pdp.example", 8080, "/a?b=c"},
        {"http://pdp.example:/nrox", false, QNFWA1087E, "", 0, ""},
        {"http://pdp.example", false, QNFWA1087E, "", 0, ""},
        {"http:pdp.example/x", false, QNFWA1087E, "", 0, ""},
        {"https://[2001:db8::5/x", true, QNFWA1087E, "", 0, ""},
    };
    for (const Case& c : cases) {
        std::string host, path;
        int port = 0;
        EXPECT_EQ(NROXPingCall::parseURL(c.url, c.tls, &host, &port, &path), c.status) << c.url;
        // In failing rows the host, port and path columns are only fillers, so they are not
        // compared.
        if (c.status != 0) continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
    std::string host, path;
    int port = 0;
    // An oversized port is reported by an exception and not by the returned status, so callers
    // have to expect both.
    EXPECT_THROW(NROXPingCall::parseURL("http://h:99999999999/x", false, &host, &port, &path), ParseException);
}

}  // namespace
