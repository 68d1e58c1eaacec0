// The common code of the sign-on password programs at function level: the
// bounded form reader, the form check, the escaping of vault values in the
// table, the DN of a user's vault entry, and the result line of every
// library code.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvweb/runtime_msg.h"
#include "kv/bexa_rescreds_admin.h"
#include "signon/signon_form.h"
#include "signon/signon_html.h"
#include "signon/signon_status.h"
#include "signon/signon_table.h"
#include "signon/signon_update.h"
#include "signon/signon_vault.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string pairsText(const std::vector<signon::FormPair>& pairs) {
    std::string out;
    for (const auto& p : pairs) out += "[" + p.name + "=" + p.value + "]";
    return out;
}

TEST(SignonForm, PairsAreDecodedSplitAndBounded) {
    std::string many;
    for (int i = 1; i <= 25; ++i) many += (i > 1 ? "&" : "") + std::string("f") + std::to_string(i) + "=v";
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "[f" + std::to_string(i) + "=v]";
    const struct {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"plus and escapes", "userid=a+b%26c&password1=%C3%A9t%C3%A9", "[userid=a b&c][password1=été]"},
        {"split at the first equals", "resource=a%3Db=c", "[resource=a=b=c]"},
        {"name decoded once more", "%2572esource=x", "[resource=x]"},
        {"pair without equals", "update&userid=u", "[update=][userid=u]"},
        {"broken escape skipped", "a=%zz&b=%4&c=ok", "[c=ok]"},
        {"bad UTF-8 skipped", "a=%C3&b=%ED%A0%80&c=%C0%AF&d=ok", "[d=ok]"},
        {"zero byte skipped", "a=x%00y&b=ok", "[b=ok]"},
        {"pairs after the twentieth are not read", many, twenty},
        {"empty body", "", "[=]"},
    };
    for (const auto& c : cases) EXPECT_EQ(pairsText(signon::parseForm(c.body)), c.expected) << c.name;
}

TEST(SignonForm, ContentLengthIsBounded) {
    const struct {
        const char* value;
        size_t expected;
    } cases[] = {{nullptr, 0},        {"", 0},        {"12", 12},           {"0", 0},   {"-4", 0},
                 {"12x", 0},          {" 12", 0},     {"32768", 32768},     {"32769", 0},
                 {"99999999999999999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(signon::formLength(c.value), c.expected) << (c.value != nullptr ? c.value : "(none)");
}

TEST(SignonForm, FormCheck) {
    const struct {
        const char* name;
        const char* body;
        unsigned long expected;
        const char* typedName;
    } cases[] = {
        {"password change", "resource=payroll&hidden_target_typed_name=r%3Apayroll&password1=p&password2=p", 0,
         "r:payroll"},
        {"user ID only", "resource=apps&hidden_target_typed_name=g%3Aapps&userid=u", 0, "g:apps"},
        {"no resource", "hidden_target_typed_name=r%3Ax&userid=u", 0x38cf027a, ""},
        {"typed name with a blank first: the resource must be typed", "resource=x&hidden_target_typed_name=+r%3Ax&userid=u",
         0x38cf0274, ""},
        {"no typed name, resource typed T:", "resource=T%3Apayroll&userid=u", 0, "T:payroll"},
        {"no typed name, resource typed G:", "resource=G%3Aapps&userid=u", 0, "G:apps"},
        {"neither user ID nor password", "resource=x&hidden_target_typed_name=r%3Ax&update=u", 0x38cf0279, ""},
        {"different passwords", "resource=x&hidden_target_typed_name=r%3Ax&password1=a&password2=b", 0x38cf0277,
         ""},
        {"only the confirmation", "resource=x&hidden_target_typed_name=r%3Ax&userid=u&password2=b", 0x38cf0277, ""},
        {"the confirmation alone", "resource=x&hidden_target_typed_name=r%3Ax&password2=b", 0x38cf0277, ""},
        {"password without confirmation", "resource=x&hidden_target_typed_name=r%3Ax&password1=a", 0x38cf0277, ""},
        {"empty fields count as none", "resource=&hidden_target_typed_name=&userid=", 0x38cf027a, ""},
    };
    for (const auto& c : cases) {
        signon::UpdateTarget target;
        EXPECT_EQ(signon::validateUserInput(signon::parseForm(c.body), target), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(target.typedName, c.typedName) << c.name;
        }
    }
}

class SignonPage : public ::testing::Test {
protected:
    void SetUp() override {
        webmsg_init("kxdaemon_tests");
        bexa_define_messages();
    }
};

// A name and user ID with markup are text in the cell and stay inside
// their script strings in the click handler; typed names that are neither
// resources nor groups get no row.
TEST_F(SignonPage, TableRowsEscapeVaultValues) {
    const std::string rows = signon::tableRows(
        "en", {{"r:pay<b>&\"q'", "u'1\"<x>"}, {"g:apps", "al-apps"}, {"x:other", "nobody"}});
    EXPECT_THAT(rows, HasSubstr("> pay&lt;b&gt;&amp;&quot;q&#39; </a> <td> u&#39;1&quot;&lt;x&gt;\n"));
    EXPECT_THAT(rows, HasSubstr("res_update('pay\\x3cb\\x3e\\x26\\x22q\\x27', 'r:pay\\x3cb\\x3e\\x26\\x22q\\x27', "
                                "'u\\x271\\x22\\x3cx\\x3e')"));
    EXPECT_THAT(rows, HasSubstr("<tr> <td> Resource Group <td> <a href=\"#res_selected\" "
                                "onclick=\"res_update('apps', 'g:apps', 'al-apps')\"> apps </a> <td> al-apps\n"));
    EXPECT_THAT(rows, HasSubstr("<tr> <td> Resource <td>"));
    EXPECT_THAT(rows, Not(HasSubstr("other")));
    EXPECT_THAT(rows, Not(HasSubstr("<b>")));
    // Each handler attribute closes where its own quote stands.
    for (size_t at = rows.find("onclick=\""); at != std::string::npos; at = rows.find("onclick=\"", at + 1)) {
        const size_t end = rows.find("\">", at + 9);
        ASSERT_NE(end, std::string::npos);
        const std::string handler = rows.substr(at + 9, end - at - 9);
        EXPECT_EQ(handler.find_first_of("<>&\""), std::string::npos) << handler;
        EXPECT_EQ(handler.back(), ')') << handler;
    }
    EXPECT_EQ(signon::scriptStringEscape("a\\b\n\xe2\x80\xa8z\xc3\xa9"), "a\\x5cb\\x0a\\u2028z\xc3\xa9");
}

// The user name is one attribute value of the vault entry's first RDN,
// whatever it holds: a name can neither add an RDN nor move the entry
// below another one.
TEST(SignonVault, TheEntryDnEscapesTheUserName) {
    const std::string user = "uid=u,ou=people,dc=corp";
    const struct {
        std::string name;
        const char* escaped;
    } cases[] = {
        {"dave", "dave"},
        {"doe,john", "doe\\,john"},
        {"a+cn=b", "a\\+cn\\=b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"<tag>", "\\<tag\\>"},
        {"a;b", "a\\;b"},
        {"#first", "\\#first"},
        {"in#side", "in#side"},
        {" lead", "\\ lead"},
        {"trail ", "trail\\ "},
        {"in side", "in side"},
        {std::string("nul\0x", 5), "nul\\00x"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signon::stubVaultEntry(c.name, user), std::string("cn=") + c.escaped + "," + user) << c.name;
}

// Every code of the registry adapter and vault shows as its status of the
// registry catalog, with that status's own text and its decimal number.
TEST_F(SignonPage, LibraryCodesShowTheirStatusTextAndNumber) {
    const struct {
        unsigned long code;
        unsigned long status;
    } rows[] = {{2, 0x14c01391},    {4, 0x14c0138f},    {5, 0x14c0139b},    {6, 0x14c0139c},
                {7, 0x14c01390},    {8, 0x14c01397},    {11, 0x14c013a4},   {13, 0x14c01394},
                {14, 0x14c01396},   {17, 0x14c0138d},   {19, 0x14c0139a},   {24, 0x14c01395},
                {28, 0x14c01399},   {29, 0x14c01392},   {31, 0x14c01393},   {1000, 0x14c0139d},
                {1001, 0x14c01387}, {1002, 0x14c01388}, {1003, 0x14c01385}, {1004, 0x14c01384},
                {1005, 0x14c01389}, {1006, 0x14c01386}, {1008, 0x14c013c0}, {1009, 0x14c013c1},
                {1012, 0x14c0138b}};
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        const signon::Shown shown = signon::shownLibraryCode(row.code);
        EXPECT_EQ(shown.text, row.status) << row.code;
        EXPECT_EQ(shown.number, row.status) << row.code;
        const std::string text = signon::message("en", row.status);
        EXPECT_FALSE(text.empty()) << row.code;
        EXPECT_THAT(text, Not(HasSubstr("Unknown message"))) << row.code;
        texts.push_back(text);
        EXPECT_EQ(signon::resultLine("en", shown), "<br> " + text + " (" + std::to_string(row.status) + ").\n");
    }
    // Each status has a text of its own.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    EXPECT_EQ(signon::resultLine("en", signon::shownLibraryCode(2)),
              "<br> " + signon::message("en", 0x14c01391) + " (348132241).\n");
    // A status of the catalog's range keeps its own text; one beyond it
    // shows the unknown error's text with its own number.
    const signon::Shown lookUp = signon::shownLibraryCode(0x14c01430);
    EXPECT_EQ(lookUp.text, 0x14c01430u);
    const signon::Shown beyond = signon::shownLibraryCode(0x14c01900);
    EXPECT_EQ(beyond.text, 0x14c0139du);
    EXPECT_EQ(beyond.number, 0x14c01900u);
    EXPECT_EQ(signon::resultLine("en", signon::shownLibraryCode(0)), "<br> QNFWA0635E   Completed successfully.");
    EXPECT_EQ(signon::resultLine("en", 0x38cf0277UL), "<br> QNFWA0631E   Passwords don't match. (953090679).\n");
}

}  // namespace
