// XML element files: checked line-oriented writing and expat-driven reading.
#include "junctions/ifile.h"

#include <expat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "junctions/jct_private_file.h"
#include "junctions/migrationException.h"

namespace {

// What the parser's callbacks need: the file to dispatch to, the parser to
// stop, and the failure to carry out of the parser. Exceptions never unwind
// through expat's C frames: a callback catches, stops the parser, and
// parse() rethrows once XML_Parse has returned.
struct ParseContext {
    ifile* file;
    XML_Parser parser;
    std::exception_ptr failure;
};

template <typename Fn>
void guarded(void* userData, Fn&& fn) {
    auto* ctx = static_cast<ParseContext*>(userData);
    if (ctx->failure) return;  // expat may still call after a stop
    try {
        fn(ctx->file);
    } catch (...) {
        ctx->failure = std::current_exception();
        XML_StopParser(ctx->parser, XML_FALSE);
    }
}

void XMLCALL readStartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
    guarded(userData, [&](ifile* file) {
        ifileAttrValues values;
        for (size_t i = 0; atts != nullptr && atts[i] != nullptr; i += 2) {
            values.emplace_back(atts[i + 1] != nullptr ? atts[i + 1] : "");
        }
        file->restoreStartTag(ZUTF8String_7_0_0(name), values);
    });
}

void XMLCALL readEndElement(void* userData, const XML_Char* name) {
    guarded(userData, [&](ifile* file) { file->restoreEndTag(ZUTF8String_7_0_0(name)); });
}

void XMLCALL readCharacterData(void* userData, const XML_Char* text, int length) {
    guarded(userData, [&](ifile* file) {
        file->restoreCharData(text, length > 0 ? static_cast<size_t>(length) : 0);
    });
}

struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

void parseChunk(ParseContext& ctx, const char* data, size_t length, bool final) {
    if (XML_Parse(ctx.parser, data, static_cast<int>(length), final ? 1 : 0) != XML_STATUS_ERROR) {
        return;
    }
    if (ctx.failure) std::rethrow_exception(ctx.failure);
    char insert[256];
    snprintf(insert, sizeof insert, "%s at line %lu\n",
             XML_ErrorString(XML_GetErrorCode(ctx.parser)),
             static_cast<unsigned long>(XML_GetCurrentLineNumber(ctx.parser)));
    throw migrationException_("Parser failed %s", insert, "Parse()");
}

// Well-formed UTF-8 of characters that XML 1.0 allows in text.
bool storableText(std::string_view v) {
    size_t i = 0;
    while (i < v.size()) {
        const auto c = static_cast<unsigned char>(v[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= v.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(v[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const uint32_t minimum = extra == 1 ? 0x80 : (extra == 2 ? 0x800 : 0x10000);
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
            cp == 0xFFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

migrationException_ writeFailure(int err) {
    return migrationException_("Write failure: %s", strerror(err), "ifile::write");
}

}  // namespace

ifile::ifile() : ownsStream_(true) {}

ifile::ifile(FILE* stream) : stream_(stream), ownsStream_(false) {}

ifile::ifile(const ZUTF8String_7_0_0& path, char mode) : ownsStream_(true) {
    switch (mode) {
        case 'w':
            stream_ = jct_fopen_private(path.getChars(), "w+");
            break;
        case 'a':
            stream_ = jct_fopen_private(path.getChars(), "a+");
            break;
        case 'r':
            stream_ = fopen(path.getChars(), "re");
            break;
        default:
            return;
    }
    if (stream_ == nullptr) {
        throw migrationException_("Failed to open file %s", path.str(), "ifile::ifile()");
    }
}

ifile::~ifile() {
    if (ownsStream_ && stream_ != nullptr) fclose(stream_);
    if (userData_ != nullptr && userData_ != stream_) fclose(userData_);
    if (userDataMode_ && savedOwned_ && saved_ != nullptr && saved_ != stream_) fclose(saved_);
}

void ifile::setUserFileAsXMLOutputFile() {
    if (userDataMode_) return;
    saved_ = stream_;
    savedOwned_ = ownsStream_;
    stream_ = userData_;
    userDataMode_ = true;
    ownsStream_ = true;
}

void ifile::setNormalFileAsXMLOutputFile() {
    if (!userDataMode_) return;
    if (userData_ != nullptr) fclose(userData_);
    userData_ = nullptr;
    stream_ = saved_;
    ownsStream_ = savedOwned_;
    saved_ = nullptr;
    userDataMode_ = false;
}

void ifile::setErrorFileAsCurrent() {
    if (ownsStream_ && stream_ != nullptr && stream_ != userData_) fclose(stream_);
    stream_ = error_;
    ownsStream_ = false;
}

void ifile::mergeUserDataFromFiles() {
    // The merge copies into the normal file, never into the user data.
    if (userDataMode_) return;
    if (userData_ != nullptr) fclose(userData_);
    userData_ = fopen("userData.xml", "re");
    if (userData_ == nullptr) return;
    char piece[1024];
    for (;;) {
        const size_t n = fread(piece, 1, sizeof piece, userData_);
        put(piece, n);
        if (n < sizeof piece) break;
    }
}

void ifile::put(const char* bytes, size_t length) {
    if (stream_ == nullptr) throw writeFailure(EBADF);
    if (length != 0 && fwrite(bytes, 1, length, stream_) != length) throw writeFailure(errno);
}

void ifile::putTabs() {
    for (int i = 0; i < depth_; ++i) put("\t", 1);
}

void ifile::writeStartElement(const ZUTF8String_7_0_0& tag, int keepLineOpen) {
    putTabs();
    put("<", 1);
    put(tag.getChars(), tag.length());
    put(">", 1);
    if (keepLineOpen != 1) put("\n", 1);
    ++depth_;
}

void ifile::writeCharacterData(const ZUTF8String_7_0_0& text) {
    const std::string_view v = text.view();
    // A text the parser would refuse makes the whole file unreadable, which
    // loses the definition: refuse it here, where the writer can report it.
    if (!storableText(v)) {
        throw migrationException_("Write failure: %s", "Text cannot be stored in the file",
                                  "ifile::writeCharacterData()");
    }
    size_t start = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const char* escaped = nullptr;
        if (v[i] == '&') {
            escaped = "&amp;";
        } else if (v[i] == '<') {
            escaped = "&lt;";
        } else if (v[i] == '\r') {
            escaped = "&#13;";  // a raw CR would come back as a line feed
        } else if (v[i] == '>' && i >= 2 && v[i - 1] == ']' && v[i - 2] == ']') {
            escaped = "&gt;";  // "]]>" may not stand in element text
        }
        if (escaped == nullptr) continue;
        put(v.data() + start, i - start);
        put(escaped, strlen(escaped));
        start = i + 1;
    }
    put(v.data() + start, v.size() - start);
    textWritten_ = true;
}

void ifile::writeEndElement(const ZUTF8String_7_0_0& tag) {
    if (depth_ > 0) --depth_;
    if (!textWritten_) putTabs();
    put("</", 2);
    put(tag.getChars(), tag.length());
    put(">\n", 2);
    textWritten_ = false;
}

void ifile::writeEmptyElement(const ZUTF8String_7_0_0& tag) {
    putTabs();
    put("<", 1);
    put(tag.getChars(), tag.length());
    put("/>\n", 3);
}

void ifile::close() {
    if (stream_ == nullptr) return;
    FILE* stream = stream_;
    if (!ownsStream_) {
        if (fflush(stream) != 0) throw writeFailure(errno);
        return;
    }
    stream_ = nullptr;
    int err = 0;
    if (fflush(stream) != 0) err = errno;
    if (err == 0 && fsync(fileno(stream)) != 0 && errno != EINVAL) err = errno;
    if (fclose(stream) != 0 && err == 0) err = errno;
    if (err != 0) throw writeFailure(err);
}

size_t ifile::readFromFile(char* buffer, size_t length) {
    if (stream_ == nullptr) return 0;
    return fread(buffer, 1, length, stream_);
}

void ifile::parse(ifile* file) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
    if (!parser) throw std::bad_alloc();
    ParseContext ctx{file, parser.get(), nullptr};
    XML_SetUserData(parser.get(), &ctx);
    XML_SetElementHandler(parser.get(), readStartElement, readEndElement);
    XML_SetCharacterDataHandler(parser.get(), readCharacterData);

    // Every chunk but the last ends just after a ">" so that the parser's
    // input keeps to tag boundaries; the bytes behind the last ">" of a full
    // buffer are carried to the front for the next read. A full buffer with
    // no ">" at all is handed over whole (expat keeps partial tokens itself),
    // so a read always makes progress and nothing overflows.
    char buffer[kReadBufferSize];
    size_t carry = 0;
    for (;;) {
        const size_t want = kReadBufferSize - carry;
        const size_t got = file->readFromFile(buffer + carry, want);
        if (got < want) {
            parseChunk(ctx, buffer, carry + got, true);
            return;
        }
        size_t cut = kReadBufferSize;
        if (buffer[kReadBufferSize - 1] != '>') {
            const void* last = memrchr(buffer, '>', kReadBufferSize);
            if (last != nullptr) cut = static_cast<const char*>(last) - buffer + 1;
        }
        parseChunk(ctx, buffer, cut, false);
        carry = kReadBufferSize - cut;
        memmove(buffer, buffer + cut, carry);
    }
}

ifilehandle* ifile::matchedHandle() const {
    return matchedIndex_ < currentFrame_.size() ? currentFrame_[matchedIndex_] : nullptr;
}

int ifile::isMemberTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues&) {
    for (size_t i = 0; i < currentFrame_.size(); ++i) {
        for (const char* member : currentFrame_[i]->memberTags) {
            if (tag == member) {
                matchedIndex_ = i;
                return 1;
            }
        }
    }
    return 0;
}

int ifile::isEntityTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values) {
    const bool generic = tag == "YTOBJ";
    for (size_t i = 0; i < currentFrame_.size(); ++i) {
        ifilehandle* handle = currentFrame_[i];
        for (const char* entity : handle->entityTags) {
            if (!(tag == entity)) continue;
            // The generic object element names its type in its second
            // attribute; without one there is nothing to match.
            if (generic && (values.size() < 2 || handle->objectTypes.empty() ||
                            !(values[1] == handle->objectTypes.front()))) {
                continue;
            }
            matchedIndex_ = i;
            return 1;
        }
    }
    return 0;
}

void ifile::setNextMember(ifilehandle* handle) {
    for (ifilehandle*& present : currentFrame_) {
        if (!(present->tag == handle->tag)) continue;
        if (handle->tag == "YTOBJ") {
            const bool same =
                !present->objectTypes.empty() && !handle->objectTypes.empty() &&
                strcmp(present->objectTypes.front(), handle->objectTypes.front()) == 0;
            if (!same) continue;
        }
        present = handle;
        return;
    }
    currentFrame_.push_back(handle);
}

void ifile::setFrame(const std::vector<ifilehandle*>& frame) {
    currentFrame_ = frame;
}

void ifile::resetFrames() {
    frameStack_.clear();
    currentFrame_.clear();
    matchedIndex_ = 0;
    text_.clear();
    textOpen_ = false;
}

int ifile::isWhiteSpace(const char* text) {
    if (text == nullptr) return 0;
    if (text[0] == '\t' || text[0] == '\n') return 1;
    return (text[0] == ' ' && text[1] == ' ') ? 1 : 0;
}

void ifile::restoreStartTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values) {
    text_.clear();
    textOpen_ = true;
    if (isMemberTag(tag, values)) {
        currentFrame_[matchedIndex_]->handleStartTag(tag, values);
        return;
    }
    if (isEntityTag(tag, values)) {
        ifilehandle* handle = currentFrame_[matchedIndex_];
        frameStack_.push_back(std::move(currentFrame_));
        currentFrame_ = {handle};
        matchedIndex_ = 0;
        handle->handleStartTag(tag, values);
        return;
    }
    throw migrationException_("Parser encountered unexpected tag: %s", tag.str(),
                              "ifile::restoreStartTag()");
}

void ifile::restoreCharData(const char* text, size_t length) {
    if (textOpen_) text_.append(text, length);
}

void ifile::restoreEndTag(const ZUTF8String_7_0_0& tag) {
    ifilehandle* handle = matchedHandle();
    // A value that begins with a tab, a line feed or two blanks is layout,
    // not data, and is dropped, as is the empty text.
    if (textOpen_ && !text_.empty() && !isWhiteSpace(text_.c_str()) && handle != nullptr) {
        const ZUTF8String_7_0_0 text(std::move(text_));
        text_.clear();
        textOpen_ = false;
        handle->handleData(text);
    }
    text_.clear();
    textOpen_ = false;
    if (handle == nullptr) return;
    if (currentFrame_.empty() || !(tag == currentFrame_.front()->tag) || frameStack_.empty()) {
        handle->handleEndTag(tag);
        return;
    }
    // The entity of the current frame ends: back to the frame that held it.
    handle->handleEndTag(tag);
    ifilehandle* closed = currentFrame_.front();
    currentFrame_ = std::move(frameStack_.back());
    frameStack_.pop_back();
    matchedIndex_ = 0;
    if (!currentFrame_.empty()) currentFrame_.front()->handleChildEndTag(closed);
}
