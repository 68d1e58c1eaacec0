// The shared framing corpus through both chunk decoders of the library: the
// peek stream that reads client bodies (with its read-ahead) and the
// buffered stream that reads back-end bodies. For every case whose first
// request is chunked, both decode exactly the corpus's body and stop
// exactly where the next message starts, or both refuse it; the proxy's own
// chunk writer turns the data into a body that decodes back to the same.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ChunkFraming.h"
#include "dvweb/ChunkedOutStream.h"
#include "dvweb/PeekInChunkedStream.h"
#include "dvweb/BufferStream.h"
#include "kv/kv_svc.h"
#include "kvtest/framing_corpus.h"
#include "streams_test_support.h"

namespace {

using kvtest::FramingCase;
using kvtest::FramingExpectation;

struct Decoded {
    unsigned long status = 0;
    std::string data;
    std::string rest;
};

// Pieces of 13 bytes: lines and data straddle reads.
std::vector<std::string> pieces(const std::string& bytes) {
    std::vector<std::string> out;
    for (size_t i = 0; i < bytes.size(); i += 13) out.push_back(bytes.substr(i, 13));
    return out;
}

Decoded peeked(const std::string& body) {
    auto* inner = new ScriptedStream(pieces(body));
    Decoded d;
    PeekInChunkedStream stream(inner, true, 4096);
    unsigned char on = 1;
    stream.IOCtlInput(IOCtlChunkedInput, &on);
    const char* first = nullptr;
    size_t length = 0;
    const unsigned long peek = stream.peekFirstBytes(&first, &length);
    d.status = drain(stream, &d.data, 100);
    if (peek != 0 && d.status == 0) d.status = peek;
    d.rest = inner->unread();
    return d;
}

Decoded buffered(const std::string& body) {
    auto* inner = new ScriptedStream(pieces(body));
    Decoded d;
    BufferedDuplexStream stream(inner, ChunkFraming::kMaxLine + 1, 64, true);
    unsigned char on = 1;
    stream.IOCtlInput(IOCtlChunkedInput, &on);
    d.status = drain(stream, &d.data, 100);
    if (d.status == 0) {
        std::string held(ChunkFraming::kMaxLine + 1, '\0');
        size_t got = 0;
        stream.getBufferedData(held.data(), held.size(), &got);
        d.rest.assign(held.data(), got);
    }
    d.rest += inner->unread();
    return d;
}

// The cases whose first request carries a chunked body the decoders see.
std::vector<FramingCase> chunkedCases() {
    std::vector<FramingCase> out;
    for (const FramingCase& c : kvtest::loadFramingCorpus()) {
        std::string body;
        if (c.expected.empty() || !kvtest::firstChunkedBody(c, &body)) continue;
        const FramingExpectation& e = c.expected.front();
        if (e.kind == FramingExpectation::reject && e.layer != "body") continue;
        out.push_back(c);
    }
    return out;
}

class FramingCorpusChunks : public ::testing::TestWithParam<FramingCase> {
  protected:
    static void SetUpTestSuite() {
        unsigned long status = 0;
        kv_svc_routing("*:DISCARD:", &status);
    }
};

TEST_P(FramingCorpusChunks, BothDecodersAgreeWithTheCorpus) {
    const FramingCase& c = GetParam();
    std::string body;
    ASSERT_TRUE(kvtest::firstChunkedBody(c, &body));
    const FramingExpectation& e = c.expected.front();
    const Decoded a = peeked(body);
    const Decoded b = buffered(body);
    switch (e.kind) {
        case FramingExpectation::ok: {
            ASSERT_EQ(a.status, 0u) << std::hex << a.status;
            ASSERT_EQ(b.status, 0u) << std::hex << b.status;
            EXPECT_EQ(a.data, e.body);
            EXPECT_EQ(b.data, e.body);
            EXPECT_EQ(a.rest, b.rest);
            if (c.expected.size() > 1 && c.expected[1].kind == FramingExpectation::ok) {
                EXPECT_EQ(a.rest.rfind(c.expected[1].method + " ", 0), 0u) << a.rest;
            } else if (c.expected.size() == 1) {
                EXPECT_EQ(a.rest, "");
            }
            // The proxy's own chunks decode to the same data, and end there.
            BufferStream coded;
            {
                ChunkedOutStream out(&coded);
                for (size_t i = 0; i < e.body.size(); i += 1000)
                    ASSERT_EQ(out.doWrite(e.body.data() + i, std::min<size_t>(1000, e.body.size() - i)), 0u);
                ASSERT_EQ(out.finish(), 0u);
            }
            std::string again;
            drain(coded, &again, 1 << 20);
            const Decoded roundTrip = peeked(again + "NEXT");
            EXPECT_EQ(roundTrip.status, 0u);
            EXPECT_EQ(roundTrip.data, e.body);
            EXPECT_EQ(roundTrip.rest, "NEXT");
            break;
        }
        case FramingExpectation::reject:
            EXPECT_NE(a.status, 0u);
            EXPECT_NE(b.status, 0u);
            break;
        case FramingExpectation::cut:
            // The client's side never takes a cut body for a whole one.
            EXPECT_NE(a.status, 0u);
            // The back-end side forgives only a connection closed inside
            // the trailer, after all the data.
            if (b.status == 0) {
                EXPECT_EQ(b.rest, "");
            }
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, FramingCorpusChunks, ::testing::ValuesIn(chunkedCases()),
                         [](const ::testing::TestParamInfo<FramingCase>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
