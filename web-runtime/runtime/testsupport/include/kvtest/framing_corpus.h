// The shared HTTP framing corpus (tests/data/http_framing_corpus.txt): raw
// client bytes and what must become of them. The request parser, the chunk
// decoders and the daemon-level test all run the same cases, so the three
// can never disagree about where a message ends.
//
// File format, one item per line:
//   # ...            a comment
//   == name          starts a case
//   > text           raw bytes (lines of one case are joined as they are);
//                    escapes \r \n \t \0 \\ \xHH, and {{N:text}} for text
//                    repeated N times
//   = ok M P "body"  a request forwarded with method M, target P (as the
//                    client sent it) and exactly this body, answered
//   = reject S L     refused with HTTP status S, then the connection ends;
//                    L says who refuses: "head" (the request parser),
//                    "body" (the chunk decoder), "road" (the request checks)
//   = cut            the input ends inside a message: nothing of it is
//                    forwarded whole, the client gets a 4xx or nothing
// The expectations are complete: nothing after them is answered or
// forwarded.
#ifndef KVTEST_FRAMING_CORPUS_H
#define KVTEST_FRAMING_CORPUS_H

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvtest {

struct FramingExpectation {
    enum Kind { ok, reject, cut } kind = ok;
    std::string method;
    std::string target;
    std::string body;
    int status = 0;
    std::string layer;
};

struct FramingCase {
    std::string name;
    std::string bytes;
    std::vector<FramingExpectation> expected;
};

// Test names print the case's name, not its bytes.
inline void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

namespace framing_detail {

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("bad hex digit in corpus");
}

inline std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "{{") == 0) {
            const size_t colon = text.find(':', i);
            const size_t end = text.find("}}", i);
            if (colon == std::string::npos || end == std::string::npos || colon > end)
                throw std::runtime_error("bad repetition in corpus: " + text);
            const long count = std::strtol(text.c_str() + i + 2, nullptr, 10);
            const std::string piece = unescape(text.substr(colon + 1, end - colon - 1));
            for (long k = 0; k < count; ++k) out += piece;
            i = end + 1;
            continue;
        }
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x':
                if (i + 2 >= text.size()) throw std::runtime_error("bad \\x in corpus");
                out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
                i += 2;
                break;
            default:
                throw std::runtime_error(std::string("unknown escape \\") + c + " in corpus");
        }
    }
    return out;
}

inline FramingExpectation expectation(const std::string& line) {
    FramingExpectation e;
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "ok") {
        e.kind = FramingExpectation::ok;
        in >> e.method >> e.target;
        e.method = unescape(e.method);
        e.target = unescape(e.target);
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        if (open == std::string::npos || close == open)
            throw std::runtime_error("ok without a quoted body: " + line);
        e.body = unescape(line.substr(open + 1, close - open - 1));
    } else if (word == "reject") {
        e.kind = FramingExpectation::reject;
        in >> e.status >> e.layer;
        if (e.layer != "head" && e.layer != "body" && e.layer != "road")
            throw std::runtime_error("reject without a layer: " + line);
    } else if (word == "cut") {
        e.kind = FramingExpectation::cut;
    } else {
        throw std::runtime_error("unknown expectation: " + line);
    }
    return e;
}

}  // namespace framing_detail

inline std::string framingCorpusPath() {
    const char* top = std::getenv("KV_TEST_SOURCE_DIR");
    return std::string(top != nullptr ? top : ".") + "/tests/data/http_framing_corpus.txt";
}

inline std::vector<FramingCase> loadFramingCorpus(const std::string& path = framingCorpusPath()) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<FramingCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 3, "== ") == 0) {
            cases.push_back(FramingCase{line.substr(3), "", {}});
            continue;
        }
        if (cases.empty()) throw std::runtime_error("corpus line outside a case: " + line);
        const std::string rest = line.size() > 2 ? line.substr(2) : "";
        if (line.compare(0, 2, "> ") == 0 || line == ">") {
            cases.back().bytes += framing_detail::unescape(rest);
        } else if (line.compare(0, 2, "= ") == 0) {
            cases.back().expected.push_back(framing_detail::expectation(rest));
        } else {
            throw std::runtime_error("corpus line not understood: " + line);
        }
    }
    return cases;
}

// The chunked body of a case's first message (the bytes after its head),
// when the head asks for plain chunked coding and nothing else; empty when
// the first message is not such a request.
inline bool firstChunkedBody(const FramingCase& c, std::string* body) {
    const size_t end = c.bytes.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = c.bytes.substr(0, end + 2);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (head.find("\r\ntransfer-encoding: chunked\r\n") == std::string::npos) return false;
    if (head.find("content-length") != std::string::npos) return false;
    size_t count = 0;
    for (size_t at = head.find("transfer-encoding"); at != std::string::npos;
         at = head.find("transfer-encoding", at + 1))
        ++count;
    if (count != 1) return false;
    *body = c.bytes.substr(end + 4);
    return true;
}

}  // namespace kvtest

#endif
