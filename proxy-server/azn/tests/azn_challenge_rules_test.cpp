// Authentication challenge rules: validation with its messages, and which
// mechanisms a User-Agent is offered.
#include <gtest/gtest.h>

#include <string>

#include "authn/KXAuthChallengeRules.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "wns_msgs.h"

namespace {

// One bit for each mechanism, joined with OR in the result of findChallengeTypes: forms with basic
// authentication is 0x10 | 0x20 = 0x30.
constexpr unsigned kBa = 0x20, kForms = 0x10, kSpnego = 0x200, kCert = 0x4;

// The fixture sets which mechanisms are switched on, since rules are judged against the
// configuration: ba, forms, spnego and cert are usable, while token ("none") and eai (null) are
// known but off. The message capture is shared, so tests clear it before they look at what was
// logged.
class ChallengeRules : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = kxcfg;
        kxcfg.ba_ba_auth = const_cast<char*>("https");
        kxcfg.forms_forms_auth = const_cast<char*>("both");
        kxcfg.spnego_spnego_auth = const_cast<char*>("http");
        kxcfg.token_token_auth = const_cast<char*>("none");
        kxcfg.certificate_accept_client_certs = const_cast<char*>("optional");
        kxcfg.eai_eai_auth = nullptr;
        capture_ = &kvtest::MessageCapture::get();
    }
    void TearDown() override { kxcfg = saved_; }
    KxConfig saved_;
    kvtest::MessageCapture* capture_ = nullptr;
};

TEST_F(ChallengeRules, ValidationNamesWhatIsWrong) {
    struct Case {
        const char* rule;
        unsigned long message;  // 0: valid
        const char* insert;     // part of the logged text
    };
    // Each fault returns the same status, and the logged message tells them apart: unknown name,
    // mechanism switched off, name used twice, or bad syntax. Names are case-sensitive, and "ba
    // forms" is one unknown name because only a comma separates. For syntax errors the caret marks
    // the position: in "[+a/b]forms" it stands under the slash, at offset 3, and in "[+*]" just
    // past the end.
    const Case cases[] = {
        {"", 0, nullptr},
        {"ba, forms", 0, nullptr},
        {"[-*MSIE*;+*]spnego,forms", 0, nullptr},
        {"[+Mozilla 5.0_x?]ba", 0, nullptr},
        {"cert", 0, nullptr},
        {"kerberos", QNFAD0457E, "kerberos"},
        {"Forms", QNFAD0457E, "Forms"},
        {"token", QNFAD0458E, "token"},
        {"eai", QNFAD0458E, "eai"},
        {"ba,[+*]ba", QNFAD0459E, "ba"},
        {"[+]forms", QNFAD0460E, "[+]forms\n  ^"},
        {"[+a/b]forms", QNFAD0460E, "[+a/b]forms\n   ^"},
        {"[*]forms", QNFAD0460E, "[*]forms\n ^"},
        {"[+*]", QNFAD0460E, "[+*]\n    ^"},
        {"ba,,forms", QNFAD0460E, "ba,,forms\n   ^"},
        {"ba forms", QNFAD0457E, "ba forms"},
    };
    for (const Case& c : cases) {
        capture_->clear();
        const unsigned long st = KXAuthChallengeRules::validateAuthChallengeRule(c.rule);
        EXPECT_EQ(st, c.message == 0 ? 0u : QNFCF0528W) << c.rule;
        if (c.message != 0) {
            const std::string text = capture_->textOf(c.message);
            EXPECT_NE(text.find(c.insert), std::string::npos) << c.rule << ": " << text;
        }
    }
}

TEST_F(ChallengeRules, UserAgentsAreOfferedByTheFirstMatchingRule) {
    KXAuthChallengeRules rules;
    // Patterns are tried from left to right and the first match decides; ba has none and is
    // offered to everyone. The MSIE agent meets the minus pattern first, so spnego is withheld,
    // and it has no Firefox, so only ba is left.
    ASSERT_EQ(rules.initialize("[-*MSIE*;+*]spnego, [+*Firefox*]forms,ba"), 0u);
    struct Case {
        const char* agent;
        unsigned offered;
    };
    const Case cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 6.0)", kBa},
        {"Mozilla/5.0 Firefox/120", kSpnego | kForms | kBa},
        {"curl/8", kSpnego | kBa},
        {"msie lower case", kSpnego | kBa},  // patterns are case-sensitive
    };
    for (const Case& c : cases) EXPECT_EQ(rules.findChallengeTypes(c.agent), c.offered) << c.agent;

    capture_->clear();
    // Without an agent nothing is offered, not even ba, and exactly one warning is logged.
    EXPECT_EQ(rules.findChallengeTypes(nullptr), 0u);
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{QNFNS1212W});

    EXPECT_EQ(rules.authNameToValue("cert"), kCert);
    // A mechanism that is switched off gives 0, just like an unknown name.
    EXPECT_EQ(rules.authNameToValue("token"), 0u);
    EXPECT_EQ(rules.authNameToValue("other"), 0u);
}

TEST_F(ChallengeRules, InvalidTextGivesNoRules) {
    KXAuthChallengeRules rules;
    // The result is 0 even for a rule that fails validation, so callers must ask empty() to learn
    // that nothing was loaded. The valid first "ba" is not kept either.
    ASSERT_EQ(rules.initialize("ba,ba"), 0u);
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ(rules.findChallengeTypes("any"), 0u);
    KXAuthChallengeRules none;
    ASSERT_EQ(none.initialize(nullptr), 0u);
    EXPECT_TRUE(none.empty());
}

}  // namespace
