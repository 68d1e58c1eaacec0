// The forms sign-on configuration file: a good file, every refusal with the
// message the administrator is shown, and the value of each argument kind
// for a real credential of the authorization runtime.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../../../http/protocol/tests/http_msg_capture.h"
#include "../../../framework/tests/jctfw_creds.h"
#include "http/server/tarv_client_ident.h"
#include "junctions/sso/FssoConfig.h"
#include "junctions/sso/FssoTransaction.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

// Gives each test a directory of its own, removed with everything in it afterwards.
struct FssoConfigFile : ::testing::Test {
    void SetUp() override {
        http_test::MessageCapture::get();
        // mkdtemp() writes the final name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/jctfsso_cfg.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& text) {
        // The name is the same on each call, so a later write() in one test replaces the earlier
        // file. The temporary stream is closed at the end of its statement, which means the text
        // is complete on disk before the path is returned.
        const std::string path = dir + "/fsso.conf";
        std::ofstream(path) << text;
        return path;
    }

    std::string dir;
};

// The two page patterns overlap on purpose: "/shop/login.html" fits both, so the order of the
// login-page-stanza lines decides. The rules also mix upper and lower case in "VYN" and
// "UserName", and one literal contains a second colon.
const char* kGood = R"(# forms sign-on for the shop
[forms-sso-login-pages]
login-page-stanza = shop-login
login-page-stanza = any-login

[shop-login]
login-page = /Shop/Login*
login-form-response-pattern = *<form*
default-login-form-action = /shop/auth
login-form-action = *auth*
vyn-resource = shopres
add-charset-utf8-to-encoding = FALSE
argument-stanza = shop-args

[shop-args]
user = vyn:UserName
pass = VYN:password
mail = cred:email
lang = string:en:GB

[any-login]
login-page = /*login*
login-form-action = *
vyn-resource = other
argument-stanza = any-args

[any-args]
)";

TEST_F(FssoConfigFile, GoodFileInOrder) {
    FssoConfig config;
    std::string output;
    unsigned long st = 1;
    config.readConfigFile(write(kGood).c_str(), false, &output, &st);
    ASSERT_EQ(st, 0u) << output;
    EXPECT_EQ(output, "");
    ASSERT_EQ(config.pages().size(), 2u);
    // These are references into config, not copies; the pointer comparisons further down depend on
    // that.
    const FssoLoginPage& shop = *config.pages()[0];
    EXPECT_EQ(shop.pagePattern(), "/shop/login*");  // lower-cased: not case-sensitive
    EXPECT_EQ(shop.responsePattern(), "*<form*");
    EXPECT_EQ(shop.defaultAction(), "/shop/auth");
    EXPECT_EQ(shop.actionPattern(), "*auth*");
    EXPECT_EQ(shop.vynResource(), "shopres");
    EXPECT_FALSE(shop.addCharset());
    ASSERT_EQ(shop.arguments().size(), 4u);
    const auto& args = shop.arguments();
    EXPECT_EQ(args[0]->name(), "user");
    EXPECT_EQ(args[0]->kind(), FssoAuthnArg::KIND_VYN);
    EXPECT_EQ(args[0]->vynPart(), FssoAuthnArg::VYN_USERNAME);
    // The rule is written "VYN:password", so the kind before the colon is read without regard to
    // case.
    EXPECT_EQ(args[1]->vynPart(), FssoAuthnArg::VYN_PASSWORD);
    EXPECT_EQ(args[2]->kind(), FssoAuthnArg::KIND_CRED_ATTR);
    EXPECT_EQ(args[2]->credAttr(), "email");
    EXPECT_EQ(args[3]->kind(), FssoAuthnArg::KIND_STRING);
    // Only the first colon separates kind from value: "string:en:GB" gives "en:GB".
    EXPECT_EQ(args[3]->literal(), "en:GB");

    const FssoLoginPage& any = *config.pages()[1];
    EXPECT_TRUE(any.addCharset());  // on unless switched off
    EXPECT_TRUE(any.responsePattern().empty());
    EXPECT_TRUE(any.arguments().empty());

    // Both pages match: the earlier one wins.
    EXPECT_EQ(config.getLoginPage("/shop/login.html"), &shop);
    EXPECT_EQ(config.getLoginPage("/app/login"), &any);
    // A URL that fits no pattern and a null URL are both answered with null, not with an error
    // status.
    EXPECT_EQ(config.getLoginPage("/app/index.html"), nullptr);
    EXPECT_EQ(config.getLoginPage(nullptr), nullptr);
}

// With the flag set, the pattern keeps its capitals and matching respects them. "/shop/login"
// therefore misses "/Shop/Login*" and falls through to the second page. The output buffer may be
// null.
TEST_F(FssoConfigFile, CaseSensitiveJunctionKeepsThePattern) {
    FssoConfig config;
    unsigned long st = 1;
    config.readConfigFile(write(kGood).c_str(), true, nullptr, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(config.pages()[0]->pagePattern(), "/Shop/Login*");
    EXPECT_EQ(config.getLoginPage("/shop/login"), config.pages()[1].get());
}

// A page list that is present but empty is valid and simply yields no pages. Only a missing list
// is refused, as the first row of RefusalsNameTheirCause shows.
TEST_F(FssoConfigFile, EmptyPageListHasNoLoginPages) {
    FssoConfig config;
    unsigned long st = 1;
    config.readConfigFile(write("[forms-sso-login-pages]\n").c_str(), false, nullptr, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_TRUE(config.pages().empty());
    EXPECT_EQ(config.getLoginPage("/login"), nullptr);
}

TEST_F(FssoConfigFile, ResponsePatternMatching) {
    FssoConfig config;
    unsigned long st = 1;
    config.readConfigFile(write(kGood).c_str(), false, nullptr, &st);
    ASSERT_EQ(st, 0u);
    const FssoLoginPage& shop = *config.pages()[0];
    const std::string page = "<html><form action=x>";
    EXPECT_TRUE(shop.matchesResponse(page.data(), page.size()));
    // 13 is the full length of "<html>welcome", so the whole text is searched and contains no
    // form.
    EXPECT_FALSE(shop.matchesResponse("<html>welcome", 13));
    // Only the given length counts, not what follows it.
    EXPECT_FALSE(shop.matchesResponse(page.data(), 6));
    // A null body of length 0 counts as a match even though this page has a response pattern. A
    // null action or request URL, checked below, does not.
    EXPECT_TRUE(shop.matchesResponse(nullptr, 0));
    // A page without a response pattern accepts whatever body it is given.
    EXPECT_TRUE(config.pages()[1]->matchesResponse("anything", 8));
    EXPECT_FALSE(shop.matchesAction(nullptr));
    EXPECT_FALSE(shop.matchesRequest(nullptr));
}

// A page stanza around the given lines, with a working argument stanza.
std::string pageFile(const std::string& pageLines, const std::string& argLines = "u = vyn:username\n") {
    // The argument-stanza line is appended directly after pageLines, so the caller's text must end
    // in a newline. Cases about a missing argument stanza cannot use this helper and spell out
    // their file.
    return "[forms-sso-login-pages]\nlogin-page-stanza = p\n[p]\n" + pageLines +
           "argument-stanza = args\n[args]\n" + argLines;
}

// The three keys a page stanza cannot do without, besides argument-stanza. Rows that test
// something else start from these, so that nothing but the intended error can stop the reading.
const std::string kPageLines =
    "login-page = /login\nlogin-form-action = *\nvyn-resource = r\n";

// Each row breaks one thing. Errors in the page list or a page stanza return the general status
// QNFWA2012E, while the logged message names the precise cause. A malformed argument rule returns
// its own code, so status and message are equal in the last three rows.
TEST_F(FssoConfigFile, RefusalsNameTheirCause) {
    struct Case {
        const char* label;
        std::string file;
        unsigned long status;
        // The code that must be among the captured messages; it may differ from the returned
        // status.
        unsigned long message;
        const char* shown;  // part of the text appended to the output buffer
    } cases[] = {
        {"no page list", "[other]\na = b\n", QNFWA2012E, QNFWM4024E, "forms-sso-login-pages"},
        {"key in wrong case", "[forms-sso-login-pages]\nLogin-Page-Stanza = p\n", QNFWA2012E,
         QNFWM4025E, "[forms-sso-login-pages]Login-Page-Stanza"},
        {"page stanza missing", "[forms-sso-login-pages]\nlogin-page-stanza = nowhere\n",
         QNFWA2012E, QNFWA1951E, "[nowhere]login-page"},
        {"relative page", pageFile("login-page = app/login\nlogin-form-action = *\nvyn-resource = r\n"),
         QNFWA2012E, QNFWA2013E, "relative to the junction point"},
        {"no action", pageFile("login-page = /login\nvyn-resource = r\n"), QNFWA2012E, QNFWA1951E,
         "[p]login-form-action"},
        {"no resource", pageFile("login-page = /login\nlogin-form-action = *\n"), QNFWA2012E,
         QNFWA1951E, "[p]vyn-resource"},
        {"bad charset flag", pageFile(kPageLines + "add-charset-utf8-to-encoding = off\n"),
         QNFWA2012E, QNFWA0306E, "[p] add-charset-utf8-to-encoding = off"},
        {"no argument stanza key",
         "[forms-sso-login-pages]\nlogin-page-stanza = p\n[p]\n" + kPageLines, QNFWA2012E,
         QNFWA1951E, "[p]argument-stanza"},
        {"argument stanza missing",
         "[forms-sso-login-pages]\nlogin-page-stanza = p\n[p]\n" + kPageLines +
             "argument-stanza = gone\n",
         QNFWA2012E, QNFWM4024E, "'gone'"},
        {"rule without colon", pageFile(kPageLines, "u = username\n"), QNFWA2009E, QNFWA2009E,
         "'username' needs a colon"},
        {"unknown vault part", pageFile(kPageLines, "u = vyn:name\n"), QNFWA2010E, QNFWA2010E,
         "'vyn:name'"},
        {"unknown kind", pageFile(kPageLines, "u = text:abc\n"), QNFWA2011E, QNFWA2011E,
         "'text:abc' is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto& capture = http_test::MessageCapture::get();
        FssoConfig config;
        std::string output;
        // Every row expects a failure, so the status starts at 0 and a call that left it alone
        // would be noticed.
        unsigned long st = 0;
        config.readConfigFile(write(c.file).c_str(), false, &output, &st);
        EXPECT_EQ(st, c.status);
        EXPECT_NE(output.find(c.shown), std::string::npos) << output;
        EXPECT_EQ(output.back(), '\n');
        // The code is searched for, not compared with the whole list, so further messages may
        // accompany it.
        const auto codes = capture.codes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.message), codes.end());
    }
}

TEST_F(FssoConfigFile, UnreadableFile) {
    FssoConfig config;
    std::string output;
    unsigned long st = 0;
    // Nothing creates this file. The administrator has to see which path failed, so the text is
    // checked for the full name as well as the message code.
    const std::string missing = dir + "/absent.conf";
    config.readConfigFile(missing.c_str(), false, &output, &st);
    EXPECT_EQ(st, QNFWA2012E);
    EXPECT_NE(output.find("QNFWM4023E"), std::string::npos) << output;
    EXPECT_NE(output.find(missing), std::string::npos) << output;

    // A null or empty name is told apart from a file that cannot be read: the status is
    // QNFWA2033E, not QNFWA2012E.
    config.readConfigFile(nullptr, false, &output, &st);
    EXPECT_EQ(st, QNFWA2033E);
    config.readConfigFile("", false, &output, &st);
    EXPECT_EQ(st, QNFWA2033E);
}

// Argument values for one user, from a real credential.
struct FssoArgumentValue : FssoConfigFile {
    void TearDown() override {
        // A zero handle means that no credential was made, as in
        // CredentialAttributeNeedsACredential, and there is nothing to release.
        if (ident.creds != 0) azn_creds_delete(&ident.creds);
        // Overriding TearDown() replaces the base version, so it has to be called for the
        // directory to be removed.
        FssoConfigFile::TearDown();
    }
    // Parses a rule as it would stand to the right of the equals sign, under the fixed field name
    // "field". The status is checked with EXPECT because the ASSERT macros cannot be used in a
    // function that returns a value.
    FssoAuthnArg rule(const char* text) {
        FssoAuthnArg arg;
        unsigned long st = 1;
        arg.readFssoArg("field", text, nullptr, &st);
        EXPECT_EQ(st, 0u) << text;
        return arg;
    }
    // The empty braces zero the structure, so creds starts out as "no credential".
    tarv_client_ident_s_t ident{};
};

// An attribute with several values is joined with "::", so the two "tagged" entries give "x::y".
// An attribute the credential lacks gives an empty string with status 0, which is not an error.
TEST_F(FssoArgumentValue, ValuesByKind) {
    ident.creds = jctfw_test::makeCreds({{azn_cred_mech_id, "KV_LDAP"},
                                         {azn_cred_principal_name, "alice"},
                                         {"tagged", "x"},
                                         {"tagged", "y"},
                                         {"single", "only"}});
    FssoLoginPage page;
    FssoTransaction transaction(&page, nullptr);
    struct Case {
        const char* rule;
        const char* value;
    } cases[] = {
        {"string:a:b", "a:b"},
        {"string:", ""},
        {"cred:tagged", "x::y"},
        {"cred:single", "only"},
        {"cred:absent", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        unsigned long st = 1;
        EXPECT_EQ(rule(c.rule).getValue(&transaction, &ident, &st), c.value);
        EXPECT_EQ(st, 0u);
    }
    EXPECT_EQ(rule("string:x").name(), "field");
}

// Here the whole credential is missing, not just one attribute, and that is an error. The
// transaction has no page either.
TEST_F(FssoArgumentValue, CredentialAttributeNeedsACredential) {
    FssoTransaction transaction(nullptr, nullptr);
    unsigned long st = 0;
    EXPECT_EQ(rule("cred:email").getValue(&transaction, &ident, &st), "");
    EXPECT_EQ(st, QNFWA2014E);
}

TEST_F(FssoArgumentValue, VaultArgumentsNeedALoggedInUserAndTheVault) {
    FssoLoginPage page;
    FssoTransaction transaction(&page, nullptr);
    unsigned long st = 0;
    ident.creds = jctfw_test::makeCreds(
        {{azn_cred_mech_id, "yt_unauth"}, {azn_cred_principal_name, "anon"}});
    // The "yt_unauth" mechanism marks a user who has not logged in. The vault argument is refused
    // with its own status, and nothing is stored in the transaction.
    EXPECT_EQ(rule("vyn:username").getValue(&transaction, &ident, &st), "");
    EXPECT_EQ(st, QNFWA0605E);
    EXPECT_FALSE(transaction.hasVynData());

    // The first handle is released before it is overwritten, since TearDown() frees only the one
    // held at the end.
    azn_creds_delete(&ident.creds);
    ident.creds = jctfw_test::makeCreds(
        {{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, "alice"}});
    // This server has no credential vault: the look-up is refused as an
    // unsupported service rather than answered with empty credentials.
    EXPECT_EQ(rule("vyn:password").getValue(&transaction, &ident, &st), "");
    EXPECT_NE(st, 0u);
    EXPECT_FALSE(transaction.hasVynData());

    // Once fetched, the vault's answer serves every vault argument.
    transaction.setVynData("bob", "s3cret");
    // The same user and credential were refused a moment ago. The value now comes from the data
    // stored in the transaction, and the status returns to 0.
    EXPECT_EQ(rule("vyn:username").getValue(&transaction, &ident, &st), "bob");
    EXPECT_EQ(rule("vyn:password").getValue(&transaction, &ident, &st), "s3cret");
    EXPECT_EQ(st, 0u);
}

}  // namespace
