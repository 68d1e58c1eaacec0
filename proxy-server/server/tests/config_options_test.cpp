// Option words, the look-up structures built from stanzas, and the
// request-log format check.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config_test_support.h"
#include "server/logging/request_log_format.h"
#include "templates/MacroList.h"
#include "wcf_msgs.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Fills a whole-stanza variable as the loader would.
void fill(kvlist_s_t* list, const Entries& entries) {
    list->count = static_cast<uint32_t>(entries.size());
    list->entries = static_cast<kvlist_entry_s_t*>(std::calloc(entries.size() + 1, sizeof(kvlist_entry_s_t)));
    for (size_t i = 0; i < entries.size(); ++i) {
        list->entries[i].name = strdup(entries[i].first.c_str());
        list->entries[i].value = strdup(entries[i].second.c_str());
        list->entries[i].nameLength = static_cast<uint32_t>(entries[i].first.size());
        list->entries[i].valueLength = static_cast<uint32_t>(entries[i].second.size());
    }
    list->next = list->entries + entries.size();
}

char** string_list(const std::vector<std::string>& values) {
    char** out = static_cast<char**>(std::calloc(values.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < values.size(); ++i) out[i] = strdup(values[i].c_str());
    return out;
}

class ConfigOptions : public ::testing::Test {
protected:
    void SetUp() override {
        kxcfg_test::install_root();
        kxcfg_test::reports_to_stderr();
        kx_config_reset();
        kx_config_options_reset();
    }
    void TearDown() override {
        kx_config_reset();
        kx_config_options_reset();
    }
};

TEST_F(ConfigOptions, AuthSwitchWords) {
    const struct {
        const char* word;
        int http, https;
    } cases[] = {{"none", 0, 0}, {"http", 1, 0}, {"HTTPS", 0, 1}, {"BOTH", 1, 1}, {"Both", 1, 1}};
    for (const auto& c : cases) {
        int32_t http = 7, https = 7;
        lparse_auth_option("ba", "ba-auth", c.word, &http, &https);
        EXPECT_EQ(http, c.http) << c.word;
        EXPECT_EQ(https, c.https) << c.word;
    }
    int32_t http = 0, https = 0;
    EXPECT_EXIT(lparse_auth_option("ba", "ba-auth", "yes", &http, &https), ExitedWithCode(1),
                "Error in configuration file: \\[ba\\]ba-auth");
}

TEST_F(ConfigOptions, Utf8AndOcspWords) {
    const struct {
        const char* word;
        utf8_decode_option_e option;
    } utf8[] = {{"yes", UTF8_DECODE_YES}, {"TRUE", UTF8_DECODE_YES}, {"no", UTF8_DECODE_NO},
                {"False", UTF8_DECODE_NO}, {"Auto", UTF8_DECODE_AUTO}};
    for (const auto& c : utf8) {
        utf8_decode_option_e option = UTF8_DECODE_AUTO;
        if (c.option == UTF8_DECODE_AUTO) option = UTF8_DECODE_NO;
        lparse_utf8_option("server", "utf8-url-support-enabled", c.word, &option);
        EXPECT_EQ(option, c.option) << c.word;
    }
    int32_t alg = -1, action = -1;
    parse_and_validate_ocsp_options("ssl", "a", nullptr, &alg, "b", nullptr, &action);
    EXPECT_EQ(alg, -1);  // unset values leave their variables alone
    EXPECT_EQ(action, -1);
    parse_and_validate_ocsp_options("ssl", "a", "RSASHA1", &alg, "b", "reject", &action);
    EXPECT_EQ(alg, 2);
    EXPECT_EQ(action, 2);
    parse_and_validate_ocsp_options("ssl", "a", "RSAMD5", &alg, "b", "ignore", &action);
    EXPECT_EQ(alg, 1);
    EXPECT_EQ(action, 0);
    EXPECT_EXIT(parse_and_validate_ocsp_options("ssl", "a", "rsamd5", &alg, "b", nullptr, &action),
                ExitedWithCode(1), "\\[ssl\\] a = rsamd5");
}

TEST_F(ConfigOptions, TypeAndEncodingByFileName) {
    kxcfg.content_mime_types_deftype = strdup("text/plain");
    fill(&kxcfg.content_mime_types_stanza, {{"deftype", "text/plain"},
                                            {"tar", "application/x-tar"},
                                            {"gz", "application/x-gzip"},
                                            {"html", "text/html"},
                                            {"README", "text/x-readme"}});
    fill(&kxcfg.content_encodings_stanza, {{"gz", "x-gzip"}, {"Z", "x-compress"}});
    const struct {
        const char* path;
        const char* type;
        const char* encoding;
    } cases[] = {
        {"/docs/archive.tar.gz", "application/x-tar", "x-gzip"},
        {"notes.gz", "application/x-gzip", nullptr},  // a single suffix is never an encoding
        {"/a.b/README", "text/x-readme", nullptr},     // no dot: looked up whole
        {"index.html", "text/html", nullptr},
        {"file.", "text/plain", nullptr},             // ends in ".": default type
        {"x.unknown.Z", "text/plain", "x-compress"},
        {"x.GZ.gz", "text/plain", "x-gzip"},           // names compared exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const char* type = nullptr;
        const char* encoding = nullptr;
        find_type_encoding(c.path, &type, &encoding);
        EXPECT_STREQ(type, c.type);
        EXPECT_STREQ(encoding, c.encoding);
    }
    fill(&kxcfg.content_index_icons_stanza, {{"image/*", "/icons/image.gif"}, {"application/*", "/icons/bin.gif"}});
    kxcfg.icons_unknownicon = strdup("/icons/unknown.gif");
    EXPECT_STREQ(find_icon("a.tar"), "/icons/bin.gif");
    EXPECT_STREQ(find_icon("a.html"), "/icons/unknown.gif");
}

TEST_F(ConfigOptions, RequestHeaderListKeepsKnownNamesInOrder) {
    fill(&kxcfg.header_names_stanza, {{"server-name", "iv-server"},
                                      {"client-ip", "iv-bad"},
                                      {"httphdr{Accept-Language}", "x-lang"},
                                      {"client-port", "iv-port"}});
    ::testing::internal::CaptureStderr();
    construct_request_header_list();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Error reading stanza '[header-names]': client-ip"));
    ASSERT_NE(kx_request_headers, nullptr);
    EXPECT_EQ(kx_request_headers[0].kind, KX_HDR_SERVER_NAME);
    EXPECT_STREQ(kx_request_headers[0].name, "iv-server");
    EXPECT_EQ(kx_request_headers[1].kind, KX_HDR_COPY);
    EXPECT_STREQ(kx_request_headers[1].name, "x-lang");
    EXPECT_STREQ(kx_request_headers[1].source, "Accept-Language");
    EXPECT_EQ(kx_request_headers[2].kind, KX_HDR_CLIENT_PORT);
    EXPECT_EQ(kx_request_headers[3].name, nullptr);  // packed and ended
}

TEST_F(ConfigOptions, ResponseHeadersFillMacroSlotsAndMaps) {
    kxcfg.acnt_mgt_http_rsp_header =
        string_list({"X-User:USERNAME", "X-Groups:CREDATTR{groups}", "X-Note:TEXT{hello there}"});
    EXPECT_EQ(construct_response_header_list(), 0u);
    EXPECT_STREQ(kx_macro_rsp_headers[MacroList::nameToId("USERNAME")], "X-User");
    ASSERT_NE(kx_credattr_rsp_headers->find(ZUTF8String_7_0_0("X-Groups")), nullptr);
    EXPECT_STREQ(kx_credattr_rsp_headers->find(ZUTF8String_7_0_0("X-Groups"))->getChars(), "groups");
    EXPECT_STREQ(kx_text_rsp_headers->find(ZUTF8String_7_0_0("X-Note"))->getChars(), "hello there");
}

TEST_F(ConfigOptions, ResponseHeaderRefusals) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const struct {
        std::vector<std::string> values;
        const char* insert;
    } cases[] = {
        {{"X-User"}, "X-User"},                                      // no ":"
        {{":USERNAME"}, ":USERNAME"},                                // empty header name
        {{"X-A:ERROR"}, "X-A:ERROR"},                                // macro not allowed here
        {{"X-A:USERNAME", "X-B:USERNAME"}, "X-B:USERNAME"},          // slot filled twice
        {{"X-A:CREDATTR{x", "X-B:URL"}, "X-A:CREDATTR\\{x"},         // unclosed brace
        {{"X-A:CREDATTR{x}", "X-A:CREDATTR{y}"}, "X-A:<all>"},
        {{"X-A:CREDATTR{x}", "X-A:TEXT{y}"}, "X-A:<all>"},            // one name, two uses
        {{"X-A:URL", "X-A:TEXT{y}"}, "X-A:<all>"},
        {{"X-A:SOMETHING"}, "X-A:SOMETHING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insert);
        kx_config_options_reset();
        kxcfg.acnt_mgt_http_rsp_header = string_list(c.values);
        EXPECT_EXIT(construct_response_header_list(), ExitedWithCode(1),
                    std::string("'\\[acnt-mgt\\]http-rsp-header' has an invalid value '") + c.insert + "'");
    }
}

TEST_F(ConfigOptions, CertificateFieldsForTheExternalInterface) {
    kxcfg.certificate_eai_uri = strdup("/eai");
    kxcfg.certificate_eai_data = string_list({"SubjectCN:X-CN", "IssuerOrganizationUnit:X-OU"});
    lverify_cert_eai_options();
    ASSERT_NE(kx_cert_eai_headers, nullptr);
    EXPECT_EQ(kx_cert_eai_headers[0].field, 610u);
    EXPECT_STREQ(kx_cert_eai_headers[0].name, "X-CN");
    EXPECT_EQ(kx_cert_eai_headers[0].nameLength, 4u);
    EXPECT_EQ(kx_cert_eai_headers[1].field, 655u);
    EXPECT_EQ(kx_cert_eai_headers[2].field, 0u);
    EXPECT_EQ(kx_cert_field_id("IssuerOrganizationalUnit"), 0u);  // exact names only

    GTEST_FLAG_SET(death_test_style, "fast");
    for (const char* bad : {"SubjectCN", "SubjectCN:", "NoSuchField:X"}) {
        kx_config_options_reset();
        kxcfg.certificate_eai_data = string_list({bad});
        EXPECT_EXIT(lverify_cert_eai_options(), ExitedWithCode(1),
                    std::string("\\[certificate\\]eai-data=") + bad);
    }
}

TEST_F(ConfigOptions, ValidationMapCollectsEveryValueOfAHeader) {
    fill(&kxcfg.validate_headers_stanza, {{"X-Mode", "a"}, {"X-Other", "z"}, {"X-Mode", "b"}});
    process_validate_headers();
    DVWList<ZUTF8String_7_0_0>* values = kx_validate_headers->find(HashTableKeyString("X-Mode"));
    ASSERT_NE(values, nullptr);
    std::vector<std::string> got;
    for (auto* n = values->first(); n != nullptr; n = n->next) got.push_back(n->element->str());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ConfigOptions, DisabledMethodsBecomeSets) {
    kx_method_set set(true, 29);
    parse_string_into_hash_table("PUT,DELETE,,TRACE", &set);
    parse_string_into_hash_table(nullptr, &set);
    EXPECT_EQ(set.members(), 3);
    EXPECT_NE(set.find(ZUTF8ConstString_7_0_0("DELETE")), nullptr);
    EXPECT_EQ(set.find(ZUTF8ConstString_7_0_0("GET")), nullptr);
}

TEST(ConfigLogFormat, DirectivesAreChecked) {
    const struct {
        const char* format;
        unsigned long status;
        char bad;
    } cases[] = {
        {"%h %l %u %t \"%r\" %s %b", 0, 0},
        {"%{Referer}i %{%d/%m}t", 0, 0},
        {"100\\% %h", 0, 0},   // an escaped percent sign is text
        {"%h %", 0, 0},        // a final "%" writes nothing
        {"%h %Y", QNFCF0523E, 'Y'},
        {"%{x}i %Y", QNFCF0523E, 'Y'},  // checked after a variable directive too
        {"%{}i", QNFCF0524E, 0},
        {"%{x}", QNFCF0524E, 0},
        {"%{x}y", QNFCF0524E, 0},
        {"%{x", QNFCF0524E, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        char bad = 0;
        EXPECT_EQ(kx_check_log_format(c.format, &bad), c.status);
        if (c.bad != 0) {
            EXPECT_EQ(bad, c.bad);
        }
    }
}

TEST(ConfigMacroList, NamesAndIds) {
    unsigned long status = 1;
    MacroList::init(&status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(MacroList::nameToId("USERNAME"), 1);
    EXPECT_EQ(MacroList::nameToId("ZEL_OP"), 28);
    EXPECT_EQ(MacroList::nameToId("username"), 0);
    EXPECT_STREQ(MacroList::IdToName(22), "URL_ENCODED");
    EXPECT_EQ(MacroList::IdToName(0), nullptr);
    EXPECT_EQ(MacroList::IdToName(29), nullptr);
    for (int id = 1; id < MacroList::kMacroCount; ++id) {
        EXPECT_EQ(MacroList::nameToId(MacroList::IdToName(id)), id);
    }
}

}  // namespace
