// The login-data readers over real request objects: Authorization schemes
// and their decoding, the configured authentication header or cookie, the
// login-form rules and the delegation mark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "authn/login_data.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

// Takes ownership of a malloc'ed text and returns a copy. Null becomes "<null>", so the tables can
// tell "nothing returned" from an empty string.
std::string freed(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    std::free(text);
    return copy;
}

// The schemes are tried from left to right and unknown ones are passed over: in "Bearer xyz, Basic
// abc" the answer is Basic with "abc". In "Negotiate tok1, Basic abc" the first is already known,
// so the value is "tok1" with length 4 and Basic is never reached.
TEST(AuthorizationHeader, FirstKnownSchemeWinsAndItsValueEndsAtTheComma) {
    struct Case {
        const char* header;  // null: no header
        int result;
        int scheme;
        const char* value;
    };
    const Case cases[] = {
        {nullptr, 0, AUTHZ_SCHEME_NONE, ""},
        {"Basic YWxcN1T6w3LerkR7", 1, AUTHZ_SCHEME_BASIC, "YWxcN1T6w3LerkR7"},
        {"  bAsIc abc", 1, AUTHZ_SCHEME_BASIC, "abc"},
        {"Negotiate tok1, Basic abc", 1, AUTHZ_SCHEME_NEGOTIATE, "tok1"},
        {"Bearer xyz, Basic abc", 1, AUTHZ_SCHEME_BASIC, "abc"},
        {"LDAPpwd AwBib2ICAHB3", 1, AUTHZ_SCHEME_LDAPPWD, "AwBib2ICAHB3"},
        {"Bearer xyz", 0, AUTHZ_SCHEME_NONE, ""},
        {"Basic a", 1, AUTHZ_SCHEME_BASIC, "a"},  // longer than 6
        {"Basic ", 0, AUTHZ_SCHEME_NONE, ""},
        {"Negotiate ", 0, AUTHZ_SCHEME_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header != nullptr ? c.header : "<none>");
        HTTPRequest request;
        if (c.header != nullptr) request.headers.put(HDR_AUTHORIZATION, c.header);
        const char* value = nullptr;
        size_t length = 0;
        int scheme = -1;
        unsigned long status = 1;
        EXPECT_EQ(getAuthorizationHeader(&request, &value, &length, &scheme, &status), c.result);
        // Zero in every case: a missing header, an unknown scheme or a scheme without a value is
        // an ordinary "no", told by the result alone.
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(scheme, c.scheme);
        // The value must be read with its length, because it stops at a comma and not necessarily
        // at a terminating zero.
        EXPECT_EQ(value != nullptr ? std::string(value, length) : std::string(), c.value);
    }
}

// The scheme argument selects how the text is read. The same value gives alice and secret as
// Basic, but as Negotiate it gives result 0 with status 0, as there is no password to extract and
// nothing went wrong. For Basic an empty user is accepted while an empty password is refused.
TEST(AuthorizationHeader, DecodingGivesUserAndPasswordOrNoPasswordStatus) {
    struct Case {
        int scheme;
        const char* value;
        int result;
        unsigned long status;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {AUTHZ_SCHEME_BASIC, "YWxcN1T6w3LerkR7", 1, 0, "alice", "secret"},
        {AUTHZ_SCHEME_BASIC, "OnB3", 1, 0, "", "pw"},                  // ":pw"
        {AUTHZ_SCHEME_BASIC, "Ym9iOg==", 0, QNFWA1507E, "<null>", "<null>"},  // "bob:"
        {AUTHZ_SCHEME_BASIC, "YWJj", 0, QNFWA1507E, "<null>", "<null>"},      // no ":"
        {AUTHZ_SCHEME_BASIC, "YWI=", 0, QNFWA1507E, "<null>", "<null>"},      // 2 bytes
        {AUTHZ_SCHEME_BASIC, "", 0, QNFWA1507E, "<null>", "<null>"},
        {AUTHZ_SCHEME_LDAPPWD, "AwBib2ICAHB3", 1, 0, "bob", "pw"},
        {AUTHZ_SCHEME_LDAPPWD, "AABib2ICAHB3", 0, QNFWA1507E, "<null>", "<null>"},  // user length 0
        {AUTHZ_SCHEME_LDAPPWD, "AwBib2IAAHB3", 0, QNFWA1507E, "<null>", "<null>"},  // password length 0
        {AUTHZ_SCHEME_LDAPPWD, "AwBib2IDAHB3", 0, QNFWA1507E, "<null>", "<null>"},  // password past the end
        {AUTHZ_SCHEME_LDAPPWD, "CQBib2ICAHB3", 0, QNFWA1507E, "<null>", "<null>"},  // user past the end
        {AUTHZ_SCHEME_LDAPPWD, "AgBhYgEA", 0, QNFWA1507E, "<null>", "<null>"},      // no room for a password
        {AUTHZ_SCHEME_NEGOTIATE, "YWxcN1T6w3LerkR7", 0, 0, "<null>", "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char* user = nullptr;
        char* password = nullptr;
        unsigned long status = 1;
        EXPECT_EQ(decodeAuthorizationHeader(c.value, std::string(c.value).size(), c.scheme, &user, &password,
                                            &status),
                  c.result);
        EXPECT_EQ(status, c.status);
        // Both outputs belong to the caller on success. On failure both must be null, so no
        // half-decoded user name gets out.
        EXPECT_EQ(freed(user), c.user);
        EXPECT_EQ(freed(password), c.password);
    }
}

// A configured stanza whose texts live in the test.
class Stanza {
public:
    // The entries point into key_ and into the strings of values_, so values_ must not change
    // after this loop. Copying or moving a Stanza is out as well: short strings usually keep their
    // characters inside the object, and the entries would still point at the old one. The 4 is the
    // length of "name".
    explicit Stanza(std::vector<std::string> values) : values_(std::move(values)) {
        for (std::string& v : values_) entries_.push_back({key_.data(), v.data(), 4, static_cast<uint32_t>(v.size())});
    }
    // Lends the entries to the target without copying them, so the target has to be cleared before
    // this object goes away. next is set one past the last entry: two values give count 2 and next
    // equal to entries + 2.
    void install(kvlist_s_t& target) {
        target.count = static_cast<uint32_t>(entries_.size());
        target.entries = entries_.empty() ? nullptr : entries_.data();
        target.next = target.entries + entries_.size();
    }

private:
    std::string key_ = "name";
    std::vector<std::string> values_;
    std::vector<config_stanza_entry_t> entries_;
};

Cookie* cookie(const char* name, const char* value) {
    auto* made = new Cookie();
    made->name = name;
    made->value = value;
    return made;
}

// The configured order decides, not the order in the request: x-second is sent first, yet x-first
// wins. Headers come before cookies, so auth-cookie is used only when no configured header is
// present. An empty cookie does not end the search; the next configured one is tried.
TEST(HTTPAuthHeader, FirstConfiguredHeaderThenFirstNonEmptyCookie) {
    Stanza headers({"x-first", "x-second"});
    Stanza cookies({"empty-cookie", "auth-cookie"});
    struct Case {
        bool configured;
        std::vector<std::pair<const char*, const char*>> headers;
        std::vector<std::pair<const char*, const char*>> cookies;
        int result;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {false, {{"x-first", "a"}}, {}, 0, "", ""},
        {true, {{"x-second", "b"}, {"x-first", "a"}}, {{"auth-cookie", "c"}}, 1, "x-first", "a"},
        {true, {{"x-second", "b"}}, {{"auth-cookie", "c"}}, 1, "x-second", "b"},
        {true, {}, {{"empty-cookie", ""}, {"auth-cookie", "c"}}, 1, "auth-cookie", "c"},
        {true, {}, {{"empty-cookie", ""}}, 0, "", ""},
        {true, {{"x-other", "z"}}, {{"other", "y"}}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When this is skipped both stanzas stay empty, and even a header with a familiar name is
        // ignored.
        if (c.configured) {
            headers.install(kxcfg.auth_headers_stanza);
            cookies.install(kxcfg.auth_cookies_stanza);
        }
        HTTPRequest request;
        for (const auto& [name, value] : c.headers) request.headers.put(name, value);
        // Appending keeps the cookies in the order the case lists them.
        for (const auto& [name, value] : c.cookies) request.cookies.put(cookie(name, value), alwaysAppend);
        const char* name = nullptr;
        const char* value = nullptr;
        EXPECT_EQ(getHTTPAuthHeader(&request, &name, &value), c.result);
        EXPECT_EQ(std::string(name != nullptr ? name : ""), c.name);
        EXPECT_EQ(std::string(value != nullptr ? value : ""), c.value);
        // Cleared after each case, so that an unconfigured case is really unconfigured and kxcfg
        // does not keep pointers into the local stanzas after the test ends.
        kxcfg.auth_headers_stanza = {};
        kxcfg.auth_cookies_stanza = {};
    }
}

// On refusal the outputs still say how far the reader came. kind is 0 while no permitted type or
// complete form was found, but holds the type when only an empty field caused the refusal. user is
// null in every refused case, whereas password is returned whenever the form had that field.
TEST(LoginForm, FormRulesGiveKindUserAndPassword) {
    constexpr unsigned long kBoth = LOGIN_FORM_PASSWORD | LOGIN_FORM_TOKEN;
    struct Case {
        const char* label;
        const char* defaultType;  // [forms] default-login-form-type
        int allowEmpty;
        unsigned long allowed;
        std::vector<std::pair<const char*, const char*>> args;
        int result;
        unsigned long kind;
        const char* user;
        const char* password;
    };
    // Token card fields count only if the default type is "token" and tokens are allowed. A filled
    // tokenuser then commits the reader to that form: without a passcode the login fails although
    // a complete username and password are there too. Empty token fields give way to an ordinary
    // form, but sent alone they succeed with empty texts even though empty fields are not allowed.
    const Case cases[] = {
        {"password form", nullptr, 0, kBoth,
         {{"username", "ann"}, {"password", "pw"}, {"login-form-type", "pwd"}}, 1, LOGIN_FORM_PASSWORD, "ann", "pw"},
        {"type from the default", "pwd", 0, LOGIN_FORM_PASSWORD, {{"username", "ann"}, {"password", "pw"}}, 1,
         LOGIN_FORM_PASSWORD, "ann", "pw"},
        {"no type at all", nullptr, 0, kBoth, {{"username", "ann"}, {"password", "pw"}}, 0, 0, "<null>", "pw"},
        {"type not allowed", nullptr, 0, LOGIN_FORM_TOKEN,
         {{"username", "ann"}, {"password", "pw"}, {"login-form-type", "pwd"}}, 0, 0, "<null>", "pw"},
        {"token type by form", nullptr, 0, LOGIN_FORM_TOKEN,
         {{"username", "ann"}, {"password", "123"}, {"login-form-type", "token"}}, 1, LOGIN_FORM_TOKEN, "ann", "123"},
        {"no password field", nullptr, 0, kBoth, {{"username", "ann"}, {"login-form-type", "pwd"}}, 0, 0, "<null>",
         "<null>"},
        {"empty password refused", nullptr, 0, kBoth,
         {{"username", "ann"}, {"password", ""}, {"login-form-type", "pwd"}}, 0, LOGIN_FORM_PASSWORD, "<null>", ""},
        {"empty user refused, token", nullptr, 0, kBoth,
         {{"username", ""}, {"password", "1"}, {"login-form-type", "token"}}, 0, LOGIN_FORM_TOKEN, "<null>", "1"},
        {"empty fields allowed", nullptr, 1, kBoth,
         {{"username", ""}, {"password", ""}, {"login-form-type", "pwd"}}, 1, LOGIN_FORM_PASSWORD, "", ""},
        {"token card fields", "token", 0, kBoth, {{"tokenuser", "tom"}, {"passcode", "987"}}, 1, LOGIN_FORM_TOKEN,
         "tom", "987"},
        {"tokenuser without passcode", "token", 0, kBoth,
         {{"tokenuser", "tom"}, {"username", "ann"}, {"password", "pw"}, {"login-form-type", "pwd"}}, 0, 0, "<null>",
         "pw"},
        {"token fields ignored without token default", "pwd", 0, kBoth,
         {{"tokenuser", "tom"}, {"username", "ann"}, {"password", "pw"}}, 1, LOGIN_FORM_PASSWORD, "ann", "pw"},
        {"token fields ignored when tokens not allowed", "token", 0, LOGIN_FORM_PASSWORD,
         {{"tokenuser", "tom"}, {"username", "ann"}, {"password", "pw"}, {"login-form-type", "pwd"}}, 1,
         LOGIN_FORM_PASSWORD, "ann", "pw"},
        {"empty token fields with username: ordinary form", "token", 0, kBoth,
         {{"tokenuser", ""}, {"passcode", ""}, {"username", "ann"}, {"password", "pw"}, {"login-form-type", "pwd"}},
         1, LOGIN_FORM_PASSWORD, "ann", "pw"},
        {"empty token fields with password only", "token", 0, kBoth,
         {{"tokenuser", ""}, {"passcode", ""}, {"password", "pw"}}, 0, 0, "<null>", "pw"},
        {"empty token fields alone", "token", 0, kBoth, {{"tokenuser", ""}, {"passcode", ""}}, 1, LOGIN_FORM_TOKEN,
         "", ""},
        // Without token fields the ordinary form counts, its type the default.
        {"neither token field: ordinary form", "token", 0, kBoth, {{"username", "ann"}, {"password", "pw"}}, 1,
         LOGIN_FORM_TOKEN, "ann", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.forms_default_login_form_type = const_cast<char*>(c.defaultType);
        // Both settings are written for every case, so no case inherits the rules of the one
        // before.
        kxcfg.forms_allow_empty_form_fields = c.allowEmpty;
        HTTPRequest request;
        for (const auto& [name, value] : c.args) request.postArgs.put(name, value);
        // 99 is no form kind, so the cases expecting 0 prove that the reader writes the output
        // even when it refuses.
        unsigned long kind = 99;
        char* user = nullptr;
        const char* password = nullptr;
        EXPECT_EQ(getLoginFormData(&request, c.allowed, &kind, &user, &password), c.result);
        EXPECT_EQ(kind, c.kind);
        // Only the user text is the caller's to free. The password is a const pointer and is
        // merely read, while the request is still alive.
        EXPECT_EQ(freed(user), c.user);
        EXPECT_EQ(std::string(password != nullptr ? password : "<null>"), c.password);
    }
    // No settings guard is used here, so the test itself puts back neutral values for whatever
    // runs next.
    kxcfg.forms_default_login_form_type = nullptr;
    kxcfg.forms_allow_empty_form_fields = 0;
}

TEST(Delegation, HeaderSetsAndItsAbsenceClearsTheMark) {
    // One h_s_t serves both requests on purpose: the mark set by the first must be taken off by
    // the second. With a fresh object the last check would pass even if the function never cleared
    // anything.
    h_s_t h;
    HTTPRequest delegated;
    delegated.headers.put("yt-ssl-jct", "front-end");
    EXPECT_STREQ(getDelegationHeaders(&h, &delegated), "front-end");
    EXPECT_NE(h.flags & H_FLAG_DELEGATED, 0u);
    HTTPRequest plain;
    EXPECT_EQ(getDelegationHeaders(&h, &plain), nullptr);
    EXPECT_EQ(h.flags & H_FLAG_DELEGATED, 0u);
}

}  // namespace
