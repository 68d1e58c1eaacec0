// The shared framing corpus through the request parser, as the daemon reads
// a client connection (a buffered stream, the daemon's head limit): every
// request the corpus says is forwarded parses to exactly its method, target
// and body, and the proxy's own writer turns it into bytes that parse back
// to the same request and end exactly where it ends; every refusal happens
// in the layer and with the status the corpus names.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "http_msg_capture.h"
#include "kvtest/framing_corpus.h"
#include "server/config/kx_config.h"
#include "templates/error_pages.h"

namespace {

using kvtest::FramingCase;
using kvtest::FramingExpectation;

// The daemon's shipped limit of a request head.
constexpr uint64_t kMaxHead = 32768;

unsigned long readBody(HTTPMsgBody& body, std::string* out) {
    char buffer[1000];
    for (;;) {
        size_t got = 0;
        const unsigned long status = body.doRead(buffer, sizeof buffer, &got);
        if (status != 0) return status;
        if (got == 0) return 0;
        out->append(buffer, got);
    }
}

class FramingCorpusParser : public ::testing::TestWithParam<FramingCase> {
  protected:
    void SetUp() override {
        http_test::MessageCapture::get();
        kx_config_reset();
    }
};

// The bytes the proxy writes for a request, read back by a parser.
void expectRoundTrip(HTTPRequest* request, const FramingExpectation& e) {
    BufferStream written;
    HTTPWriter writer;
    unsigned long bodyStatus = 0;
    ASSERT_EQ(writer.writeRequest(request, &written, &bodyStatus), 0u);
    ASSERT_EQ(bodyStatus, 0u);
    // The writer read the client's body to its end.
    std::string left;
    ASSERT_EQ(readBody(request->body, &left), 0u);
    EXPECT_EQ(left, "");

    auto* inner = new BufferStream();
    {
        char* data = nullptr;
        size_t length = 0;
        written.doRead(&data, &length);
        inner->doWrite(data, length);
    }
    BufferedDuplexStream again(inner, 4096, 4096, true);
    HTTPRequest reparsed;
    HTTPParser parser(kMaxHead + e.body.size() + 1024);
    ASSERT_EQ(parser.parseRequest(&again, &reparsed, 0), 0u);
    EXPECT_EQ(reparsed.method.view(), e.method);
    EXPECT_EQ(reparsed.url.rawUrl(), e.target);
    std::string body;
    ASSERT_EQ(readBody(reparsed.body, &body), 0u);
    EXPECT_EQ(body, e.body);
    // The written request ends exactly where its body ends.
    char rest[16];
    size_t got = 0;
    EXPECT_EQ(again.doRead(rest, sizeof rest, &got), 0u);
    EXPECT_EQ(got, 0u);
}

TEST_P(FramingCorpusParser, BoundariesAndRefusals) {
    const FramingCase& c = GetParam();
    auto* inner = new BufferStream();
    inner->doWrite(c.bytes.data(), c.bytes.size());
    inner->closeOutput();
    BufferedDuplexStream stream(inner, 4096, 4096, true);

    for (const FramingExpectation& e : c.expected) {
        HTTPRequest request;
        HTTPParser parser(kMaxHead);
        const unsigned long status = parser.parseRequest(&stream, &request, 0);
        switch (e.kind) {
            case FramingExpectation::ok:
                ASSERT_EQ(status, 0u) << std::hex << status;
                EXPECT_EQ(request.method.view(), e.method);
                EXPECT_EQ(request.url.rawUrl(), e.target);
                expectRoundTrip(&request, e);
                break;
            case FramingExpectation::reject:
                if (e.layer == "head") {
                    ASSERT_NE(status, 0u);
                    EXPECT_FALSE(parser.endOfInput());
                    EXPECT_EQ(http_status_of(status), e.status) << std::hex << status;
                } else {
                    ASSERT_EQ(status, 0u) << std::hex << status;
                    if (e.layer == "body") {
                        std::string body;
                        const unsigned long bodyStatus = readBody(request.body, &body);
                        ASSERT_NE(bodyStatus, 0u);
                        EXPECT_EQ(http_status_of(bodyStatus), e.status) << std::hex << bodyStatus;
                    }
                }
                return;  // the connection ends
            case FramingExpectation::cut:
                if (status != 0) {
                    EXPECT_TRUE(parser.endOfInput()) << std::hex << status;
                } else {
                    std::string body;
                    EXPECT_NE(readBody(request.body, &body), 0u);
                }
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FramingCorpusParser,
                         ::testing::ValuesIn(kvtest::loadFramingCorpus()),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                             std::string name;
                             for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
