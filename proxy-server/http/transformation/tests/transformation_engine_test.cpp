// The transformation engine: rules from the stanza (refused names and
// sheets), each compiled once, run on requests and responses; unknown
// rules, empty and long outputs; the trace of rule texts and documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "http/transformation/HTTPTransformationRule.h"
#include "kv/kv_trace.h"
#include "kvtest/msg_capture.h"
#include "transformation_test_support.h"
#include "wad_msgs.h"
#include "wns_msgs.h"
#include "wwa_azn_msgs.h"

namespace {

using transformation_test::sheet;
using transformation_test::Stanza;
using transformation_test::writeSheet;

// The trace lines written while the object lives.
class TraceLines {
public:
    // The writer gets this object as its context pointer, so the object has to stay at one address
    // while tracing is on; the destructor takes the writer out before the text is gone.
    TraceLines() {
        kv_trace_set_level_by_name(HTTPTransformationEngine::kTraceComponent, 9);
        kv_trace_set_writer(&TraceLines::write, this);
    }
    ~TraceLines() {
        kv_trace_set_writer(nullptr, nullptr);
        kv_trace_set_level_by_name(HTTPTransformationEngine::kTraceComponent, 0);
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }

private:
    static void write(const char*, const char*, int, int, const char* text, void* self) {
        auto* lines = static_cast<TraceLines*>(self);
        std::lock_guard<std::mutex> hold(lines->mutex_);
        lines->text_.append(text).append("\n");
    }
    std::mutex mutex_;
    std::string text_;
};

// Gives each test a directory of its own for style sheets, and access to the captured messages.
// The capture is fetched, not created here, so a test clears it before the call whose messages it
// checks.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        // mkdtemp writes the final name over the six X, so the pattern must be a writable array;
        // dir_ takes a copy before it goes out of scope.
        char pattern[] = "/tmp/xslt_engine_XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string rule(const std::string& name, const std::string& body,
                     const std::string& output = "<xsl:output method=\"xml\" indent=\"no\"/>") {
        return writeSheet(dir_, name, sheet(body, output));
    }
    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes()) {
            if (c == code) return true;
        }
        return false;
    }
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
};

TEST_F(Engine, RulesFromTheStanza) {
    const std::string addhdr =
        rule("addhdr", "<HTTPResponseChange><Header action=\"add\" name=\"x-rule\">1</Header></HTTPResponseChange>");
    {
        // Entries without a name or a path are passed over.
        const Stanza stanza({{"addhdr", addhdr}, {"", addhdr}, {"nopath", ""}});
        // Three entries go in and one rule comes out, and the two passed over do not make
        // loadRules fail.
        HTTPTransformationEngine engine;
        EXPECT_EQ(engine.loadRules(stanza.list()), 0u);
        EXPECT_EQ(engine.ruleCount(), 1u);
        EXPECT_NE(engine.rule("addhdr"), nullptr);
        EXPECT_EQ(engine.rule("nopath"), nullptr);
        EXPECT_EQ(engine.rule("AddHdr"), nullptr) << "names match exactly";
    }
    {
        // Even an identical pair, same name and same file, makes the load fail.
        const Stanza stanza({{"addhdr", addhdr}, {"addhdr", addhdr}});
        HTTPTransformationEngine engine;
        capture_->clear();
        EXPECT_EQ(engine.loadRules(stanza.list()), xslt_rule_not_loaded);
        EXPECT_TRUE(capture_->codes().empty()) << "a name given twice is only refused";
    }
    // The start tag is never closed, so this file exists but cannot be parsed, while the next path
    // names no file at all.
    const std::string broken = writeSheet(dir_, "broken", "<xsl:stylesheet version=\"1.0\"");
    const std::string missing = dir_ + "/missing.xsl";
    for (const std::string& path : {broken, missing}) {
        const Stanza stanza({{"bad", path}});
        HTTPTransformationEngine engine;
        capture_->clear();
        EXPECT_EQ(engine.loadRules(stanza.list()), xslt_rule_not_loaded) << path;
        // The message must carry the path, since the return code is the same for both causes.
        EXPECT_NE(capture_->textOf(xslt_rule_failed).find(path), std::string::npos)
            << path << ": " << capture_->textOf(xslt_rule_failed);
        EXPECT_EQ(engine.ruleCount(), 0u);
    }
}

TEST_F(Engine, EachSheetIsCompiledOnce) {
    const Stanza stanza(
        {{"addhdr", rule("addhdr", "<HTTPResponseChange><Header action=\"add\" name=\"x-rule\">1</Header>"
                                   "</HTTPResponseChange>")},
         {"other", rule("other", "<HTTPResponseChange/>")}});
    HTTPTransformationEngine engine;
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    for (int i = 0; i < 50; ++i) {
        // A fresh response each round: adding a header that is already there joins the values, and
        // the check for exactly 1 would fail from the second round on.
        HTTPResponse response(0);
        response.statusCode = 200;
        ASSERT_EQ(engine.processResponse("Response=addhdr", &response), 0u);
        ASSERT_STREQ(response.headers.get("x-rule"), "1");
    }
    EXPECT_EQ(engine.compilations(), 2u);
    // A second initialisation is no new compilation.
    EXPECT_EQ(engine.loadRules(stanza.list()), 0u);
    EXPECT_EQ(engine.compilations(), 2u);
}

TEST_F(Engine, UnknownRulesLeaveTheMessageAlone) {
    const Stanza stanza({{"addhdr", rule("addhdr", "<HTTPResponseChange><Header action=\"add\" name=\"x-rule\">1"
                                                   "</Header></HTTPResponseChange>")}});
    HTTPTransformationEngine engine;
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    struct Case {
        const char* value;
        const char* named;
    };
    // The part after the equals sign is the rule's name; Resp has no equals sign, so the name
    // logged for it is empty.
    for (const Case& c : {Case{"Request=r1", "r1"}, Case{"Response=r1", "r1"}, Case{"Resp", ""}}) {
        capture_->clear();
        HTTPRequest request;
        request.method = "GET";
        request.url.buildUrl("/app/x");
        HTTPResponse response(0);
        response.statusCode = 200;
        // The third character picks the direction: q in Request, s in Response and in Resp.
        const unsigned long status = c.value[2] == 'q' ? engine.processRequest(c.value, &request, &response, nullptr)
                                                       : engine.processResponse(c.value, &response);
        EXPECT_EQ(status, 0u) << c.value;
        EXPECT_EQ(response.headers.get("x-rule"), nullptr) << c.value;
        EXPECT_TRUE(logged(QNFNS1209W)) << c.value;
        // The blank after the name makes the match exact: resource r1 followed by a blank, or for
        // the empty name two blanks after resource.
        EXPECT_NE(capture_->textOf(QNFNS1209W).find(std::string("resource ") + c.named + " "), std::string::npos)
            << capture_->textOf(QNFNS1209W);
    }
}

TEST_F(Engine, EmptyOutputFailsAndLongOutputIsAppliedWhole) {
    const std::string longBody(10000, 'x');
    // Text output with an empty template yields no character at all. In the long sheet the header
    // stands behind the 10000 characters of the body, so it is found only if the document was not
    // cut.
    const Stanza stanza({{"empty", rule("empty", "", "<xsl:output method=\"text\"/>")},
                         {"long", rule("long", "<HTTPResponseChange><Body>" + longBody + "</Body>"
                                               "<Header action=\"add\" name=\"x-after-body\">1</Header>"
                                               "</HTTPResponseChange>")}});
    HTTPTransformationEngine engine;
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    HTTPResponse response(0);
    response.statusCode = 200;
    capture_->clear();
    EXPECT_EQ(engine.processResponse("Response=empty", &response), QNFNS1202E);
    EXPECT_NE(capture_->textOf(xslt_rule_failed).find("--empty--"), std::string::npos);

    EXPECT_EQ(engine.processResponse("Response=long", &response), 0u);
    std::string body;
    char buffer[4096];
    size_t got = 0;
    while (response.body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) body.append(buffer, got);
    EXPECT_EQ(body.size(), longBody.size()) << "an output past 4095 characters is not cut";
    EXPECT_STREQ(response.headers.get("x-after-body"), "1");
}

TEST_F(Engine, RequestRulesMarkTheirChangesAndMayAnswer) {
    // host changes the request, deny answers it with a whole response, and broken has a header
    // without an action, which cannot be applied.
    const Stanza stanza(
        {{"host", rule("host", "<HTTPRequestChange><Header action=\"update\" name=\"host\">b.example</Header>"
                               "</HTTPRequestChange>")},
         {"deny", rule("deny", "<HTTPResponseChange action=\"replace\"><StatusCode>403</StatusCode>"
                               "<Reason>Forbidden</Reason><Body>no</Body></HTTPResponseChange>")},
         {"broken", rule("broken", "<HTTPRequestChange><Header name=\"x\">1</Header></HTTPRequestChange>")}});
    HTTPTransformationEngine engine;
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    HTTPRequest request;
    request.method = "GET";
    request.url.buildUrl("/app/x");
    request.headers.put("host", "a.example");
    HTTPResponse response(0);
    h_s_t h;
    EXPECT_EQ(engine.processRequest("Request=host", &request, &response, &h), 0u);
    // Both flags are masked and compared, so the test also fails if a mere host change sets the
    // flag that belongs to a changed URI.
    EXPECT_EQ(h.flags & (H_FLAG_DISPATCH_1 | H_FLAG_DISPATCH_2), static_cast<uint32_t>(H_FLAG_DISPATCH_1));
    EXPECT_STREQ(request.headers.get("host"), "b.example");

    // The code tells the caller that a response was generated; it lands in the response object
    // passed along.
    EXPECT_EQ(engine.processRequest("Request=deny", &request, &response, &h), QNFAD0414I);
    EXPECT_EQ(response.statusCode, 403u);
    // The engine reports its own code for a change document that cannot be applied, not the
    // QNFNS1203E that applyChanges returns.
    EXPECT_EQ(engine.processRequest("Request=broken", &request, &response, &h), QNFNS1202E);
}

TEST_F(Engine, TraceShowsRuleTextsWithoutCommentsAndDocumentsWithoutSecrets) {
    // Written out in full, because the blanks and comments around the template are what is
    // checked. The sheet copies the x-token header into authorization and the sid cookie into its
    // own new value, so credentials stand in the view as well as in the change document.
    const std::string path = writeSheet(
        dir_, "traced",
        "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "\n   <!-- first comment -->\n<xsl:template match=\"/\"><!--second--><HTTPResponseChange>"
        "<Header action=\"add\" name=\"authorization\"><xsl:value-of select=\"//Header[@name='x-token']\"/>"
        "</Header><Cookie action=\"update\" name=\"sid\"><Content>"
        "<xsl:value-of select=\"//Cookie[@name='sid']/Value\"/>-2</Content></Cookie>"
        "<Header action=\"add\" name=\"x-plain\">visible</Header>"
        "</HTTPResponseChange></xsl:template>\n</xsl:stylesheet>\n");
    const Stanza stanza({{"traced", path}});
    HTTPTransformationEngine engine;
    // Must exist before loadRules, whose trace lines are checked too, and is destroyed before the
    // engine.
    TraceLines lines;
    engine.registerTrace();
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    const HTTPTransformationRule* traced = engine.rule("traced");
    ASSERT_NE(traced, nullptr);
    EXPECT_EQ(traced->text().find("first comment"), std::string::npos);
    EXPECT_EQ(traced->text().find("second"), std::string::npos);
    // Of line break, three blanks, comment and line break only the two line breaks remain.
    EXPECT_NE(traced->text().find("Transform\">\n\n<xsl:template"), std::string::npos) << "the blanks before went too";
    std::string unclosed = "a <!-- b --> c  <!-- d";
    HTTPTransformationRule::removeComments(unclosed);
    // The blank before the closed comment goes with it and the one behind it stays; the two blanks
    // before the open one are kept.
    EXPECT_EQ(unclosed, "a c  <!-- d") << "an unclosed comment stays";
    EXPECT_NE(lines.all().find("Initialized 1 rules."), std::string::npos);
    EXPECT_EQ(lines.all().find("first comment"), std::string::npos);

    // Credentials of the message reach the traced document only covered.
    HTTPResponse response(0);
    response.statusCode = 200;
    response.headers.put("x-token", "Basic c2VjcmV0");
    auto* sid = new Cookie();
    sid->name = "sid";
    sid->value = "session-secret";
    response.cookies.put(sid, alwaysAppend);
    EXPECT_EQ(engine.processResponse("Response=traced", &response), 0u);
    const std::string all = lines.all();
    // These two show that the document was traced at all; without them the absence of the
    // credentials below would prove nothing.
    EXPECT_NE(all.find("Resultant XMLHTTPResponse"), std::string::npos) << all;
    EXPECT_NE(all.find("visible"), std::string::npos);
    EXPECT_EQ(all.find("c2VjcmV0"), std::string::npos) << all;
    EXPECT_EQ(all.find("session-secret"), std::string::npos) << all;
    EXPECT_STREQ(response.headers.get("authorization"), "Basic c2VjcmV0") << "masked in the trace only";
    // The sheet read the real cookie value and put -2 behind it, so the masking did not reach the
    // transformation.
    EXPECT_EQ(response.cookies.getByName("sid")->value.view(), "session-secret-2");
}

}  // namespace
