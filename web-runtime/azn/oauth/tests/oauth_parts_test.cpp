// The OAuth plug-in's parts on their own: the request data reader and its
// decoder, the validation request, the answer reader and the response
// cache.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DVWOAuthData.h"
#include "DVWOAuthRST.h"
#include "DVWOAuthRSTR.h"
#include "DVWOAuthResponseCache.h"
#include "azn.h"
#include "kvtest/msg_capture.h"
#include "oauth_names.h"
#include "wwa_msgs.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An application context with the request attributes the proxy hands over.
class Context {
public:
    explicit Context(std::map<std::string, std::string> values) {
        azn_attrlist_create(&list_);
        std::map<std::string, std::string> all = {{"HTTP_REQUEST_METHOD", "GET"},
                                                  {"HTTP_REQUEST_SCHEME", "https"},
                                                  {"HTTP_REQUEST_URI", "/app/x"},
                                                  {"HTTP_HOST_HDR", "www.example"}};
        for (auto& [k, v] : values) all[k] = v;
        for (const auto& [k, v] : all)
            if (v != "-") azn_attrlist_add_entry(list_, k.c_str(), v.c_str());
    }
    // The list belongs to this object, so a Context has to stay alive while loadData reads the
    // handle from list().
    ~Context() { azn_attrlist_delete(&list_); }
    azn_attrlist_h_t list() const { return list_; }

private:
    azn_attrlist_h_t list_ = 0;
};

// Writes a list as one line, with each name followed by its values in brackets, so that names,
// values and their order can be compared as text. One empty value shows as "flag:[];", while a
// name without values would show as "flag:;".
std::string listText(const DVWOAuthAttrList& list) {
    std::string out;
    list.forEach([&](const std::string& name, const std::vector<std::string>& values) {
        out += name + ":";
        for (const std::string& v : values) out += "[" + v + "]";
        out += ";";
    });
    return out;
}

// The signature is percent-encoded, with %2F for the slash and %3D for the equals sign, so the
// first case can check that header values are decoded.
const char* kHeader =
    "OAuth realm=\"Photos\", oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_signature_method=\"HMAC-SHA1\", "
    "oauth_timestamp=\"137131200\", oauth_nonce=\"wIjqoS\", oauth_signature=\"74KNZJeDHnMBp0EMJ9ZHt%2FXKycU%3D\"";

// Feeds one request after another to a fresh DVWOAuthData and compares the status, the two flags,
// some of the values and the logged reason.
TEST(OAuthData, WhatTheRequestCarries) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    // Status and flags are separate results. A request without OAuth data gives status 0 with
    // validated false, and a form POST whose body is still to come gives status 0 with bodyNeeded
    // true. Only the listed values are compared; others may be set as well.
    struct Case {
        const char* label;
        std::map<std::string, std::string> context;
        const char* mode;
        unsigned long status;
        bool validated;
        bool bodyNeeded;
        std::map<DVWOAuthData::Value, std::string> values;
        const char* reason;  // "" for none
    };
    // Neighbouring cases differ in one point to show where a rule ends. PLAINTEXT may omit
    // timestamp and nonce, HMAC-SHA1 may not. The timestamp 0x1f is accepted and keeps its text,
    // while -5 and 12ab are refused. A chunked form POST does not even ask for its body. The mode
    // is matched without regard to case and by its beginning, so "OAUTH20BEARER-extra" works as
    // oauth20bearer.
    const std::vector<Case> cases = {
        {"OAuth header",
         {{"HTTP_AZN_HDR", kHeader}},
         "oauth10",
         0,
         true,
         false,
         {{DVWOAuthData::kRealm, "Photos"},
          {DVWOAuthData::kConsumerKey, "dpf43f3p2l4k3l03"},
          {DVWOAuthData::kSignature, "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
          {DVWOAuthData::kNonce, "wIjqoS"},
          {DVWOAuthData::kPath, "/app/x"},
          {DVWOAuthData::kHost, "www.example"}},
         ""},
        {"in two locations",
         {{"HTTP_AZN_HDR", kHeader}, {"HTTP_REQUEST_URI", "/app/x?oauth_nonce=again"}},
         "oauth10",
         kOAuthBadRequest,
         false,
         false,
         {},
         "OAuth data supplied in multiple locations!"},
        {"PLAINTEXT without timestamp and nonce",
         {{"HTTP_REQUEST_URI", "/x?oauth_consumer_key=k&oauth_signature_method=PLAINTEXT&oauth_signature=s"}},
         "oauth10",
         0,
         true,
         false,
         {{DVWOAuthData::kPath, "/x"}},
         ""},
        {"HMAC-SHA1 without them",
         {{"HTTP_REQUEST_URI", "/x?oauth_consumer_key=k&oauth_signature_method=HMAC-SHA1&oauth_signature=s"}},
         "oauth10",
         kOAuthBadRequest,
         false,
         false,
         {},
         "Required OAuth data is missing!"},
        {"an unknown signature method",
         {{"HTTP_REQUEST_URI", "/x?oauth_consumer_key=k&oauth_signature_method=md5&oauth_signature=s"}},
         "oauth10", kOAuthBadRequest, false, false, {}, "An invalid oauth signature method was supplied!"},
        {"a hexadecimal timestamp",
         {{"HTTP_REQUEST_URI",
           "/x?oauth_consumer_key=k&oauth_signature_method=HMAC-SHA1&oauth_signature=s&oauth_nonce=n&oauth_timestamp=0x1f"}},
         "oauth10", 0, true, false, {{DVWOAuthData::kTimestamp, "0x1f"}}, ""},
        {"a negative timestamp",
         {{"HTTP_REQUEST_URI",
           "/x?oauth_consumer_key=k&oauth_signature_method=HMAC-SHA1&oauth_signature=s&oauth_nonce=n&oauth_timestamp=-5"}},
         "oauth10", kOAuthBadRequest, false, false, {}, "oauth_timestamp is invalid"},
        {"a timestamp with letters",
         {{"HTTP_REQUEST_URI",
           "/x?oauth_consumer_key=k&oauth_signature_method=HMAC-SHA1&oauth_signature=s&oauth_nonce=n&oauth_timestamp=12ab"}},
         "oauth10", kOAuthBadRequest, false, false, {}, "oauth_timestamp is invalid"},
        {"version 2.0",
         {{"HTTP_REQUEST_URI", "/x?oauth_consumer_key=k&oauth_signature_method=PLAINTEXT&oauth_signature=s&oauth_version=2.0"}},
         "oauth10", kOAuthBadRequest, false, false, {}, "oauth_version is invalid"},
        {"a zero byte", {{"HTTP_REQUEST_URI", "/x?a=%00"}}, "oauth10", QNFWA0150E, false, false, {}, ""},
        {"a plus stays",
         {{"HTTP_REQUEST_URI", "/x?oauth_consumer_key=a+b&oauth_signature_method=PLAINTEXT&oauth_signature=s"}},
         "oauth10", 0, true, false, {{DVWOAuthData::kConsumerKey, "a+b"}}, ""},
        {"a chunked form POST is not read",
         {{"HTTP_REQUEST_METHOD", "POST"}, {"HTTP_CONTENT_TYPE_HDR", "application/x-www-form-urlencoded"},
          {"HTTP_TRANSFER_ENCODING_HDR", "Chunked"}},
         "oauth10", 0, false, false, {}, "Did not find an OAuth data!"},
        {"a form POST without its body",
         {{"HTTP_REQUEST_METHOD", "POST"}, {"HTTP_CONTENT_TYPE_HDR", "Application/X-WWW-Form-Urlencoded"}},
         "oauth10", 0, false, true, {}, ""},
        {"the form body",
         {{"HTTP_REQUEST_METHOD", "POST"}, {"HTTP_CONTENT_TYPE_HDR", "application/x-www-form-urlencoded"},
          {"DVKX_pb_*",
           "<DVKX_pb_*>oauth_consumer_key=k&amp;oauth_signature_method=PLAINTEXT&amp;oauth_signature=s%3D</DVKX_pb_*>"}},
         "oauth10", 0, true, false, {{DVWOAuthData::kSignature, "s="}}, ""},
        {"a body too short", {{"HTTP_CONTENT_TYPE_HDR", "application/x-www-form-urlencoded"}, {"DVKX_pb_*", "<DVKX_pb_*>"}},
         "oauth10", kOAuthAttributeTrouble, false, false, {}, ""},
        {"a bearer token with a blank", {{"HTTP_AZN_HDR", "Bearer abc def"}}, "oauth20bearer", kOAuthBadRequest, false,
         false, {}, "Encountered a bad character in the bearer token!"},
        {"an empty bearer token", {{"HTTP_AZN_HDR", "Bearer "}}, "oauth20bearer", kOAuthBadRequest, false, false, {},
         "The bearer token was empty!"},
        {"a bearer token", {{"HTTP_AZN_HDR", "bearer mF_9.B5f-4.1JqM"}}, "OAUTH20BEARER-extra", 0, true, false,
         {{DVWOAuthData::kAccessToken, "mF_9.B5f-4.1JqM"}}, ""},
        {"an access token in the query", {{"HTTP_REQUEST_URI", "/x?access_token=abc"}}, "oauth20bearer", 0, true, false,
         {{DVWOAuthData::kAccessToken, "abc"}}, ""},
        {"an unknown mode", {{"HTTP_AZN_HDR", "Bearer abc"}}, "saml", kOAuthBadRequest, false, false, {},
         "Invalid mode parameter"},
        {"nothing", {}, "oauth10", 0, false, false, {}, "Did not find an OAuth data!"},
        {"a missing request attribute", {{"HTTP_HOST_HDR", "-"}}, "oauth10", kOAuthAttributeTrouble, false, false, {}, ""},
    };
    for (const Case& c : cases) {
        // The messages are compared case by case, so those of the case before have to go first.
        capture.clear();
        Context context(c.context);
        // The arguments are the names of the federation and mode parameters, followed by the
        // default for each; the case's mode is thus used when the request names none.
        DVWOAuthData data("fedid", "mode", "default-fed", c.mode);
        EXPECT_EQ(data.loadData(context.list()), c.status) << c.label;
        EXPECT_EQ(data.validated(), c.validated) << c.label;
        EXPECT_EQ(data.bodyNeeded(), c.bodyNeeded) << c.label;
        for (const auto& [which, value] : c.values) {
            EXPECT_EQ(data.value(which), value) << c.label;
        }
        // An empty reason means that no message is compared, not that none was logged.
        if (*c.reason != '\0') {
            // The message carries the reason and the plug-in's name, because oauth_reason passes
            // both.
            EXPECT_THAT(capture.textOf(azn_svc_plugin_reason), HasSubstr(c.reason)) << c.label;
            EXPECT_THAT(capture.textOf(azn_svc_plugin_reason),
                        HasSubstr("Bexolin Davrel OAuth External Authorization Server v1.0"))
                << c.label;
        }
    }
    // The table above compares only the status for a missing attribute; here the message has to
    // name the attribute as well.
    Context missing(std::map<std::string, std::string>{{"HTTP_HOST_HDR", "-"}});
    DVWOAuthData data("", "", "f", "oauth10");
    capture.clear();
    data.loadData(missing.list());
    EXPECT_THAT(capture.textOf(QNFWA2059E), HasSubstr("HTTP_HOST_HDR"));
}

// Both settings come from the query here: fedid=fed1 replaces the default federation, and
// mode=oauth20bearer replaces the default oauth10.
TEST(OAuthData, ParametersOfTheQueryAndTheirOrder) {
    Context context(std::map<std::string, std::string>{{"HTTP_REQUEST_URI",
                      "/x?x=1&x=2&x=3&fedid=fed1&mode=oauth20bearer&flag&oauth_callback=cb&access_token=t"}});
    DVWOAuthData data("fedid", "mode", "default-fed", "oauth10");
    ASSERT_EQ(data.loadData(context.list()), 0u);
    EXPECT_EQ(data.fedId(), "fed1");
    EXPECT_EQ(data.mode(), "oauth20bearer");
    // The later values of a name come newest first; an "oauth_" parameter of
    // no known name keeps its full name.
    const std::string list = listText(data.queryList());
    // The first value keeps its place and each later one goes directly behind it: after x=2 the
    // list is 1, 2 and after x=3 it is 1, 3, 2.
    EXPECT_THAT(list, HasSubstr("x:[1][3][2];"));
    // A parameter without an equals sign is kept, with one empty value.
    EXPECT_THAT(list, HasSubstr("flag:[];"));
    EXPECT_THAT(list, HasSubstr("oauth_callback:[cb];"));
    EXPECT_THAT(list, Not(HasSubstr("auth_callback:[cb];oauth")));
}

// Compares the decoder's output for percent sequences and, with the xml flag, for the named XML
// entities.
TEST(OAuthData, Decoding) {
    struct Case {
        const char* text;
        bool xml;
        const char* out;  // null: refused
    };
    // A sequence cut off by the end of the text is dropped, so "end%" gives "end" and "%4" gives
    // nothing, but "%%" stays as it is. "%u" takes four hexadecimal digits and gives UTF-8: 00e9
    // becomes the two bytes c3 a9. Digits that are not hexadecimal and any encoded zero byte
    // refuse the whole text. Entities are replaced only with the flag on; "&x" is none of them and
    // stays.
    const Case cases[] = {
        {"a%20b%2fc", false, "a b/c"}, {"100%%", false, "100%%"},   {"end%", false, "end"},
        {"%4", false, ""},             {"x%u0041y", false, "xAy"},  {"%u00e9", false, "\xc3\xa9"},
        {"%u00", false, ""},           {"%00", false, nullptr},     {"%u0000", false, nullptr},
        {"%zz", false, nullptr},       {"%u12g4", false, nullptr},  {"a+b", false, "a+b"},
        {"&lt;&gt;&amp;&quot;&apos;&x", true, "<>&\"'&x"},          {"&lt;", false, "&lt;"},
    };
    for (const Case& c : cases) {
        // The result is allocated with malloc's family and belongs to the caller, who frees it.
        char* out = dvw_oauth_decode(c.text, c.xml);
        if (c.out == nullptr) {
            EXPECT_EQ(out, nullptr) << c.text;
        } else {
            // An assertion, because the comparison in the next line must not get a null pointer.
            ASSERT_NE(out, nullptr) << c.text;
            EXPECT_STREQ(out, c.out) << c.text;
        }
        // Also reached with null after a refusal, which free accepts.
        std::free(out);
    }
}

// Builds validation requests from loaded data and looks for pieces of their text: the addresses,
// the request type and one attribute of each type.
TEST(OAuthRequest, AttributesOfTheValidationRequest) {
    kvtest::MessageCapture::get();
    // k%3Cey and a%3Cb each hide a "<" behind percent-encoding. It has to be decoded first and
    // then escaped for XML, so the request must show k&lt;ey and a&lt;b.
    Context context(std::map<std::string, std::string>{{"HTTP_REQUEST_URI",
                      "/x?oauth_consumer_key=k%3Cey&oauth_signature_method=PLAINTEXT&oauth_signature=sig&q=a%3Cb"}});
    // Without parameter names the default federation is used, and its angle brackets show that
    // this value is escaped too.
    DVWOAuthData data("", "", "fed<1>", "oauth10");
    ASSERT_EQ(data.loadData(context.list()), 0u);
    DVWOAuthRST rst;
    ASSERT_EQ(rst.formatRequest(data), 0u);
    const std::string text = rst.text();
    // In oauth10 mode this address ends with the consumer key, so it differs from one consumer to
    // another.
    EXPECT_THAT(text, HasSubstr("<wsa:Address xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
                                "urn:corvane:XRVOX:oauth:consumer:k&lt;ey</wsa:Address>"));
    EXPECT_THAT(text, HasSubstr("<wsa:Address>fed&lt;1&gt;</wsa:Address>"));
    EXPECT_THAT(text, HasSubstr("http://schemas.xmlsoap.org/ws/2005/02/trust/Validate</wst:RequestType>"));
    // The type tells where a value came from: "request" for properties of the HTTP request,
    // "param" for the OAuth parameters and "query:param" for the other query parameters.
    EXPECT_THAT(text, HasSubstr("<qmvtser:Attribute name=\"method\" type=\"urn:corvane:names:XRVOX:oauth:request\">"
                                "<qmvtser:Value>GET</qmvtser:Value></qmvtser:Attribute>\n"));
    EXPECT_THAT(text, HasSubstr("<qmvtser:Attribute name=\"oauth_signature\" type=\"urn:corvane:names:XRVOX:oauth:"
                                "param\"><qmvtser:Value>sig</qmvtser:Value></qmvtser:Attribute>\n"));
    // Attributes of the query have line breaks around their values, unlike the two kinds above,
    // and the comparison includes them.
    EXPECT_THAT(text, HasSubstr("<qmvtser:Attribute name=\"q\" type=\"urn:corvane:names:XRVOX:oauth:query:param\">\n"
                                "<qmvtser:Value>a&lt;b</qmvtser:Value>\n</qmvtser:Attribute>\n"));
    // Traces never see the signature.
    EXPECT_THAT(DVWOAuthRST::createAttributes(data, true), Not(HasSubstr("sig<")));
    const std::vector<std::string> pieces = {"oauth10", "oauth20bearer"};
    // The second request uses bearer mode for the other form of the address.
    DVWOAuthData bearer("", "", "f", "oauth20bearer");
    Context token(std::map<std::string, std::string>{{"HTTP_AZN_HDR", "Bearer T0k"}});
    ASSERT_EQ(bearer.loadData(token.list()), 0u);
    DVWOAuthRST bearerRequest;
    ASSERT_EQ(bearerRequest.formatRequest(bearer), 0u);
    // The address ends right after "bearer", so the token T0k is not part of it as the consumer
    // key is in oauth10 mode.
    EXPECT_THAT(bearerRequest.text(), HasSubstr("urn:corvane:XRVOX:oauth20:token:bearer</wsa:Address>"));
}

// Wraps attributes into a token service answer. The status is only the last part of the code's
// address, so "invalid" changes that part and nothing else.
std::string answer(const std::string& attributes, const std::string& status = "valid") {
    return "<wst:RequestSecurityTokenResponse><wst:Status><wst:Code>http://docs.oasis-open.org/ws-sx/ws-trust/200512/"
           "status/" +
           status + "</wst:Code></wst:Status>" + attributes + "</wst:RequestSecurityTokenResponse>";
}
// Builds one attribute with a value element for each entry. The type is the part after
// "response:", and the values go in unescaped, so they have to be valid XML text already.
std::string attribute(const std::string& name, const std::string& type, const std::vector<std::string>& values) {
    std::string out = "<qmvtser:Attribute name=\"" + name + "\" type=\"urn:corvane:names:XRVOX:oauth:response:" + type +
                      "\">";
    for (const std::string& v : values) out += "<qmvtser:Value>" + v + "</qmvtser:Value>";
    return out + "</qmvtser:Attribute>";
}

// Parses one answer for each case with a new reader and compares everything the reader derives
// from it.
TEST(OAuthAnswer, StatusDecisionAttributesAndLifetime) {
    kvtest::MessageCapture::get();
    struct Case {
        const char* label;
        std::string text;
        bool lws;
        bool failed, authorized;
        int64_t expiry;
        std::string attributes;  // as listText shows them
    };
    // Only "TRUE" and "true" authorize; "yes" is kept as an attribute but does not. An invalid
    // status outweighs a TRUE decision and leaves no attributes. Several values are joined with a
    // comma into one. With lws on, blanks, control bytes and the percent sign are encoded, so "b
    // c" becomes "b%20c"; with it off, the blank stays. The expiry is in seconds since 1970: the
    // start of 2030 is 1893456000, and one day, three hours, four minutes and five seconds more
    // make 1893553445.
    const std::vector<Case> cases = {
        {"TRUE", answer(attribute("authorized", "decision", {"TRUE"})), true, false, true, 0, "authorized:[TRUE];"},
        {"true", answer(attribute("authorized", "decision", {"true"})), true, false, true, 0, "authorized:[true];"},
        {"yes", answer(attribute("authorized", "decision", {"yes"})), true, false, false, 0, "authorized:[yes];"},
        {"empty", answer(attribute("authorized", "decision", {""})), true, false, false, 0, "authorized:[];"},
        {"not valid", answer(attribute("authorized", "decision", {"TRUE"}), "invalid"), true, true, false, 0, ""},
        {"two values, lws on", answer(attribute("x-user", "attribute", {"a", "b c"})), true, false, false, 0,
         "x-user:[a,b%20c];"},
        {"two values, lws off", answer(attribute("x-user", "attribute", {"a", "b c"})), false, false, false, 0,
         "x-user:[a,b c];"},
        {"control bytes", answer(attribute("x", "attribute", {"a\r\nb%\x7f"})), true, false, false, 0,
         "x:[a%0D%0Ab%25%7F];"},
        {"expires", answer(attribute("expires", "attribute", {"2030-01-02T03:04:05Z"})), true, false, false,
         1893553445, "expires:[2030-01-02T03:04:05Z];"},
        {"other types are ignored", answer(attribute("x", "other", {"1"})), true, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        DVWOAuthRSTR rstr(c.lws);
        // The status is 0 even for the answer that is not valid: it tells whether the text could
        // be read, while failed() tells what the service said.
        EXPECT_EQ(rstr.parseText(c.text), 0u) << c.label;
        EXPECT_EQ(rstr.failed(), c.failed) << c.label;
        EXPECT_EQ(rstr.authorized(), c.authorized) << c.label;
        EXPECT_EQ(rstr.expiry(), c.expiry) << c.label;
        EXPECT_EQ(listText(rstr.attributes()), c.attributes) << c.label;
    }
    // Neither the value nor the attribute is closed before the answer ends, so this time the
    // reading itself fails.
    DVWOAuthRSTR broken(true);
    EXPECT_EQ(broken.parseText(answer("<qmvtser:Attribute name=\"x\" type=\"t\"><qmvtser:Value>1")),
              kOAuthAttributeTrouble);
}

// Makes an authorized answer that expires the given number of seconds from now; a negative number
// gives one that has already expired.
DVWRefPtr<DVWOAuthRSTR> answerExpiringIn(int seconds) {
    // The count of a new object is 0 and this pointer takes the first reference, so the caller
    // gets the only one.
    DVWRefPtr<DVWOAuthRSTR> a(new DVWOAuthRSTR(true));
    char when[32];
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm utc{};
    // The trailing Z stands for UTC, so the time has to be broken down with gmtime_r and not as
    // local time. The text has 20 characters and fits the buffer.
    gmtime_r(&t, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    a->parseText(answer(attribute("authorized", "decision", {"TRUE"}) + attribute("expires", "attribute", {when})));
    return a;
}

// Goes through the cache's rules in turn: size 0, the choice of the entry to evict, removal after
// expiry, replacement, and the references the cache holds.
TEST(OAuthCache, BoundsOrderAndLifetime) {
    kvtest::MessageCapture::get();
    {
        DVWOAuthResponseCache cache;
        // The size is set before initialize, here and for each cache below.
        cache.setMaxSize(0);
        ASSERT_EQ(cache.initialize(), 0u);
        cache.putRSTR("A", answerExpiringIn(60));
        EXPECT_FALSE(cache.getRSTR("A")) << "size 0 keeps nothing";
    }
    struct Case {
        const char* touch;  // looked up before C is stored
        std::vector<const char*> kept;
    };
    // With room for two, A is older than B when C arrives. Without a look-up A goes, and a look-up
    // of B changes nothing about that. A look-up of A makes B the least recently used, so B goes
    // and A stays.
    const Case cases[] = {{"", {"B", "C"}}, {"B", {"B", "C"}}, {"A", {"A", "C"}}};
    for (const Case& c : cases) {
        DVWOAuthResponseCache cache;
        cache.setMaxSize(2);
        ASSERT_EQ(cache.initialize(), 0u);
        cache.putRSTR("A", answerExpiringIn(60));
        cache.putRSTR("B", answerExpiringIn(60));
        if (*c.touch != '\0') {
            EXPECT_TRUE(cache.getRSTR(c.touch));
        }
        cache.putRSTR("C", answerExpiringIn(60));
        std::vector<const char*> kept;
        // These look-ups change the order of use but add nothing, so they evict nothing. The keys
        // are tried in a fixed order, which is the order of the expected lists.
        for (const char* key : {"A", "B", "C"})
            if (cache.getRSTR(key)) kept.push_back(key);
        EXPECT_EQ(kept.size(), c.kept.size()) << c.touch;
        // Bounded by both sizes, so that a wrong number of entries is reported above without
        // reading past the end here.
        for (size_t i = 0; i < kept.size() && i < c.kept.size(); ++i) {
            EXPECT_STREQ(kept[i], c.kept[i]) << c.touch;
        }
    }
    DVWOAuthResponseCache cache;
    cache.setMaxSize(10);
    // Shortens the monitor's wait from 30 seconds to 50 milliseconds, before the monitor is
    // started.
    cache.setMonitorIntervalForTests(50);
    ASSERT_EQ(cache.initialize(), 0u);
    // An expired answer is removed by the look-up, or by the monitor.
    cache.putRSTR("old", answerExpiringIn(-1));
    // The result is empty whether the monitor or the look-up comes first, so the timing of the two
    // does not matter.
    EXPECT_FALSE(cache.getRSTR("old"));
    EXPECT_EQ(cache.size(), 0u);
    // Nobody looks this token up, so only the monitor can remove it.
    cache.putRSTR("quiet", answerExpiringIn(-1));
    cache.putRSTR("fresh", answerExpiringIn(60));
    // Waits at most 1500 times 20 milliseconds, that is 30 seconds, and stops as soon as one entry
    // is left. size() does not name a token, so it does not stand in for a look-up.
    for (int i = 0; i < 1500 && cache.size() > 1; ++i) usleep(20 * 1000);
    EXPECT_EQ(cache.size(), 1u);
    // Storing a token again replaces its answer.
    DVWRefPtr<DVWOAuthRSTR> second = answerExpiringIn(120);
    cache.putRSTR("fresh", second);
    // Compares the objects, not their contents: the cache has to hand out the very answer that was
    // stored last. The reference it hands out ends with this statement.
    EXPECT_EQ(cache.getRSTR("fresh").get(), second.get());
    // One reference is held by the variable here and one by the cache; a higher count would mean
    // that a look-up or a store had left one behind.
    EXPECT_EQ(second->references(), 2) << "the cache holds one reference";
    cache.shutdown();
    // Emptying the cache drops its reference, and the answer lives on through the variable alone.
    EXPECT_EQ(second->references(), 1);
}

}  // namespace
