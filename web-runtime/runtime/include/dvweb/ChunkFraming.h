// The one rule for the framing of the chunked transfer coding that every
// chunk parser of the proxy applies. Parsers that disagree about where a
// chunked body ends let a request be smuggled past the proxy or cut a body
// short, so the rule is strict and written once (the grammar of HTTP/1.1):
//   - a size line is hexadecimal digits whose value fits 64 bits (leading
//     zeros allowed), then optional extensions ";name" or ";name=value"
//     (value a token or a quoted string; blanks only around ";" and "="),
//     then CR LF; anything else is refused, nothing is skipped;
//   - the data of a chunk is followed by exactly CR LF;
//   - the trailer is field lines "name: value" ending with CR LF, then an
//     empty line CR LF;
//   - a size line or a trailer line is at most kMaxLine bytes with its CR.
#ifndef DVWEB_CHUNKFRAMING_H
#define DVWEB_CHUNKFRAMING_H

#include <cstddef>
#include <cstdint>

namespace ChunkFraming {

// Long enough for the extensions real clients send (signatures and the
// like), short enough that a line is never a way to make the reader hold
// much.
inline constexpr size_t kMaxLine = 4096;

// The bytes that must follow a chunk's data.
inline constexpr char kDataEnd[2] = {'\r', '\n'};
inline constexpr size_t kDataEndLength = 2;

bool isHexDigit(char c);

enum class Step : uint8_t { more, done, bad };

// Reads one size line byte by byte, its LF included. After `done` the size
// is known; after `bad` the line broke the rule (and stays bad).
class SizeLineReader {
  public:
    Step feed(char c);
    uint64_t size() const { return size_; }
    // True once the line's CR was read (only its LF may follow).
    bool atLineEnd() const { return state_ == State::lf; }
    bool started() const { return length_ > 0; }
    void reset() { *this = SizeLineReader(); }

  private:
    enum class State : uint8_t {
        firstDigit, digits, beforeSemicolon, nameStart, name, afterName, valueStart, token,
        quoted, quotedEscape, afterQuoted, lf, done, bad
    };
    Step fail() {
        state_ = State::bad;
        return Step::bad;
    }
    State state_ = State::firstDigit;
    size_t length_ = 0;
    uint64_t size_ = 0;
};

// Reads the trailer of a chunked body (what follows the last chunk's size
// line) byte by byte, up to and including the empty line that ends it.
// Field lines are checked, not kept: the proxy never passes a client's
// trailer on.
class TrailerReader {
  public:
    Step feed(char c);
    bool finished() const { return state_ == State::done; }
    // True at the start of a line (the body may end with the next CR LF).
    bool atLineStart() const { return state_ == State::lineStart; }
    void reset() { *this = TrailerReader(); }

  private:
    enum class State : uint8_t { lineStart, emptyLineLf, name, value, lf, done, bad };
    Step fail() {
        state_ = State::bad;
        return Step::bad;
    }
    State state_ = State::lineStart;
    size_t length_ = 0;
};

// May a size line start with this byte?
inline bool validFirstByte(char c) {
    return isHexDigit(c);
}

// Reads a size line given without its final LF (so it must end with CR).
// False for a line that breaks the rule.
bool parseSizeLine(const char* line, size_t length, uint64_t* size);

// False when the start of a size line (no LF yet) already breaks the rule.
bool sizeLinePrefixValid(const char* bytes, size_t length);

// Is this line (without its LF) the proper end of a chunk's data?
bool isDataEndLine(const char* line, size_t length);

// Writes the size line of a chunk of `size` bytes ("1a2b\r\n") into `out`
// (at least 19 bytes) and returns its length.
size_t formatSizeLine(uint64_t size, char* out);

}  // namespace ChunkFraming

#endif
