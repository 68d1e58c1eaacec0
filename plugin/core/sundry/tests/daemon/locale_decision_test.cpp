#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "zkn/zkn_charset_decoder.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_locale_decision.h"
#include "zkn_log_capture.h"

namespace {

std::string text(const ZKNString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }
std::string text(const ZKNLCPString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }
std::string local() { return nqe_get_cs_name(zknsvc_get_local_code_page()); }

TEST(LocaleDecision, CharsetAndLanguageLists) {
    ZKNLocaleDecisionMaker maker;
    ASSERT_EQ(maker.initialize(true, true,
                               {{"*MSIE*", "ja, Shift_JIS"}, {"Mozilla/5.0*", "de,iso-8859-15, ISO-8859-15//TRANSLIT, x"}},
                               "kvsarnik.conf"),
              0u);
    EXPECT_EQ(maker.initialize(true, true, {}, "kvsarnik.conf"), DVZIC0015E);
    struct Case {
        const char* acceptCharset;
        const char* acceptLanguage;
        const char* agent;
        std::string charsets, converters, languages;
    } cases[] = {
        {"iso-8859-1;q=0.3, utf-8", "", "curl/8", "utf-8,iso-8859-1," + local(), "utf-8,iso-8859-1," + local(), ""},
        {"*", "en", "Mozilla/4.0 (MSIE 6)", "Shift_JIS," + local(), "Shift_JIS," + local(), "en,C,,ja"},
        {"", "fr-ca", "Mozilla/5.0 (X11)", "iso-8859-15," + local(), "ISO-8859-15//TRANSLIT," + local(),
         "fr_CA,fr,,de"},
    };
    for (const Case& c : cases) {
        ZKNString charsets, languages;
        ZKNLCPString converters;
        maker.generateCharsetList(ZKNStringRef(c.acceptCharset), ZKNNCPStringRef(c.agent), &charsets, &converters);
        maker.generateLanguageList(ZKNStringRef(c.acceptLanguage), ZKNNCPStringRef(c.agent), &languages);
        EXPECT_EQ(text(charsets), c.charsets) << c.agent;
        EXPECT_EQ(text(converters), c.converters) << c.agent;
        EXPECT_EQ(text(languages), c.languages) << c.agent;
    }
    // With the header flags off only the rules (and the local code page) count.
    ZKNLocaleDecisionMaker rulesOnly;
    ASSERT_EQ(rulesOnly.initialize(false, false, {{"*MSIE*", ",Shift_JIS"}}, "kvsarnik.conf"), 0u);
    ZKNString charsets, languages;
    rulesOnly.generateCharsetList(ZKNStringRef("utf-8"), ZKNNCPStringRef("MSIE"), &charsets, nullptr);
    rulesOnly.generateLanguageList(ZKNStringRef("en"), ZKNNCPStringRef("MSIE"), &languages);
    EXPECT_EQ(text(charsets), "Shift_JIS," + local());
    EXPECT_EQ(text(languages), "");
}

TEST(LocaleDecision, InvalidRulesAreRefused) {
    auto& log = zkntest::LogCapture::get();
    for (const char* value : {"", "  ", "ja", "ja,  ", "ja,\t"}) {
        log.clear();
        ZKNLocaleDecisionMaker maker;
        EXPECT_EQ(maker.initialize(true, true, {{"*Agent*", value}}, "/etc/kvsarnik.conf"), DVZIC0220E) << value;
        EXPECT_FALSE(maker.isInitialized());
        ASSERT_TRUE(log.has(DVZIC0219E)) << value;
        EXPECT_NE(log.textOf(DVZIC0219E).find("*Agent*"), std::string::npos);
    }
}

TEST(CharsetDecoder, RoundTripsPickTheCharset) {
    ZKNCharsetDecoder decoder;
    ASSERT_EQ(decoder.decisionMaker().initialize(true, true, {}, "kvsarnik.conf"), 0u);
    const bool localIsUtf8 = local() == "UTF-8";
    struct Case {
        const char* acceptCharset;
        std::string data;
        unsigned long status;
        std::string out;
        bool decoded;  // a charset was recorded
    } cases[] = {
        {"us-ascii", "plain", 0, "plain", true},
        {"us-ascii, iso-8859-1", "caf\xe9", 0, "caf\xc3\xa9", true},
        {"utf-8, iso-8859-1", "caf\xc3\xa9", 0, "caf\xc3\xa9", false},
        {"no-such-charset, iso-8859-1", "\xe9t\xe9", 0, "\xc3\xa9t\xc3\xa9", true},
        {"iso-8859-1", "", zkn_s_charset_decode_failed, "", false},
    };
    for (const Case& c : cases) {
        ZKNCharsetDecoder::Context context;
        ZKNString out;
        ZKNStringRefT<char> data(c.data.data(), static_cast<int>(c.data.size()));
        EXPECT_EQ(decoder.decode(ZKNStringRef(c.acceptCharset), ZKNNCPStringRef("agent"), data, &out, &context), c.status)
            << c.acceptCharset;
        EXPECT_EQ(text(out), c.out) << c.acceptCharset;
        EXPECT_EQ(context.handle() != nullptr, c.decoded) << c.acceptCharset;
        if (c.status != 0) continue;
        // Further fields of the request are decoded alike; empty data too.
        ZKNString again;
        EXPECT_EQ(decoder.decode(context, data, &again), 0u);
        EXPECT_EQ(text(again), c.out);
        EXPECT_EQ(decoder.decode(context, ZKNStringRefT<char>("", 0), &again), 0u);
        EXPECT_EQ(text(again), "");
    }
    if (!localIsUtf8) {
        ZKNCharsetDecoder::Context context;
        ZKNString out;
        const std::string bad = "\xff\xfe";
        EXPECT_EQ(decoder.decode(ZKNStringRef("us-ascii"), ZKNNCPStringRef("agent"),
                                 ZKNStringRefT<char>(bad.data(), 2), &out, &context),
                  zkn_s_charset_decode_failed);
        EXPECT_TRUE(out.isEmpty());
    }
    ZKNCharsetDecoder::Context ascii;
    ZKNString out;
    ASSERT_EQ(decoder.decode(ZKNStringRef("us-ascii"), ZKNNCPStringRef("agent"), ZKNStringRefT<char>("abc", 3), &out,
                             &ascii),
              0u);
    EXPECT_EQ(decoder.decode(ascii, ZKNStringRefT<char>("\xe9", 1), &out), zkn_s_charset_decode_failed);
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
