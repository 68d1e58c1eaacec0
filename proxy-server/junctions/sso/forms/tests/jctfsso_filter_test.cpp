// The login-form filter over a table of back-end pages (fed in one go
// and byte by byte), and the encodings of form inputs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../../../http/protocol/tests/http_msg_capture.h"
#include "junctions/sso/FssoConfig.h"
#include "junctions/sso/FssoFormFilter.h"
#include "junctions/sso/FssoFormInput.h"
#include "junctions/sso/FssoTransaction.h"
#include "http/url_settings.h"
#include "wwa_msgs.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A login page whose form action pattern is `actionPattern`.
std::unique_ptr<FssoConfig> configWithAction(const std::string& actionPattern) {
    char tmpl[] = "/tmp/jctfsso_flt.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return nullptr;
    const std::string path = std::string(tmpl) + "/f.conf";
    std::ofstream(path) << "[forms-sso-login-pages]\nlogin-page-stanza = p\n[p]\n"
                           "login-page = /login\nlogin-form-action = "
                        << actionPattern << "\nvyn-resource = r\nargument-stanza = a\n[a]\n";
    auto config = std::make_unique<FssoConfig>();
    unsigned long st = 1;
    config->readConfigFile(path.c_str(), true, nullptr, &st);
    std::filesystem::remove_all(tmpl);
    EXPECT_EQ(st, 0u);
    return config;
}

struct Outcome {
    unsigned long status;
    std::string action;
    std::optional<std::string> method;
    Pairs hidden;
};

Outcome run(const FssoLoginPage* page, const std::string& html, bool byteByByte) {
    FssoTransaction transaction(page, nullptr);
    client_pipe_s_t nullStage;
    client_pipe_s_t formStage;
    client_pipe_s_t* stage = &formStage;
    unsigned long st = 1;
    null_pipe_init(&nullStage, &st);
    EXPECT_EQ(st, 0u);
    fsso_filter_pipe_init(stage, &nullStage, &transaction, &st);
    EXPECT_EQ(st, 0u);
    size_t offset = 0;
    while (offset < html.size()) {
        const size_t chunk = byteByByte ? 1 : html.size() - offset;
        client_pipe_push_body(stage, html.data() + offset, chunk, &st);
        EXPECT_EQ(st, 0u);
        offset += chunk;
    }
    Outcome out;
    out.status = fsso_filter_get_status(stage);
    out.action = fsso_filter_get_action(stage).value_or("(null)");
    if (const std::string* method = fsso_filter_get_method(stage)) out.method = *method;
    for (const auto& input : fsso_filter_get_form_fields(stage)->inputs()) {
        out.hidden.emplace_back(input->name(), input->value());
        EXPECT_EQ(input->encodingFlags(), 5u);
    }
    client_pipe_cleanup(stage, 0, &st);
    return out;
}

TEST(FssoFormFilter, PagesTable) {
    http_test::MessageCapture::get();
    auto config = configWithAction("*login.do");
    ASSERT_TRUE(config);
    const FssoLoginPage* page = config->pages()[0].get();
    struct Case {
        const char* label;
        std::string html;
        unsigned long status;
        std::string action;
        std::optional<std::string> method;
        Pairs hidden;
    } cases[] = {
        {"matching form",
         "<html><body><FORM Method=\"Post\" action='/app/login.do'>"
         "<input type=hidden name=csrf value=\"abc\"><input type=text name=user value=x>"
         "<INPUT TYPE=\"HIDDEN\" NAME=\"step\" VALUE=\"1\"/></form></body></html>",
         0, "/app/login.do", "Post", {{"csrf", "abc"}, {"step", "1"}}},
        {"first matching form only",
         "<form action=/search><input type=hidden name=q value=s></form>"
         "<form action=/a/login.do><input type=hidden name=one value=1></form>"
         "<form action=/b/login.do method=get><input type=hidden name=two value=2></form>",
         0, "/a/login.do", std::nullopt, {{"one", "1"}}},
        {"no matching form", "<form action=/search method=post><input type=hidden name=q value=s></form>",
         QNFWA2016E, "", std::nullopt, {}},
        {"inputs after the form end are ignored",
         "<form action=login.do></form><input type=hidden name=late value=1>", 0, "login.do",
         std::nullopt, {}},
        {"base in the head",
         "<html><head><base href=\"http://shop.example/app/\"></head>"
         "<form action=\"login.do\"></form>",
         0, "http://shop.example/app/login.do", std::nullopt, {}},
        {"base does not touch a rooted action",
         "<head><base href=\"http://shop.example/app/\"></head><form action=\"/x/login.do\">", 0,
         "/x/login.do", std::nullopt, {}},
        {"base after the head is ignored",
         "<head></head><base href=\"http://other/\"><form action=\"login.do\">", 0, "login.do",
         std::nullopt, {}},
        {"base without head end hides the form",
         "<base href=\"http://shop.example/\"><form action=\"login.do\">", QNFWA2016E, "",
         std::nullopt, {}},
        {"character references",
         "<form action=\"/login.do\"><input type=hidden name=\"t\" value=\"a&amp;b&#65;&#x41;\">"
         "<input type=hidden name=\"z\" value=\"&#0;&#;&lt;&quot;&gt;&nbsp;\">",
         0, "/login.do", std::nullopt, {{"t", "a&bAx41;"}, {"z", "<\">&nbsp;"}}},
        {"hidden input without name or value, and a later duplicate",
         "<form action=/login.do><input type=hidden value=v><input type=hidden name=n>"
         "<input type=hidden name=n value=second>",
         0, "/login.do", std::nullopt, {{"", "v"}, {"n", "second"}}},
        // A tag ends at its first ">", also inside a quoted value.
        {"comments and stray brackets",
         "<!-- <form action=/fake/login.do><input type=hidden name=fake value=1> -->"
         "a < b <<> <form action=\"/real/login.do\" data-x='it''s'>"
         "<input type=hidden name=ok value=\"x>y\"></form>",
         0, "/real/login.do", std::nullopt, {{"ok", "x"}}},
        {"unterminated tag at the end", "<form action=/login.do><input type=hidden name=a value=\"b",
         0, "/login.do", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (byteByByte ? " (byte by byte)" : ""));
            const Outcome out = run(page, c.html, byteByByte);
            EXPECT_EQ(out.status, c.status);
            EXPECT_EQ(out.action, c.action);
            EXPECT_EQ(out.method, c.method);
            EXPECT_EQ(out.hidden, c.hidden);
        }
    }
}

TEST(FssoFormFilter, HugePagesStayBounded) {
    http_test::MessageCapture::get();
    auto config = configWithAction("*login.do");
    ASSERT_TRUE(config);
    const FssoLoginPage* page = config->pages()[0].get();

    // An endless tag is dropped whole; the form after it is still found.
    std::string html = "<form action=\"/fake/login.do\" x=\"" + std::string(4 << 20, 'A') + "\">";
    html += "<form action=/login.do><input type=hidden name=a value=1>";
    Outcome out = run(page, html, false);
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.action, "/login.do");
    EXPECT_EQ(out.hidden, (Pairs{{"a", "1"}}));

    // Hidden inputs beyond the limit are not recorded; known names still update.
    html = "<form action=/login.do>";
    for (size_t i = 0; i < FssoFormFilter::kMaxRecordedInputs + 50; ++i) {
        html += "<input type=hidden name=f" + std::to_string(i) + " value=v>";
    }
    html += "<input type=hidden name=f0 value=last>";
    out = run(page, html, false);
    ASSERT_EQ(out.hidden.size(), FssoFormFilter::kMaxRecordedInputs);
    EXPECT_EQ(out.hidden[0].second, "last");
}

TEST(FssoFormFilter, StageThatIsNoFormFilter) {
    client_pipe_s_t other;
    unsigned long st = 1;
    null_pipe_init(&other, &st);
    EXPECT_EQ(fsso_filter_get_status(&other), QNFWA2014E);
    EXPECT_FALSE(fsso_filter_get_action(&other).has_value());
    EXPECT_EQ(fsso_filter_get_method(&other), nullptr);
    EXPECT_EQ(fsso_filter_get_form_fields(&other), nullptr);
}

std::string take(char* text) {
    std::string out = text != nullptr ? text : "(null)";
    std::free(text);
    return out;
}

TEST(FssoFormInput, TransportAndUtf8Forms) {
    http_test::MessageCapture::get();
    struct Case {
        uint32_t flags;
        const char* text;
        const char* transport;
        const char* utf8;
    } cases[] = {
        {1, "a b@c~", "a+b@c%7E", "a b@c~"},
        {5, "x&y=z", "x%26y%3Dz", "x&y=z"},
        {3, "a%20b", "a%20b", "a b"},       // already transport text
        {0, "plain text", "plain+text", "plain text"},
        {2, "a%2Bb", "a%2Bb", "a+b"},
        {1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FssoFormInput input(c.text, c.text, c.flags);
        EXPECT_EQ(take(input.getTransportValue()), c.transport);
        EXPECT_EQ(take(input.getTransportName()), c.transport);
        EXPECT_EQ(take(input.getUTF8Value()), c.utf8);
    }
    const UrlCodingSettings saved = url_coding_settings();
    UrlCodingSettings all = saved;
    all.uriEncodeAllFssoArgs = true;
    url_coding_settings_set(all);
    EXPECT_EQ(take(FssoFormInput("n", "me@host", 1).getTransportValue()), "me%40host");
    url_coding_settings_set(saved);
}

TEST(FssoFormInputList, SetReplacesOrAppends) {
    FssoFormInputList list;
    list.addFormInput(nullptr);
    list.setFormInput("user", "old", 5);
    list.setFormInput("User", "other", 5);  // names are compared exactly
    list.setFormInput("user", "new", 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.inputs()[0]->value(), "new");
    EXPECT_EQ(list.inputs()[0]->encodingFlags(), 1u);
    EXPECT_EQ(list.findFormInput("User"), list.inputs()[1].get());
    EXPECT_EQ(list.findFormInput("nobody"), nullptr);
}

}  // namespace
