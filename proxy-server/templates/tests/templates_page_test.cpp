// Building pages at function level: macro defaults, language choice,
// configured response headers, error pages, management pages and the file
// names a request may choose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "azn.h"
#include "http/server/KxHost.h"
#include "kvtest/in_locale.h"
#include "templates/MacroList.h"
#include "templates/error_pages.h"
#include "templates/macro_escape.h"
#include "templates/page_templates.h"
#include "templates/redirect_response.h"
#include "templates_test_support.h"

namespace {

using templates_test::body_of;
using templates_test::lines_of;

// Every macro with a value as one "NAME=value" line.
std::string dump_template() {
    // Ids start at 1. The two macros skipped here need a name in braces, so a bare %NAME% line
    // would say nothing about them. One line for each macro lets the tests look a value up by its
    // name.
    std::string text;
    for (int id = 1; id < MacroList::kMacroCount; ++id) {
        if (id == MACRO_HTTPHDR || id == MACRO_CREDATTR) continue;
        const std::string name = MacroList::IdToName(id);
        text += name + "=%" + name + "%\n";
    }
    return text;
}

// The fixture adds one helper to PageTest, whose handle, request, response and page directory the
// tests share. A test sets up the request and the configuration first and then calls macros() or
// one of the page functions.
class Pages : public templates_test::PageTest {
protected:
    // The macros of a 404 page built for the current request.
    std::map<std::string, std::string> macros(MacroList* list = nullptr) {
        // The page lists the macros by name, so one call shows what the page code filled in for
        // the current request. The response is cleared because a test may call this twice, and
        // errorStatus starts at 1 so that a 0 afterwards proves the call has set it. A list passed
        // in is handed on itself, not a copy, so the caller can see what the call leaves in it.
        errorPage("C/38cf0428.html", dump_template());
        response_.clear();
        unsigned long errorStatus = 1;
        MacroList empty;
        create_template_file_no_header(&h_, &request_, &response_, "38cf0428.html", FILE_TEMPLATE_ERROR,
                                       list != nullptr ? list : &empty, 0x38cf0428, &errorStatus);
        EXPECT_EQ(errorStatus, 0u);
        return lines_of(body_of(response_));
    }
};

TEST_F(Pages, MacroDefaults) {
    struct Case {
        const char* name;
        bool strict;
        std::initializer_list<const char*> headers;
        const char* returnUrl;
        std::map<std::string, std::string> expected;
    };
    // URL_ENCODED is made from the raw URL: the apostrophe becomes %27 once, and the percent sign
    // already in %3C becomes %25, giving %253C. REFERER_ENCODED starts from the quoted REFERER
    // instead, so its apostrophe ends as %2527. Without a Host header the name is proxy.example,
    // and a port in the header is dropped. For a Host with markup characters, strict mode cuts the
    // name at the first of them, while normal mode percent-encodes them.
    const Case cases[] = {
        {"no referer, strict", true, {"Host: www.example:8080"}, nullptr,
         {{"METHOD", "GET"}, {"URL", "/docs/a%27b%3Cc"}, {"URL_ENCODED", "/docs/a%27b%253Cc"},
          {"REFERER", "Unknown"}, {"REFERER_ENCODED", "Unknown"}, {"BACK_URL", "/"}, {"BACK_NAME", "Home"},
          {"HOSTNAME", "www.example"}, {"HTTP_BASE", "http://www.example"},
          {"HTTPS_BASE", "https://www.example"}, {"PROTOCOL", "http"}, {"ERROR_CODE", "0x38cf0428"},
          {"ERROR_TEXT", "Not Found"}, {"ERROR", "Not Found"}, {"USERNAME", "unknown"}}},
        {"no referer, normal", false, {"Host: www.example:8080"}, nullptr,
         {{"URL", "/docs/a'b%3Cc"}, {"URL_ENCODED", "/docs/a'b%253Cc"}, {"HOSTNAME", "www.example"}}},
        {"relative referer, strict", true, {"Referer: elsewhere/page"}, nullptr,
         {{"REFERER", "/"}, {"BACK_URL", "/"}, {"BACK_NAME", "Back"}, {"HOSTNAME", "proxy.example"}}},
        {"relative referer, normal", false, {"Referer: elsewhere/page"}, nullptr,
         {{"REFERER", "elsewhere/page"}, {"BACK_URL", "elsewhere/page"}, {"BACK_NAME", "Back"}}},
        {"absolute referer, strict", true, {"Referer: http://app.example/a b'c"}, nullptr,
         {{"REFERER", "http://app.example/a b%27c"}, {"REFERER_ENCODED", "http://app.example/a%20b%2527c"},
          {"BACK_URL", "http://app.example/a b%27c"}}},
        {"hostile host, strict", true, {"Host: evil\"><script>"}, nullptr,
         {{"HOSTNAME", "evil"}, {"HTTP_BASE", "http://evil"}}},
        {"hostile host, normal", false, {"Host: evil\"><x:1"}, nullptr, {{"HOSTNAME", "evil%22%3E%3Cx"}}},
        {"saved URL first", true, {}, "/saved/page?x=1", {{"URL", "/saved/page?x=1"},
                                                          {"URL_ENCODED", "/saved/page%3Fx%3D1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration and the handle outlive one pass of the loop, so both the strict switch
        // and return_url are set again for each case, the latter to null where no saved URL is
        // wanted.
        kxcfg.content_strict_macro_filtering = c.strict ? 1 : 0;
        request("GET", "/docs/a'b%3Cc", c.headers);
        h_.return_url = c.returnUrl != nullptr ? hstrdup(&h_, c.returnUrl) : nullptr;
        const auto got = macros();
        // at() throws for a name with no line on the page, so a macro that vanished fails the test
        // instead of comparing as an empty value.
        for (const auto& [name, value] : c.expected) EXPECT_EQ(got.at(name), value) << name;
    }
}

TEST_F(Pages, UserFailureReasonAndVirtualHost) {
    request("POST", "/x", {"Host: ignored.example"});
    h_.user_name = hstrdup(&h_, "bob<'>");
    h_.failure_reason = hstrdup(&h_, "time <of> day");
    h_.old_session = 1;
    // The virtual host overrides the Host header for the name and both base URLs. Port 8080 is
    // written out because it is not the default for http, whereas 443 is the default for https and
    // is left off.
    KxHost vhost;
    vhost.hostName = "vh.example";
    vhost.httpPort = 8080;
    vhost.httpsPort = 443;
    h_.vhost_junction = &vhost;
    auto got = macros();
    EXPECT_EQ(got["USERNAME"], "bob&lt;&#39;&gt;");
    EXPECT_EQ(got["FAILREASON"], "time &lt;of&gt; day");
    EXPECT_EQ(got["OLDSESSION"], "1");
    EXPECT_EQ(got["HOSTNAME"], "vh.example");
    EXPECT_EQ(got["HTTP_BASE"], "http://vh.example:8080");
    EXPECT_EQ(got["HTTPS_BASE"], "https://vh.example");
    // With the filter off the failure reason reaches the page unescaped; the same text was
    // entity-encoded in the first call.
    kxcfg.content_filter_failreason = 0;
    got = macros();
    EXPECT_EQ(got["FAILREASON"], "time <of> day");
    // vhost is a local object, so the handle must not keep its address after this test returns.
    h_.vhost_junction = nullptr;
}

TEST_F(Pages, CallerValuesAndWhatComesBack) {
    request("GET", "/x", {"Host: h.example"});
    // Four values come from the caller, but they are not treated alike: LOCATION is quoted for the
    // page, the error code and URL are used as given, and the host name is replaced.
    MacroList list;
    list.set(MACRO_LOCATION, "/next?a=\"1\"");
    list.set(MACRO_ERROR_CODE, "0x00000001");
    list.set(MACRO_URL, "caller-url");
    list.set(MACRO_HOSTNAME, "caller-host");
    const auto got = macros(&list);
    EXPECT_EQ(got.at("LOCATION"), "/next?a=%221%22");
    EXPECT_EQ(got.at("ERROR_CODE"), "0x00000001");
    // The count proves that the ERROR_TEXT line is on the page, so the next check is about an
    // empty value and not a missing one.
    EXPECT_EQ(got.count("ERROR_TEXT"), 1u);
    EXPECT_EQ(got.at("ERROR_TEXT"), "");  // the caller chose the code
    EXPECT_EQ(got.at("URL"), "caller-url");
    EXPECT_EQ(got.at("HOSTNAME"), "h.example");  // always the server's
    // The caller gets its own LOCATION back and USERNAME as it gave it.
    EXPECT_STREQ(list.value(MACRO_LOCATION), "/next?a=\"1\"");
    // The caller gave no user name, so the default the page uses must not be left behind in its
    // list.
    EXPECT_STREQ(list.value(MACRO_USERNAME), "");
}

TEST_F(Pages, LanguageDirectories) {
    // There is no fr directory, which lets the cases below tell a language that is passed over
    // from one that is found.
    for (const char* lang : {"C", "de", "en"}) std::filesystem::create_directories(root_ + "/errors/" + lang);
    const std::string base = root_ + "/errors/";
    struct Case {
        const char* accept;
        const char* fallback;
        const char* dir;
    };
    const std::string longEntry(300, 'a');
    // Entries are tried in order, without their quality value, and a region is cut off when only
    // the language has a directory, so de-AT gives de. English with a region is different: en-GB
    // gives C although en exists and de comes next in the list. If no entry matches, the fallback
    // locale is tried and then C. Entries with path characters give C too: "de_DE/../x" is not
    // shortened to de.
    const Case cases[] = {
        {"fr-CA, de;q=0.9", "", "de"},
        {"de-AT", "", "de"},
        {"en-GB, de", "", "C"},
        {"en", "", "en"},
        {nullptr, "de", "de"},
        {nullptr, "", "C"},
        {"fr", "de", "de"},
        {"../..", "", "C"},
        {"*", "", "C"},
        {longEntry.c_str(), "", "C"},
        {"de_DE/../x", "", "C"},
        {"de/../../etc", "", "C"},
    };
    for (const Case& c : cases) {
        // The fallback is kept between calls, so each case sets its own, and it is emptied after
        // the loop for the checks that follow.
        set_fallback_locale(c.fallback);
        EXPECT_EQ(zget_locale_dir(base, c.accept), base + c.dir + "/") << (c.accept ? c.accept : "(none)");
    }
    set_fallback_locale("");
    // The template type decides which base directory is searched. A type without one, such as 7,
    // gives an empty string and not a path.
    EXPECT_EQ(get_client_locale_dir("de", FILE_TEMPLATE_ERROR), base + "de/");
    EXPECT_EQ(get_client_locale_dir("de", 7), "");
}

TEST_F(Pages, FallbackLanguageFromTheEnvironment) {
    for (const char* lang : {"C", "de"}) std::filesystem::create_directories(root_ + "/errors/" + lang);
    const std::string dir = root_ + "/errors";
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* expected;
    };
    const char* savedAll = std::getenv("LC_ALL");
    const char* savedMessages = std::getenv("LC_MESSAGES");
    // The values are copied because the pointers from getenv may stop being valid once setenv or
    // unsetenv changes the environment.
    const std::string all = savedAll ? savedAll : "";
    const std::string messages = savedMessages ? savedMessages : "";
    // LC_ALL wins even when it leads nowhere: fr_FR has no directory, so the result is C and the
    // de_DE in LC_MESSAGES is not tried. Region and character set are dropped, which turns
    // de_DE.UTF-8 into de. The result is the bare directory name, not a path.
    for (const Case& c : {Case{"de_DE.UTF-8", nullptr, "de"}, Case{nullptr, "de_AT", "de"},
                          Case{"fr_FR.UTF-8", "de_DE", "C"}, Case{"../../x", nullptr, "C"}}) {
        // A null means the variable must be absent. Leaving it alone would let a value from the
        // machine running the test decide the result.
        c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
        c.lcMessages ? setenv("LC_MESSAGES", c.lcMessages, 1) : unsetenv("LC_MESSAGES");
        EXPECT_EQ(getlocaledir(dir.c_str()), c.expected) << (c.lcAll ? c.lcAll : "") << "/"
                                                         << (c.lcMessages ? c.lcMessages : "");
    }
    savedAll ? setenv("LC_ALL", all.c_str(), 1) : unsetenv("LC_ALL");
    savedMessages ? setenv("LC_MESSAGES", messages.c_str(), 1) : unsetenv("LC_MESSAGES");
    // With C gone and no directory for fr there is nothing left to choose, and the answer is an
    // empty string. de still exists but is not picked in its place.
    std::filesystem::remove_all(dir + "/C");
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    EXPECT_EQ(getlocaledir(dir.c_str()), "");
    savedAll ? setenv("LC_ALL", all.c_str(), 1) : unsetenv("LC_ALL");
}

TEST_F(Pages, ConfiguredResponseHeaders) {
    // Headers come from three tables. This one is indexed by macro id and holds the header name;
    // the credential table maps a header name to an attribute name, and the text table maps a
    // header name to a fixed value.
    kx_macro_rsp_headers[MACRO_ZEL_OP] = strdup("x-op");
    kx_macro_rsp_headers[MACRO_USERNAME] = strdup("x-user");
    kx_macro_rsp_headers[MACRO_ERROR_CODE] = strdup("x-code");
    kx_macro_rsp_headers[MACRO_METHOD] = strdup("x-method");
    kx_credattr_rsp_headers = new kx_text_map(true, 99);
    kx_credattr_rsp_headers->put(ZUTF8String_7_0_0("x-dept"), new ZUTF8String_7_0_0("tagvalue_dept"));
    kx_credattr_rsp_headers->put(ZUTF8String_7_0_0("x-none"), new ZUTF8String_7_0_0("absent"));
    kx_text_rsp_headers = new kx_text_map(true, 99);
    kx_text_rsp_headers->put(ZUTF8String_7_0_0("x-fixed"), new ZUTF8String_7_0_0("hello"));
    azn_creds_h_t creds = 0;
    ASSERT_EQ(azn_creds_create(&creds), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(creds, 0, "tagvalue_dept", "sales"), 0u);
    h_.client_ident.creds = creds;
    errorPage("C/default.html", "page\n");
    request("GET", "/x");

    MacroList list;
    list.set(MACRO_ZEL_OP, "login");
    unsigned long errorStatus = 0;
    create_template_file_no_header(&h_, &request_, &response_, "default.html", FILE_TEMPLATE_ERROR, &list,
                                   0x38cf0428, &errorStatus);
    EXPECT_STREQ(response_.headers.get("x-op"), "login");
    // The list holds neither a user name nor an error code, yet both headers are sent with the
    // defaults that the page itself would show. METHOD, which has a default as well, gets no
    // header.
    EXPECT_STREQ(response_.headers.get("x-user"), "unknown");
    EXPECT_STREQ(response_.headers.get("x-code"), "0x38cf0428");
    EXPECT_EQ(response_.headers.get("x-method"), nullptr);  // only caller values
    EXPECT_STREQ(response_.headers.get("x-dept"), "sales");
    EXPECT_STREQ(response_.headers.get("x-none"), "Unknown");
    EXPECT_STREQ(response_.headers.get("x-fixed"), "hello");

    // A user name typed into a login form with a line break: that header is
    // left out, the page is still built.
    HTTPResponse second{0};
    MacroList typed;
    // Written as it stands, the line break would end the header, and the rest would be read as a
    // header of its own.
    typed.set(MACRO_USERNAME, "eve\r\nset-cookie: x=1");
    create_template_file_no_header(&h_, &request_, &second, "default.html", FILE_TEMPLATE_ERROR, &typed,
                                   0x38cf0428, &errorStatus);
    EXPECT_EQ(second.headers.get("x-user"), nullptr);
    EXPECT_STREQ(second.headers.get("x-fixed"), "hello");
    EXPECT_EQ(body_of(second), "page\n");
    // The handle is shared by the whole test, so it must let go of the credential before that is
    // deleted.
    h_.client_ident.creds = 0;
    azn_creds_delete(&creds);
}

TEST_F(Pages, TemplateCandidatesAndBuiltInPage) {
    request("GET", "/x");
    errorPage("C/default.html", "default %ERROR_CODE%\n");
    // There is no page named 38cf0427.html, so default.html is used. The HTTP status still comes
    // from the error code, and ERROR_CODE on the page shows that code in hexadecimal.
    http_error(&h_, &request_, &response_, &info_, 0x38cf0427);
    EXPECT_EQ(response_.statusCode, 403u);
    EXPECT_EQ(body_of(response_), "default 0x38cf0427\n");
    EXPECT_STREQ(response_.headers.get("content-type"), "text/html");
    EXPECT_NE(info_.aclCheckFlags() & 0x8u, 0u);

    // Once a page is written, a second error changes nothing.
    http_error(&h_, &request_, &response_, &info_, 0x38cf042f);
    // The response passed is the one already filled, so a 403 here shows that the second call left
    // it alone.
    EXPECT_EQ(response_.statusCode, 403u);

    // A status outside the table: 500, its page looked up by its own name.
    h_.flags = 0;
    errorPage("C/12345678.html", "own page\n");
    HTTPResponse own{0};
    http_error(&h_, &request_, &own, &info_, 0x12345678);
    EXPECT_EQ(own.statusCode, 500u);
    EXPECT_EQ(own.reasonPhrase.str(), "Internal Server Error");
    EXPECT_EQ(body_of(own), "own page\n");

    // Neither the page nor default.html: the built-in page with 500.
    std::filesystem::remove(root_ + "/errors/C/default.html");
    // The flags remember that a page was written for this handle. Without clearing them the next
    // http_error call would do nothing, and the new response would stay empty.
    h_.flags = 0;
    HTTPResponse none{0};
    http_error(&h_, &request_, &none, &info_, 0x38cf0428);
    // The code stands for 404, as the last part of this test shows, but the built-in page replaces
    // that status with 500.
    EXPECT_EQ(none.statusCode, 500u);
    EXPECT_NE(body_of(none).find("Could not retrieve file data"), std::string::npos);

    // An unreadable candidate is passed over.
    errorPage("C/default.html", "fallback\n");
    errorPage("C/38cf0428.html", "unreadable\n");
    std::filesystem::permissions(root_ + "/errors/C/38cf0428.html", std::filesystem::perms::none);
    h_.flags = 0;
    HTTPResponse unreadable{0};
    http_error(&h_, &request_, &unreadable, &info_, 0x38cf0428);
    // Root can read a file whatever its permissions, so the fallback is checked for other users
    // alone. The status does not depend on which page was read.
    if (geteuid() != 0) {
        EXPECT_EQ(body_of(unreadable), "fallback\n");
    }
    EXPECT_EQ(unreadable.statusCode, 404u);
}

TEST_F(Pages, StatusLineAndStandardHeaders) {
    errorPage("C/default.html", "0123456789\n");
    struct Case {
        const char* name;
        const char* method;
        unsigned long status;
        int alwaysBody;
        int suppress;
        int internalError;
        int http;
        const char* phrase;
        const char* body;
        const char* connection;
    };
    // A HEAD answer has no body but still reports the length of the page, 11 for ten digits and a
    // line feed. If the body is sent with HEAD anyway, the connection has to close, because a
    // client expects no body there and would take those bytes for the next response. The last
    // switch changes the phrase for 503, not the number.
    const Case cases[] = {
        {"GET", "GET", 0x38cf0428, 0, 0, 0, 404, "Not Found", "0123456789\n", ""},
        {"HEAD", "HEAD", 0x38cf0428, 0, 0, 0, 404, "Not Found", "", ""},
        {"HEAD with body", "HEAD", 0x38cf0428, 1, 0, 0, 404, "Not Found", "0123456789\n", "close"},
        {"no identity", "GET", 0x38cf0428, 0, 1, 0, 404, "Not Found", "0123456789\n", ""},
        {"503", "GET", 0x38cf0432, 0, 0, 0, 503, "Service Unavailable", "0123456789\n", ""},
        {"503 as error", "GET", 0x38cf0432, 0, 0, 1, 503, "Server Error", "0123456789\n", ""},
        {"502", "GET", 0x38cf0431, 0, 0, 0, 502, "Server Error", "0123456789\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.content_error_page_always_include_body = c.alwaysBody;
        kxcfg.server_suppress_server_identity = c.suppress;
        kxcfg.server_internalerror_for_serviceunavailable = c.internalError;
        // Setting the flags afresh does two things: it allows another page on the same handle and
        // it offers a connection that can stay open.
        h_.flags = H_FLAG_KEEPALIVE;
        h_.request_time.time = 784111777;
        request(c.method, "/missing.html", {"Host: h"});
        HTTPResponse response{0};
        // The page is written uncompressed, so a gzip header left over from the failed answer
        // would make the client misread it.
        response.headers.put("content-encoding", "gzip");  // from a failed answer
        http_error(&h_, &request_, &response, &info_, c.status);
        EXPECT_EQ(response.statusCode, static_cast<uint32_t>(c.http));
        EXPECT_EQ(response.reasonPhrase.str(), c.phrase);
        EXPECT_EQ(body_of(response), c.body);
        EXPECT_STREQ(response.headers.get("content-length"), "11");
        EXPECT_STREQ(response.headers.get("cache-control"), "no-cache, no-store");
        EXPECT_STREQ(response.headers.get("pragma"), "no-cache");
        EXPECT_STREQ(response.headers.get("date"), "Sun, 06 Nov 1994 08:49:37 GMT");
        EXPECT_EQ(response.headers.get("content-encoding"), nullptr);
        if (c.suppress) {
            EXPECT_EQ(response.headers.get("server"), nullptr);
        } else {
            EXPECT_STREQ(response.headers.get("server"), "Vortane/7.0.0.0 (Build 121024)");
        }
        // An HTTP/1.1 connection stays open without saying so.
        const char* connection = response.headers.get("connection");
        EXPECT_EQ(std::string(connection != nullptr ? connection : ""), c.connection);
        // The flag must agree with the header: it is still set exactly where no Connection header
        // is expected.
        EXPECT_EQ((h_.flags & H_FLAG_KEEPALIVE) != 0, *c.connection == '\0');
    }
}

TEST_F(Pages, ManagementPages) {
    kxcfg.acnt_mgt_login = strdup("login.html");
    kxcfg.acnt_mgt_logout = strdup("logout.html");
    kxcfg.acnt_mgt_passwd_expired = strdup("passwd_exp.html");
    kxcfg.acnt_mgt_help = strdup("help.html");
    mgtPage("C/login.html", "login %ERROR_CODE%\n");
    mgtPage("C/logout.html", "logout %USERNAME%\n");
    mgtPage("C/passwd_exp.html", "expired\n");
    struct Case {
        int op;
        unsigned long httpCode;
        int http;
        const char* body;
    };
    // ERROR_CODE stays empty on the login page, with or without a status code. The help page is
    // configured but its file was not written, so that case ends in the built-in page with 500.
    for (const Case& c : {Case{RSP_OP_LOGIN, 0, 200, "login \n"}, Case{RSP_OP_LOGOUT, 0, 200, "logout unknown\n"},
                          Case{RSP_OP_PASSWD_EXP, 0, 200, "expired\n"},
                          Case{RSP_OP_LOGIN, 0x38cf0425, 401, "login \n"},
                          Case{RSP_OP_HELP, 0, 500, nullptr}}) {
        SCOPED_TRACE(c.op);
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", "/qzrvlogin");
        HTTPResponse response{0};
        // The plain function answers with 200 when the file is found. The variant with a code
        // takes its HTTP status from that code, so the same login page comes back with 401.
        if (c.httpCode == 0) {
            write_template_file(&h_, &request_, &response, &info_, c.op, 0, nullptr);
        } else {
            write_template_file_with_code(&h_, &request_, &response, &info_, c.op, c.httpCode, 0, nullptr);
        }
        EXPECT_EQ(response.statusCode, static_cast<uint32_t>(c.http));
        const std::string body = body_of(response);
        if (c.body != nullptr) {
            EXPECT_EQ(body, c.body);
        } else {
            EXPECT_NE(body.find("Could not retrieve file data"), std::string::npos) << body;
        }
        // The flag is set for the built-in page as well, so a later error cannot add a second
        // page.
        EXPECT_NE(h_.flags & H_FLAG_ERRPAGE_SENT, 0u);
    }
}

TEST_F(Pages, FileNamesFromTheRequest) {
    kxcfg.acnt_mgt_logout = strdup("logout.html");
    kxcfg.acnt_mgt_use_filename_for_all_mgt_pages = 1;
    mgtPage("C/logout.html", "logout page\n");
    mgtPage("C/page.html", "chosen page\n");
    errorPage("C/default.html", "error %ERROR_CODE%\n");
    struct Case {
        const char* query;
        bool restrictive;
        int http;
        const char* body;  // NULL: the built-in page
    };
    // The directory part of the name is dropped, so "a/b/../page.html" reads page.html. There are
    // two ways to fail. A refused name, such as an empty one, one with a leading dot or one ending
    // in a slash, gives default.html with 0x38cfc588. A name that passes but has no file gives the
    // built-in page, even though default.html exists. The percent-encoded path shows both: normal
    // mode lets it through and finds no file, restrictive mode refuses it.
    const Case cases[] = {
        {"filename=page.html", false, 200, "chosen page\n"},
        {"filename=a/b/../page.html", false, 200, "chosen page\n"},
        {"filename=a\\page.html", true, 200, "chosen page\n"},
        {"filename=.hidden", false, 500, "error 0x38cfc588\n"},
        {"filename=dir/", false, 500, "error 0x38cfc588\n"},
        {"filename=", false, 500, "error 0x38cfc588\n"},
        {"filename=%2e%2e%2fetc%2fpasswd", false, 500, nullptr},
        {"filename=%2e%2e%2fetc%2fpasswd", true, 500, "error 0x38cfc588\n"},
        {"filename=page.html%20", true, 500, "error 0x38cfc588\n"},
        {"other=1", false, 200, "logout page\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.restrictive ? " restrictive" : " normal"));
        kxcfg.acnt_mgt_use_restrictive_logout_filenames = c.restrictive ? 1 : 0;
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", (std::string("/qzrvlogout?") + c.query).c_str());
        HTTPResponse response{0};
        write_template_file(&h_, &request_, &response, &info_, RSP_OP_LOGOUT, 0, nullptr);
        EXPECT_EQ(response.statusCode, static_cast<uint32_t>(c.http));
        const std::string body = body_of(response);
        if (c.body != nullptr) {
            EXPECT_EQ(body, c.body);
        } else {
            EXPECT_NE(body.find("Could not retrieve file data"), std::string::npos) << body;
        }
    }
    // Only for the logout page when the switch is for logout alone.
    kxcfg.acnt_mgt_use_filename_for_all_mgt_pages = 0;
    kxcfg.acnt_mgt_use_filename_for_qzrvlogout = 1;
    kxcfg.acnt_mgt_use_restrictive_logout_filenames = 0;
    kxcfg.acnt_mgt_help = strdup("help.html");
    mgtPage("C/help.html", "help page\n");
    // Both operations get the same query. Logout follows it, while help ignores the file name and
    // shows its configured page.
    for (const auto& [op, body] : {std::pair<int, const char*>{RSP_OP_LOGOUT, "chosen page\n"},
                                   std::pair<int, const char*>{RSP_OP_HELP, "help page\n"}}) {
        h_.flags = H_FLAG_KEEPALIVE;
        request("GET", "/qzrvlogout?filename=page.html");
        HTTPResponse response{0};
        write_template_file(&h_, &request_, &response, &info_, op, 0, nullptr);
        EXPECT_EQ(body_of(response), body) << op;
    }
}

TEST_F(Pages, UnknownOperationsGiveTheMissingFilePage) {
    errorPage("C/default.html", "error %ERROR_CODE%\n");
    request("GET", "/x");
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    // No page belongs to operation 40. The result is the same page a refused file name gets,
    // together with a message in the log, so the mistake can be noticed on the server.
    write_template_file(&h_, &request_, &response_, &info_, 40, 0, nullptr);
    EXPECT_EQ(response_.statusCode, 500u);
    EXPECT_EQ(body_of(response_), "error 0x38cfc588\n");
    EXPECT_FALSE(capture.textOf(0x38ad50c8).empty());
}

TEST_F(Pages, DirectoryRedirect) {
    errorPage("C/38cf0420.html", "moved to %LOCATION%\n");
    errorPage("C/38cf0421.html", "found at %LOCATION%\n");
    struct Case {
        const char* name;
        unsigned char https;
        unsigned long status;
        int relative;
        int slashRelative;
        int force301;
        const char* host;
        const char* path;
        int http;
        const char* location;
    };
    // The Location is relative when both relative switches are on; with one of them it stays
    // absolute. The scheme follows the https argument. A forced 301 also changes which page is
    // read, as the "moved to" text shows. Leading slashes and backslashes shrink to a single
    // slash, because a browser would take what follows two of them for a host name; the ".."
    // further on is left as it is.
    const Case cases[] = {
        {"default", 0, 0x38cf0420, 0, 1, 0, "h.example:81", "/docs/", 301, "http://h.example:81/docs/"},
        {"tls", 1, 0x38cf0420, 0, 1, 0, "h.example", "/docs/", 301, "https://h.example/docs/"},
        {"302", 0, 0x38cf0421, 0, 1, 0, "h.example", "/docs/", 302, "http://h.example/docs/"},
        {"forced 301", 0, 0x38cf0421, 0, 1, 1, "h.example", "/docs/", 301, "http://h.example/docs/"},
        {"one relative switch", 0, 0x38cf0420, 1, 0, 0, "h.example", "/docs/", 301, "http://h.example/docs/"},
        {"relative", 0, 0x38cf0420, 1, 1, 0, "h.example", "/docs/", 301, "/docs/"},
        {"no host", 0, 0x38cf0420, 0, 1, 0, nullptr, "/docs/", 301, "http://proxy.example/docs/"},
        {"network path", 0, 0x38cf0420, 1, 1, 0, "h.example", "//other.example/../docs/", 301,
         "/other.example/../docs/"},
        {"backslashes", 0, 0x38cf0420, 1, 1, 0, "h.example", "/\\other.example/", 301, "/other.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.server_redirect_using_relative = c.relative;
        kxcfg.server_trailing_slash_redirect_using_relative = c.slashRelative;
        kxcfg.server_trailing_slash_redirect_return_301 = c.force301;
        if (c.host != nullptr) {
            request("GET", "/docs", {(std::string("Host: ") + c.host).c_str()});
        } else {
            // HTTP/1.1 requires a Host header, so the case without one is sent as HTTP/1.0. The
            // server's own name then completes the URL.
            request("GET", "/docs", {}, "HTTP/1.0");
        }
        HTTPResponse response{0};
        EXPECT_EQ(buildRedirectResponse(&h_, c.https, c.status, c.path, &request_, &response), 0u);
        EXPECT_EQ(response.statusCode, static_cast<uint32_t>(c.http));
        EXPECT_STREQ(response.headers.get("location"), c.location);
        // The page must name the same address as the header, which proves that LOCATION was filled
        // in before the page was expanded.
        EXPECT_EQ(body_of(response), std::string(c.http == 301 ? "moved to " : "found at ") + c.location + "\n");
        EXPECT_NE(response.headers.get("server"), nullptr);
        EXPECT_NE(response.headers.get("date"), nullptr);
        // Unlike the pages from http_error, a redirect carries no caching header.
        EXPECT_EQ(response.headers.get("cache-control"), nullptr);
    }
    kxcfg.server_suppress_server_identity = 1;
    HTTPResponse anonymous{0};
    buildRedirectResponse(&h_, 0, 0x38cf0420, "/docs/", &request_, &anonymous);
    EXPECT_EQ(anonymous.headers.get("server"), nullptr);
    EXPECT_NE(anonymous.headers.get("date"), nullptr);
    kxcfg.server_suppress_server_identity = 0;

    // Neither the redirect page nor a default.html exists now. The answer turns into a 500, and it
    // must not carry a Location, since it is no longer a redirect.
    std::filesystem::remove(root_ + "/errors/C/38cf0420.html");
    HTTPResponse missing{0};
    request("GET", "/docs", {"Host: h"});
    buildRedirectResponse(&h_, 0, 0x38cf0420, "/docs/", &request_, &missing);
    EXPECT_EQ(missing.statusCode, 500u);
    EXPECT_EQ(missing.headers.get("location"), nullptr);
}

TEST(MacroValues, LocalCodePageUnderIso88591) {
    kvtest::in_locale("de_DE.ISO-8859-1", [] {
        // These are the UTF-8 bytes of a word whose last letter is one character. In ISO-8859-1
        // the bytes C3 and A9 are two valid characters, so the checked case with UTF-8 on converts
        // each of them and gives C3 83 C2 A9. Unchecked with UTF-8 off, the pair becomes the
        // single byte E9. The other two cases leave the bytes unchanged.
        const char* utf8 = "caf\xc3\xa9";
        struct Case {
            bool checkLcp;
            bool utf8Enabled;
            std::string expected;
        };
        // Checked: valid local text is written as UTF-8 when UTF-8 is on.
        // Unchecked and UTF-8 off: converted to the local code page.
        for (const Case& c : {Case{true, true, "caf\xc3\x83\xc2\xa9"}, Case{true, false, "caf\xc3\xa9"},
                              Case{false, false, "caf\xe9"}, Case{false, true, "caf\xc3\xa9"}}) {
            std::string out;
            write_macro_value(out, utf8, c.checkLcp, c.utf8Enabled);
            // A mismatch is returned as text that names the case, and an empty string means that
            // the four cases matched.
            if (out != c.expected) return "checkLcp " + std::to_string(c.checkLcp) + " utf8 " +
                                          std::to_string(c.utf8Enabled) + ": got " + out;
        }
        return std::string();
    });
}

}  // namespace
