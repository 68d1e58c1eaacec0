// The certificate document, the rule's output framing, the search string
// and the module options: the pieces of the certificate mapping below the
// module's entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DVWCertRulesEngine.h"
#include "DVWCertUserRegistry.h"
#include "DVWTlkitAttrMap.h"
#include "DVWXMLCertificate.h"
#include "certmapper_options.h"

namespace {

// The file is read in binary mode, so its bytes reach the comparison unchanged. A file that can't
// be opened gives an empty string, and the comparison with the document then fails instead of the
// read.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every element of the table, in table order, with a value of its own;
// the subject DN and a few others carry what must be escaped.
struct Elements {
    // The entries of list point into these strings and info points at list. So texts is filled
    // completely before the first pointer is taken, and an Elements object is used where it was
    // built: a copy would still point into the first one.
    std::vector<std::string> texts;
    std::vector<ytauthn_cert_element_t> list;
    ytauthn_ssl_info_t info{};
    explicit Elements(bool withSubject = true) {
        for (int i = 0; i < DVWTlkitAttrMap::numCertificateElements_; ++i) {
            const auto& e = DVWTlkitAttrMap::certificateElements_[i];
            if (e.id == 616 && !withSubject) continue;
            std::string text = std::string("v-") + e.name;
            if (e.id == 616) text = "CN=Doe\\2C John <j&d>,O=\"Kv\" 'Test'";
            if (e.id == 619) text = std::string("ctl\x01") + "x";
            if (e.id == 600) text = std::string("\x30\x82\x00", 3);  // binary, by its length
            texts.push_back(text);
        }
        // k counts the texts and i the table. They part once element 616 is skipped, so this loop
        // must skip exactly what the first loop skipped.
        size_t k = 0;
        for (int i = 0; i < DVWTlkitAttrMap::numCertificateElements_; ++i) {
            const auto& e = DVWTlkitAttrMap::certificateElements_[i];
            if (e.id == 616 && !withSubject) continue;
            // The serial number without a value (negative length) is left out.
            const uint32_t size = e.id == 602 ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(texts[k].size());
            // The subject goes in with length 0 although its text isn't empty. The golden test
            // still expects the whole name in the document, so the import must not depend on this
            // length for element 616.
            list.push_back({e.id, texts[k].data(), e.id == 616 ? 0u : size});
            ++k;
        }
        info = {static_cast<uint32_t>(list.size()), list.data()};
    }
};

// Serves as a rule text that mentions every element. The blank after each name keeps neighbours
// from running together into names that aren't in the table.
std::string allNames() {
    std::string text;
    for (int i = 0; i < DVWTlkitAttrMap::numCertificateElements_; ++i)
        text += std::string(DVWTlkitAttrMap::certificateElements_[i].name) + " ";
    return text;
}

TEST(CertificateDocument, AllElementsMatchTheGoldenDocument) {
    // The golden file lists what this table yields, so a changed table stops the test here, before
    // a long and less telling text difference. Both have to be changed together.
    ASSERT_EQ(DVWTlkitAttrMap::numCertificateElements_, 46);
    DVWTlkitAttrMap map;
    map.initialize(allNames());
    Elements elements;
    DVWXMLCertificate doc;
    ASSERT_EQ(doc.import(map, &elements.info), 0u);
    const std::string golden = slurp(std::string(KV_CERTMAP_TEST_DATA) + "/certificate.xml");
    EXPECT_EQ(doc.document(), golden);
    // What the golden file shows, said once more where a fault would hide.
    EXPECT_NE(doc.document().find("<qmvtser:Value>CN=Doe, John &lt;j&amp;d&gt;,O=&quot;Kv&quot; &apos;Test&apos;"
                                  "</qmvtser:Value>"),
              std::string::npos);
    // A control character comes out as a character reference with two hex digits: byte 1 of
    // element 619 becomes &#x01; and the letters around it stay.
    EXPECT_NE(doc.document().find("<qmvtser:Value>ctl&#x01;x</qmvtser:Value>"), std::string::npos);
    EXPECT_EQ(doc.document().find("SerialNumber"), std::string::npos) << "an element without value is left out";
}

TEST(CertificateDocument, WithoutASubjectThePrincipalIsUnknownAndOnlyNamedElementsAppear) {
    DVWTlkitAttrMap map;
    // "DerSubjectDN" names "SubjectDN" too; "IssuerCN" only inside a
    // comment does not count.
    map.initialize(DVWCertRulesEngine::withoutComments("<x>DerSubjectDN</x>   <!-- IssuerCN --> ValidFromEx"));
    Elements elements(false);
    DVWXMLCertificate doc;
    ASSERT_EQ(doc.import(map, &elements.info), 0u);
    const std::string& d = doc.document();
    EXPECT_NE(d.find("<qmvtser:Value>unknown</qmvtser:Value>"), std::string::npos);
    for (const char* named : {"\"DerSubjectDN\"", "\"ValidFromEx\"", "\"ValidFrom\""})
        EXPECT_NE(d.find(named), std::string::npos) << named;
    // IssuerCN stood only in the comment and SubjectCN nowhere. SubjectDN is different: the rule
    // text does name it, inside DerSubjectDN, but the certificate was built without element 616,
    // so there is nothing to write.
    for (const char* unnamed : {"\"IssuerCN\"", "\"SubjectCN\"", "\"SubjectDN\""})
        EXPECT_EQ(d.find(unnamed), std::string::npos) << unnamed;

    DVWTlkitAttrMap none;
    // A rule text that names no element still gives a valid import. The attribute list is written
    // with nothing between its two tags.
    none.initialize("<xsl:template/>");
    ASSERT_EQ(doc.import(none, &elements.info), 0u);
    EXPECT_NE(doc.document().find("  <qmvtser:AttributeList>\n  </qmvtser:AttributeList>\n"), std::string::npos);
}

TEST(CertificateDocument, EscapesByteByByte) {
    // A count of -1 reads up to the terminating NUL, any other count is an upper limit, and a NUL
    // byte ends the text even within it. A backslash with one or two hex digits is decoded first
    // and escaped afterwards: \3c becomes < and then &lt;. Without a hex digit behind it the
    // backslash stays, as in \zz.
    const struct {
        std::string in;
        long count;
        std::string out;
    } cases[] = {
        {"a\\2Cb", -1, "a,b"},          {"\\3c", -1, "&lt;"},        {"\\4", -1, "&#x04;"},
        {"\\zz", -1, "\\zz"},           {"tab\tlf\n", -1, "tab\tlf\n"}, {std::string("\x7f\xc3\xa9"), -1, "\x7f\xc3\xa9"},
        {"abcdef", 3, "abc"},           {std::string("ab\0cd", 5), 5, "ab"}, {"\\00", -1, "&#x00;"},
    };
    for (const auto& c : cases) {
        // The text is appended to the document, so each case needs a new one.
        DVWXMLCertificate doc;
        doc.appendPrintable(c.in.data(), c.count);
        EXPECT_EQ(doc.document(), c.out) << c.in;
    }
}

TEST(RuleOutput, IsFramedByExclamationMarks) {
    // White space outside the frame goes, and one mark is taken off each end; marks and blanks
    // inside belong to the answer. Two marks alone are a valid empty answer, while a single mark
    // can't be both ends and fails.
    const struct {
        std::string output;
        bool cut;
        unsigned long status;
        std::string result;
    } cases[] = {
        {"!alice!", false, 0, "alice"},
        {"\n  !al ice!\n\t", false, 0, "al ice"},
        {"!!", false, 0, ""},
        {"!", false, 0x1005b3b4, ""},
        {"   !   ", false, 0x1005b3b4, ""},
        {"!alice", false, 0x1005b3b4, ""},
        {"alice!", false, 0x1005b3b4, ""},
        {"", false, 0x1005b3b4, ""},
        {"!userreg base='dc=x' attr='dn' !(mail=a)!", false, 0, "userreg base='dc=x' attr='dn' !(mail=a)"},
        {"!" + std::string(2000, 'a') + "!", true, 0x1005b3b4, ""},  // cut: the answer is not whole
    };
    for (const auto& c : cases) {
        // The old value shows that a failure also clears the result, so no earlier answer can be
        // taken for the current one.
        std::string result = "old";
        EXPECT_EQ(DVWCertRulesEngine::frame(c.output, c.cut, result), c.status) << c.output;
        EXPECT_EQ(result, c.result) << c.output;
    }
}

TEST(RuleFile, CommentsAndTheBlanksBeforeThemGo) {
    EXPECT_EQ(DVWCertRulesEngine::withoutComments("a  <!-- x -->b<!--y-->c"), "abc");
    // A comment that is never closed stays in the text together with the blanks before it.
    EXPECT_EQ(DVWCertRulesEngine::withoutComments("a <!-- open"), "a <!-- open");
    EXPECT_EQ(DVWCertRulesEngine::withoutComments("\t<!--x-->z"), "\tz") << "only blanks go with a comment";
}

TEST(SearchString, SplitsIntoBaseAttributeAndFilter) {
    // Text that isn't a search at all gets kNoSearchString, while one that begins like a search
    // but lacks a part, a quote or the filter gets kMalformed. Doubled quotes are handed on as
    // they stand, and blanks around the filter go.
    const struct {
        std::string text;
        unsigned long status;
        std::string base, attr, filter;
    } cases[] = {
        {"userreg base='dc=corp,dc=test' attr='dn' !(mail=a@corp.test)", 0, "dc=corp,dc=test", "dn",
         "(mail=a@corp.test)"},
        {"userreg base='ou=x' attr='uid' !   (cn=b)  ", 0, "ou=x", "uid", "(cn=b)"},
        {"userreg base='o=it''s' attr='DN' !(uid=c)", 0, "o=it''s", "DN", "(uid=c)"},
        {"alice", DVWCertUserRegistry::kNoSearchString, "", "", ""},
        {"cn=alice,o=x", DVWCertUserRegistry::kNoSearchString, "", "", ""},
        {"userreg base='dc=x' !(uid=a)", DVWCertUserRegistry::kMalformed, "", "", ""},
        {"userreg base='dc=x' attr=uid !(uid=a)", DVWCertUserRegistry::kMalformed, "", "", ""},
        {"userreg base=dc=x attr='uid' !(uid=a)", DVWCertUserRegistry::kMalformed, "", "", ""},
        {"userreg base='dc=x' attr='uid' !", DVWCertUserRegistry::kMalformed, "", "", ""},
        {"userreg base='dc=x' attr='uid", DVWCertUserRegistry::kMalformed, "", "", ""},
    };
    for (const auto& c : cases) {
        // The outputs start filled, so the failing cases also prove that all three are emptied.
        std::string base = "b", attr = "a", filter = "f";
        EXPECT_EQ(DVWCertUserRegistry::parseSearchString(c.text, base, attr, filter), c.status) << c.text;
        EXPECT_EQ(base, c.base) << c.text;
        EXPECT_EQ(attr, c.attr) << c.text;
        EXPECT_EQ(filter, c.filter) << c.text;
    }
}

TEST(ModuleOptions, EitherOrderGivesTheSameValues) {
    // In the first text the rule's value starts at 5 and debug= at 16 ends it; the blank left at
    // its end is then dropped. For debug= the value starts at 22, and rule= at 0 lies before that,
    // so the value runs to the end of the text.
    for (const std::string joined : {"rule=/etc/r.xsl debug=7 ", "debug=7 rule=/etc/r.xsl "}) {
        EXPECT_EQ(certmapper::findOption(joined, "rule="), "/etc/r.xsl") << joined;
        EXPECT_EQ(certmapper::findOption(joined, "debug="), "7") << joined;
        EXPECT_EQ(certmapper::findOption(joined, "cfgfile="), "") << joined;
    }
    EXPECT_EQ(certmapper::findOption("cfgfile=/c.conf debug=2 ", "cfgfile="), "/c.conf");
    // Only blanks at the end are dropped, so a path may contain one.
    EXPECT_EQ(certmapper::findOption("rule=/a b.xsl ", "rule="), "/a b.xsl");
}

}  // namespace
