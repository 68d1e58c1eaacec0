#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_trace.h"
#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "zkn/zkn_charset_decoder.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_locale_decision.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"

namespace {

std::string text(const ZKNString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }
std::string text(const ZKNLCPString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }
std::string local() { return nqe_get_cs_name(zknsvc_get_local_code_page()); }

// A configuration manager over a kvsarnik.conf written by the test.
class Config {
public:
    explicit Config(const std::string& body) {
        char tmpl[] = "/tmp/zkn_locale_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/kvsarnik.conf";
        std::ofstream(path_) << body;
        status_ = mgr_.initialize(path_.c_str());
    }
    ~Config() {
        mgr_.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ZKNConfigMgr& mgr() { return mgr_; }
    const std::string& path() const { return path_; }
    uint32_t status() const { return status_; }

private:
    std::string dir_, path_;
    ZKNConfigMgr mgr_;
    uint32_t status_ = 0;
};

struct Lists {
    std::string charsets, converters, languages;
};

Lists listsOf(const ZKNLocaleDecisionMaker& maker, const char* acceptCharset, const char* acceptLanguage,
              const char* agent) {
    ZKNString charsets, languages;
    ZKNLCPString converters;
    maker.generateCharsetList(ZKNStringRef(acceptCharset), ZKNNCPStringRef(agent), &charsets, &converters);
    maker.generateLanguageList(ZKNStringRef(acceptLanguage), ZKNNCPStringRef(agent), &languages);
    return {text(charsets), text(converters), text(languages)};
}

TEST(LocaleDecision, CharsetAndLanguageLists) {
    Config conf(
        "[user-agent]\n*MSIE* = ja, Shift_JIS\nMozilla/5.0* = de,iso-8859-15, ISO-8859-15//TRANSLIT, x\n");
    ASSERT_EQ(conf.status(), 0u);
    ZKNLocaleDecisionMaker maker;
    ASSERT_EQ(maker.initialize(conf.mgr(), ZKNStringRef("www.example.com")), 0u);
    EXPECT_EQ(maker.initialize(conf.mgr(), ZKNStringRef("www.example.com")), DVZIC0015E);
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
        const Lists got = listsOf(maker, c.acceptCharset, c.acceptLanguage, c.agent);
        EXPECT_EQ(got.charsets, c.charsets) << c.agent;
        EXPECT_EQ(got.converters, c.converters) << c.agent;
        EXPECT_EQ(got.languages, c.languages) << c.agent;
    }
    maker.shutdown();
    maker.shutdown();
    EXPECT_FALSE(maker.isInitialized());
}

// The owner's flags win over the global ones; the owner's qualified
// "user-agent" stanza is merged with the plain one, its value winning for
// the same pattern, and another owner sees only the plain rules.
TEST(LocaleDecision, OwnerSettingsOverTheGlobalOnes) {
    Config conf(
        "[kvweb-plugins]\nuse-accept-charset-header = false\nuse-accept-language-header = false\n"
        "[www.example.com]\nuse-accept-language-header = true\n"
        "[user-agent]\n*MSIE* = ja, Shift_JIS\n*Opera* = ru, koi8-r\n"
        "[user-agent:www.example.com]\n*MSIE* = ko, EUC-KR\n");
    ASSERT_EQ(conf.status(), 0u);
    ZKNLocaleDecisionMaker owner, other;
    ASSERT_EQ(owner.initialize(conf.mgr(), ZKNStringRef("www.example.com")), 0u);
    ASSERT_EQ(other.initialize(conf.mgr(), ZKNStringRef("other.example.com")), 0u);
    struct Case {
        const ZKNLocaleDecisionMaker* maker;
        const char* agent;
        std::string charsets, languages;
    } cases[] = {
        {&owner, "MSIE 6", "EUC-KR," + local(), "de,,ko"},
        {&owner, "Opera/9", "koi8-r," + local(), "de,,ru"},
        {&owner, "curl/8", local(), "de,"},
        {&other, "MSIE 6", "Shift_JIS," + local(), "ja"},
        {&other, "curl/8", local(), ""},
    };
    for (const Case& c : cases) {
        const Lists got = listsOf(*c.maker, "utf-8", "de", c.agent);
        EXPECT_EQ(got.charsets, c.charsets) << c.agent;
        EXPECT_EQ(got.languages, c.languages) << c.agent;
    }
}

TEST(LocaleDecision, InvalidRulesAreRefused) {
    auto& log = zkntest::LogCapture::get();
    for (const char* value : {"", "  ", "ja", "ja,  ", "ja,\t"}) {
        Config conf(std::string("[user-agent]\n*Agent* = ") + value + "\n");
        ASSERT_EQ(conf.status(), 0u);
        log.clear();
        ZKNLocaleDecisionMaker maker;
        EXPECT_EQ(maker.initialize(conf.mgr(), ZKNStringRef("www")), DVZIC0220E) << value;
        EXPECT_FALSE(maker.isInitialized());
        ASSERT_TRUE(log.has(DVZIC0219E)) << value;
        EXPECT_NE(log.textOf(DVZIC0219E).find("*Agent*"), std::string::npos);
        EXPECT_NE(log.textOf(DVZIC0219E).find(conf.path()), std::string::npos);
    }
    // A value starting with a comma (no language) is a rule.
    Config conf("[user-agent]\n*Agent* = ,Shift_JIS\n");
    ZKNLocaleDecisionMaker maker;
    EXPECT_EQ(maker.initialize(conf.mgr(), ZKNStringRef("www")), 0u);
}

// Everything the base trace service writes for one component.
class TraceCapture {
public:
    explicit TraceCapture(const char* component) : component_(component) {
        kv_trace_init("kvsarnik");
        kv_trace_set_writer(&TraceCapture::write, this);
    }
    ~TraceCapture() { kv_trace_set_writer(nullptr, nullptr); }
    std::string lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    static void write(const char* component, const char*, int, int, const char* text, void* self) {
        auto* capture = static_cast<TraceCapture*>(self);
        std::lock_guard<std::mutex> guard(capture->mutex_);
        if (capture->component_ == component) capture->lines_.append(text).append("\n");
    }
    std::string component_;
    std::mutex mutex_;
    std::string lines_;
};

TEST(CharsetDecoder, TracesItsChoice) {
    Config conf("[kvweb-plugins]\nuse-accept-charset-header = true\n");
    TraceCapture capture("kvsarnik.charset");
    ZKNCharsetDecoder decoder;
    ASSERT_EQ(decoder.initialize(conf.mgr(), ZKNString("www", 3)), 0u);
    ZKNTrace* trace = ZKNCharsetDecoder::trace();
    ASSERT_NE(trace, nullptr);
    trace->setLevel(4);
    ZKNCharsetDecoder::Context context;
    ZKNString out;
    EXPECT_EQ(decoder.decode(ZKNStringRef("iso-8859-1"), ZKNNCPStringRef("agent"), ZKNStringRefT<char>("caf\xe9", 4),
                             &out, &context),
              0u);
    EXPECT_EQ(decoder.decode(ZKNStringRef("iso-8859-1"), ZKNNCPStringRef("agent"), ZKNStringRefT<char>("", 0), &out,
                             &context),
              zkn_s_charset_decode_failed);
    trace->setLevel(0);
    const std::string lines = capture.lines();
    EXPECT_NE(lines.find("  charset list: iso-8859-1," + local()), std::string::npos) << lines;
    EXPECT_NE(lines.find("  decoded with : "), std::string::npos) << lines;
    EXPECT_NE(lines.find("  decode failed"), std::string::npos) << lines;
}

TEST(CharsetDecoder, RoundTripsPickTheCharset) {
    Config conf("");
    ZKNCharsetDecoder decoder;
    ASSERT_EQ(decoder.initialize(conf.mgr(), ZKNString("www", 3)), 0u);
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
