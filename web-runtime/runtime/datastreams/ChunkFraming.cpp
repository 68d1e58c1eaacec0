#include "dvweb/ChunkFraming.h"

#include <cstring>

namespace ChunkFraming {

namespace {

unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isTokenChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    return u != 0 && std::strchr("!#$%&'*+-.^_`|~", u) != nullptr;
}

// Text of a quoted string: blanks, visible characters but '"' and '\',
// and bytes above 127.
bool isQuotedText(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || u == ' ' || u == 0x21 || (u >= 0x23 && u <= 0x5b) ||
           (u >= 0x5d && u <= 0x7e) || u >= 0x80;
}

// What may follow a backslash inside a quoted string.
bool isEscapable(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || u == ' ' || (u >= 0x21 && u <= 0x7e) || u >= 0x80;
}

// A field value's byte: visible characters, blanks and bytes above 127.
bool isFieldValueChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// A line holds at most kMaxLine bytes with its CR; only its LF may follow.
bool tooLong(size_t length, char c) {
    return length > kMaxLine && !(length == kMaxLine + 1 && c == '\n');
}

}  // namespace

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Step SizeLineReader::feed(char c) {
    if (state_ == State::bad) return Step::bad;
    if (state_ == State::done) return fail();  // nothing follows the LF
    if (tooLong(++length_, c)) return fail();
    switch (state_) {
        case State::firstDigit:
            if (!isHexDigit(c)) return fail();
            size_ = hexValue(c);
            state_ = State::digits;
            return Step::more;
        case State::digits:
            if (isHexDigit(c)) {
                if (size_ > (UINT64_MAX >> 4)) return fail();  // one more digit would overflow
                size_ = (size_ << 4) | hexValue(c);
                return Step::more;
            }
            if (c == ';') state_ = State::nameStart;
            else if (isBlank(c)) state_ = State::beforeSemicolon;
            else if (c == '\r') state_ = State::lf;
            else return fail();
            return Step::more;
        case State::beforeSemicolon:
            if (c == ';') state_ = State::nameStart;
            else if (!isBlank(c)) return fail();
            return Step::more;
        case State::nameStart:
            if (isTokenChar(c)) state_ = State::name;
            else if (!isBlank(c)) return fail();
            return Step::more;
        case State::name:
            if (isTokenChar(c)) return Step::more;
            if (c == ';') state_ = State::nameStart;
            else if (c == '=') state_ = State::valueStart;
            else if (isBlank(c)) state_ = State::afterName;
            else if (c == '\r') state_ = State::lf;
            else return fail();
            return Step::more;
        case State::afterName:
            if (c == '=') state_ = State::valueStart;
            else if (c == ';') state_ = State::nameStart;
            else if (!isBlank(c)) return fail();
            return Step::more;
        case State::valueStart:
            if (c == '"') state_ = State::quoted;
            else if (isTokenChar(c)) state_ = State::token;
            else if (!isBlank(c)) return fail();
            return Step::more;
        case State::token:
            if (isTokenChar(c)) return Step::more;
            if (c == ';') state_ = State::nameStart;
            else if (isBlank(c)) state_ = State::beforeSemicolon;
            else if (c == '\r') state_ = State::lf;
            else return fail();
            return Step::more;
        case State::quoted:
            if (c == '"') state_ = State::afterQuoted;
            else if (c == '\\') state_ = State::quotedEscape;
            else if (!isQuotedText(c)) return fail();
            return Step::more;
        case State::quotedEscape:
            if (!isEscapable(c)) return fail();
            state_ = State::quoted;
            return Step::more;
        case State::afterQuoted:
            if (c == ';') state_ = State::nameStart;
            else if (isBlank(c)) state_ = State::beforeSemicolon;
            else if (c == '\r') state_ = State::lf;
            else return fail();
            return Step::more;
        case State::lf:
            if (c != '\n') return fail();
            state_ = State::done;
            return Step::done;
        case State::done:
        case State::bad:
            break;
    }
    return fail();
}

Step TrailerReader::feed(char c) {
    if (state_ == State::bad) return Step::bad;
    if (state_ == State::done) return fail();
    if (state_ == State::lineStart) length_ = 0;
    if (tooLong(++length_, c)) return fail();
    switch (state_) {
        case State::lineStart:
            if (c == '\r') state_ = State::emptyLineLf;
            else if (isTokenChar(c)) state_ = State::name;
            else return fail();  // a bare LF, a fold, a line without a name
            return Step::more;
        case State::emptyLineLf:
            if (c != '\n') return fail();
            state_ = State::done;
            return Step::done;
        case State::name:
            if (c == ':') state_ = State::value;
            else if (!isTokenChar(c)) return fail();
            return Step::more;
        case State::value:
            if (c == '\r') state_ = State::lf;
            else if (!isFieldValueChar(c)) return fail();
            return Step::more;
        case State::lf:
            if (c != '\n') return fail();
            state_ = State::lineStart;
            return Step::more;
        case State::done:
        case State::bad:
            break;
    }
    return fail();
}

namespace {

// Feeds bytes that must all leave the line open (no LF among them).
bool feedOpen(SizeLineReader* reader, const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (reader->feed(bytes[i]) != Step::more) return false;
    }
    return true;
}

}  // namespace

bool parseSizeLine(const char* line, size_t length, uint64_t* size) {
    SizeLineReader reader;
    if (!feedOpen(&reader, line, length) || reader.feed('\n') != Step::done) return false;
    *size = reader.size();
    return true;
}

bool sizeLinePrefixValid(const char* bytes, size_t length) {
    SizeLineReader reader;
    return feedOpen(&reader, bytes, length);
}

bool isDataEndLine(const char* line, size_t length) {
    return length == 1 && line[0] == '\r';
}

size_t formatSizeLine(uint64_t size, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    char reversed[16];
    size_t n = 0;
    do {
        reversed[n++] = kDigits[size & 0xf];
        size >>= 4;
    } while (size != 0);
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = '\r';
    out[n + 1] = '\n';
    return n + 2;
}

}  // namespace ChunkFraming
