// Management redirects at function level: the macro stanza, the redirect
// URL and its arguments, the error marker, and how the redirect is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "templates/MacroList.h"
#include "templates/custom_redirect.h"
#include "templates/error_pages.h"
#include "templates/page_templates.h"
#include "templates_test_support.h"

namespace {

using templates_test::body_of;

class Redirects : public templates_test::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        kxcfg.acnt_mgt_enable_local_response_redirect = 1;
        kxcfg.local_response_redirect.uri = strdup("http://mgmt.example/mgmt");
        errorPage("C/38cf0421.html", "redirect to %LOCATION%\n");
        errorPage("C/default.html", "local %ERROR_CODE%\n");
    }
    void TearDown() override {
        for (auto& e : entries_) {
            std::free(e.name);
            std::free(e.value);
        }
        PageTest::TearDown();
    }

    // Loads the macro stanza with these entry values.
    void macros(std::vector<const char*> values) {
        for (auto& e : entries_) {
            std::free(e.name);
            std::free(e.value);
        }
        entries_.clear();
        for (const char* v : values) {
            entries_.push_back({strdup("macro"), strdup(v), 5, static_cast<uint32_t>(std::strlen(v))});
        }
        response_redirect_info_s_t record;
        record.uri = kxcfg.local_response_redirect.uri;
        record.macros.count = static_cast<uint32_t>(entries_.size());
        record.macros.entries = entries_.empty() ? nullptr : entries_.data();
        custom_redirect_init(record);
    }

    // The response to an error for a request.
    HTTPResponse& error(unsigned long status, const char* target = "/x?q=1",
                        std::initializer_list<const char*> headers = {"Host: h.example",
                                                                      "User-Agent: Agent/1 (x&y)"}) {
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", target, headers);
        response_.clear();
        http_error(&h_, &request_, &response_, &info_, status);
        return response_;
    }

    std::string location() {
        const char* l = response_.headers.get("location");
        return l != nullptr ? l : "(none)";
    }

    std::vector<config_stanza_entry_t> entries_;
};

TEST_F(Redirects, NoMacrosSendsTheOperationAlone) {
    macros({});
    HTTPResponse& r = error(0x38cf0428);
    EXPECT_EQ(r.statusCode, 302u);
    EXPECT_EQ(location(), "http://mgmt.example/mgmt?ZEL_OP=error");
    EXPECT_EQ(body_of(r), "redirect to http://mgmt.example/mgmt?ZEL_OP=error\n");
}

TEST_F(Redirects, MacroArguments) {
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        const char* location;
    };
    const Case cases[] = {
        {"three kinds", {"USERNAME", "URL:target", "HTTPHDR{User-Agent}"},
         "http://mgmt.example/mgmt?ZEL_OP=error&USERNAME=a%26b%3Dc&target=%2Fx%3Fq%3D1"
         "&HTTPHDR_User-Agent=Agent%2F1%20%28x%26y%29"},
        {"prefix selects ERROR", {"ERR"}, "http://mgmt.example/mgmt?ZEL_OP=error&ERROR="},
        {"code and method", {"ERROR_CODE:code", "METHOD", "HOSTNAME", "PROTOCOL"},
         "http://mgmt.example/mgmt?ZEL_OP=error&code=0x38cf0428&METHOD=GET&HOSTNAME=h.example&PROTOCOL=http"},
        {"missing header", {"HTTPHDR{X-None}:hdr"}, "http://mgmt.example/mgmt?ZEL_OP=error&hdr=Unknown"},
        {"missing credential", {"CREDATTR{tagvalue_x}"},
         "http://mgmt.example/mgmt?ZEL_OP=error&CREDATTR_tagvalue_x=Unknown"},
        {"renamed operation", {"ZEL_OP:op"}, "http://mgmt.example/mgmt?op=error"},
        {"stanza abandoned", {"ZEL_OP:op", "HTTPHDR", "USERNAME"}, "http://mgmt.example/mgmt?op=error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        macros(c.entries);
        h_.user_name = hstrdup(&h_, "a&b=c");
        error(0x38cf0428);
        EXPECT_EQ(location(), c.location);
    }
}

TEST_F(Redirects, BadEntriesAreLogged) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    macros({"NOPE", "USERNAME"});
    EXPECT_NE(capture.textOf(0x38cf0132).find("[local-response-macros] NOPE"), std::string::npos)
        << capture.textOf(0x38cf0132);
    error(0x38cf0428);
    EXPECT_EQ(location(), "http://mgmt.example/mgmt?ZEL_OP=error&USERNAME=");
    capture.clear();
    macros({"CREDATTR:x"});
    EXPECT_NE(capture.textOf(0x38cf0132).find("local-response-macros"), std::string::npos);
}

TEST_F(Redirects, TheErrorMarkerGetsTheLocalPage) {
    for (const auto& [entries, target] :
         {std::pair<std::vector<const char*>, const char*>{{}, "/mgmt?ZEL_OP=error"},
          std::pair<std::vector<const char*>, const char*>{{"ZEL_OP:op", "HTTPHDR"}, "/mgmt?op=error"}}) {
        macros(entries);
        HTTPResponse& r = error(0x38cf0428, target);
        EXPECT_EQ(r.statusCode, 404u) << target;
        EXPECT_EQ(location(), "(none)");
        EXPECT_EQ(body_of(r), "local 0x38cf0428\n");
    }
}

TEST_F(Redirects, UnauthorizedAndFoundAreNeverRedirected) {
    macros({});
    for (unsigned long status : {0x38cf0425ul, 0x38cf0421ul}) {
        HTTPResponse& r = error(status);
        EXPECT_EQ(r.statusCode, status == 0x38cf0425ul ? 401u : 302u);
        EXPECT_EQ(location(), "(none)");
    }
    // A 403 is.
    error(0x38cf0427);
    EXPECT_EQ(location(), "http://mgmt.example/mgmt?ZEL_OP=error");
}

TEST_F(Redirects, ManagementOperations) {
    macros({});
    kxcfg.acnt_mgt_logout = strdup("logout.html");
    for (const auto& [op, expected] : {std::pair<int, const char*>{RSP_OP_LOGOUT, "?ZEL_OP=logout"},
                                       std::pair<int, const char*>{RSP_OP_HTML_REDIRECT, "?ZEL_OP="}}) {
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", "/qzrvlogout", {"Host: h.example"});
        response_.clear();
        write_template_file(&h_, &request_, &response_, &info_, op, 0, nullptr);
        EXPECT_EQ(location(), std::string("http://mgmt.example/mgmt") + expected);
    }
    // 401 stays local whatever the operation.
    h_.flags = H_FLAG_KEEPALIVE;
    response_.clear();
    mgtPage("C/logout.html", "logout page\n");
    write_template_file_with_code(&h_, &request_, &response_, &info_, RSP_OP_LOGOUT, 0x38cf0425, 0, nullptr);
    EXPECT_EQ(response_.statusCode, 401u);
    EXPECT_EQ(body_of(response_), "logout page\n");
}

TEST_F(Redirects, HtmlRedirectPage) {
    macros({});
    kxcfg.acnt_mgt_enable_html_redirect = 1;
    kxcfg.acnt_mgt_html_redirect = strdup("redirect.html");
    mgtPage("C/redirect.html", "go to %LOCATION%\n");
    HTTPResponse& r = error(0x38cf0428);
    EXPECT_EQ(r.statusCode, 200u);
    EXPECT_EQ(body_of(r), "go to http://mgmt.example/mgmt?ZEL_OP=error\n");
}

TEST_F(Redirects, PathTargets) {
    std::free(kxcfg.local_response_redirect.uri);
    kxcfg.local_response_redirect.uri = strdup("/mgmt");
    macros({});
    h_.client_ident.port = 8080;
    struct Case {
        int fix;
        int relative;
        std::initializer_list<const char*> headers;
        const char* location;
    };
    for (const Case& c : {Case{1, 0, {}, "http://proxy.example:8080/mgmt?ZEL_OP=error"},
                          Case{0, 0, {}, "/mgmt?ZEL_OP=error"},
                          Case{1, 0, {"Host: h.example:81"}, "http://h.example:81/mgmt?ZEL_OP=error"},
                          Case{1, 1, {"Host: h.example"}, "/mgmt?ZEL_OP=error"}}) {
        kxcfg.server_fix_location_header_for_http10 = c.fix;
        kxcfg.server_redirect_using_relative = c.relative;
        error(0x38cf0428, "/x", c.headers);
        EXPECT_EQ(location(), c.location);
    }
}

TEST_F(Redirects, ExistingUserNameMacroIsStillUrlEncoded) {
    macros({"USERNAME"});
    kxcfg.server_use_existing_username_macro_in_custom_redirects = 1;
    h_.flags = H_FLAG_KEEPALIVE;
    request("GET", "/x", {"Host: h.example"});
    MacroList list;
    list.set(MACRO_USERNAME, "typed&admin=1\r\n");
    http_error_plus(&h_, &request_, &response_, &info_, 0x38cf0427, &list);
    EXPECT_EQ(location(), "http://mgmt.example/mgmt?ZEL_OP=error&USERNAME=typed%26admin%3D1%0D%0A");
}

}  // namespace
