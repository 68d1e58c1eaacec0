/*
 * Turns the bytes of one answer into the element tree in a single expat pass, then serves lookups
 * on it. parse installs callbacks that share one AnswerParse: a start tag appends an element and
 * links it to its parent, character data gathers per open element, and an end tag fixes the byte
 * ranges and stores the text. After the pass, parse checks the envelope and finds the body's
 * element. Lookups return indexes or views into the document's own buffers, which hold until the
 * next parse or the document's end.
 */
#include "AnswerDocument.h"

#include <expat.h>

#include <cstring>
#include <unordered_map>

#include "SoapNames.h"
#include "bexsec_axiscpp/AxisException.h"

namespace bexsec_axiscpp {

namespace {

// Expat hands out qualified names as namespace, this character and local
// name; no namespace name or local name can hold it.
constexpr char kSeparator = '\x01';

}  // namespace

// The expat callbacks' state while one answer is read.
struct AnswerParse {
    AnswerDocument* doc;
    XML_Parser parser;
    std::unordered_map<std::string, uint32_t> nameIndex;
    // Indexes of the elements whose end tag has not come yet, outermost first. pendingText holds
    // one entry for each and is pushed and popped in step with it.
    std::vector<int32_t> open;
    std::vector<std::string> pendingText;
    std::string refusal;

    // Gives an index rather than a view, because names_ may move its strings while it grows. A
    // name used by a thousand elements is stored once.
    uint32_t intern(std::string_view name) {
        auto found = nameIndex.find(std::string(name));
        if (found != nameIndex.end()) return found->second;
        const auto index = static_cast<uint32_t>(doc->names_.size());
        doc->names_.emplace_back(name);
        nameIndex.emplace(std::string(name), index);
        return index;
    }

    // Keeps the first reason, since expat can still deliver callbacks after a stop. parse reports
    // this reason in place of expat's own abort message.
    void refuse(const char* why) {
        if (refusal.empty()) refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // A name in no namespace comes without the separator, so its ns is empty. Both views point
    // into expat's string and last only for the callback.
    static void splitName(const char* name, std::string_view* ns, std::string_view* local) {
        const char* separator = std::strchr(name, kSeparator);
        if (separator == nullptr) {
            *ns = {};
            *local = name;
        } else {
            *ns = std::string_view(name, static_cast<size_t>(separator - name));
            *local = separator + 1;
        }
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        auto* p = static_cast<AnswerParse*>(self);
        // With 64 elements open, the next nested one is refused; the root counts as the first.
        if (p->open.size() >= static_cast<size_t>(AnswerDocument::kMaxDepth)) return p->refuse("the answer nests too deep");
        if (p->doc->elements_.size() >= AnswerDocument::kMaxElements) return p->refuse("the answer has too many elements");
        std::string_view ns, local;
        splitName(name, &ns, &local);
        AnswerDocument::Element e{};
        e.ns = p->intern(ns);
        e.local = p->intern(local);
        e.parent = p->open.empty() ? -1 : p->open.back();
        e.firstChild = e.lastChild = e.nextSibling = -1;
        const auto begin = static_cast<size_t>(XML_GetCurrentByteIndex(p->parser));
        e.outerBegin = begin;
        // The byte count covers the whole start tag: 9 bytes at offset 100 give innerBegin 109.
        e.innerBegin = begin + static_cast<size_t>(XML_GetCurrentByteCount(p->parser));
        for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
            std::string_view ans, alocal;
            splitName(a[0], &ans, &alocal);
            if (ans == soapnames::kInstanceNamespace && alocal == "nil")
                e.nil = std::strcmp(a[1], "true") == 0 || std::strcmp(a[1], "1") == 0;
        }
        // The new element is linked before push_back, which may move the elements and would leave
        // the parent reference dangling. lastChild lets a sibling be appended without walking the
        // chain.
        const auto index = static_cast<int32_t>(p->doc->elements_.size());
        if (e.parent >= 0) {
            AnswerDocument::Element& parent = p->doc->elements_[static_cast<size_t>(e.parent)];
            if (parent.lastChild < 0)
                parent.firstChild = index;
            else
                p->doc->elements_[static_cast<size_t>(parent.lastChild)].nextSibling = index;
            parent.lastChild = index;
        }
        p->doc->elements_.push_back(e);
        p->open.push_back(index);
        p->pendingText.emplace_back();
    }

    static void XMLCALL onEnd(void* self, const XML_Char*) {
        auto* p = static_cast<AnswerParse*>(self);
        AnswerDocument::Element& e = p->doc->elements_[static_cast<size_t>(p->open.back())];
        // Expat reports 0 bytes for the end event of an empty-element tag; a real end tag has at
        // least 4.
        const auto count = static_cast<size_t>(XML_GetCurrentByteCount(p->parser));
        if (count == 0) {
            // An empty-element tag: no content, no end tag of its own.
            e.innerEnd = e.outerEnd = e.innerBegin;
        } else {
            e.innerEnd = static_cast<size_t>(XML_GetCurrentByteIndex(p->parser));
            e.outerEnd = e.innerEnd + count;
        }
        std::string& text = p->pendingText.back();
        // Children end before their parent, so their text enters the arena first and each
        // element's own text stays one unbroken run. If a holds x, a child with y, and then z, the
        // arena reads yxz and a has offset 1, length 2.
        e.textOffset = static_cast<uint32_t>(p->doc->textArena_.size());
        e.textLength = static_cast<uint32_t>(text.size());
        p->doc->textArena_ += text;
        p->pendingText.pop_back();
        p->open.pop_back();
    }

    // Expat may split one run of text over several calls, so the pieces are appended.
    static void XMLCALL onText(void* self, const XML_Char* text, int length) {
        auto* p = static_cast<AnswerParse*>(self);
        if (!p->pendingText.empty()) p->pendingText.back().append(text, static_cast<size_t>(length));
    }

    // No DTD at all: without one no entity can be declared, so nothing can
    // expand or reach outside the answer.
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<AnswerParse*>(self)->refuse("the answer has a document type declaration");
    }
    static void XMLCALL onEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<AnswerParse*>(self)->refuse("the answer declares an entity");
    }
    static int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
        return XML_STATUS_ERROR;
    }
};

// Can be called again on the same document, as all results are cleared first. bodyElement_ is set
// last and so is -1 after any throw.
void AnswerDocument::parse(std::string bytes) {
    bytes_ = std::move(bytes);
    elements_.clear();
    names_.clear();
    textArena_.clear();
    bodyElement_ = -1;
    // XML_Parse takes its length as an int, and the 32-bit text offsets rely on this bound too.
    if (bytes_.size() > 0x7fffffffu) throw AxisGenException(AXISC_TOO_LARGE, "the answer is too large");

    // The answer is read as UTF-8 whatever it declares, so that the byte
    // positions handed out are positions in what came.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", kSeparator);
    if (parser == nullptr) throw AxisGenException(AXISC_XML, "no memory for the XML reader");
    AnswerParse state{this, parser, {}, {}, {}, {}};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, AnswerParse::onStart, AnswerParse::onEnd);
    XML_SetCharacterDataHandler(parser, AnswerParse::onText);
    XML_SetStartDoctypeDeclHandler(parser, AnswerParse::onDoctype);
    XML_SetEntityDeclHandler(parser, AnswerParse::onEntity);
    XML_SetExternalEntityRefHandler(parser, AnswerParse::onExternalEntity);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(parser, bytes_.data(), static_cast<int>(bytes_.size()), XML_TRUE);
    std::string error;
    // The message is put together before the parser is freed, because the error code and line
    // number are read from it.
    if (status != XML_STATUS_OK) {
        error = !state.refusal.empty() ? state.refusal : std::string("the answer is not well-formed XML: ") +
                                                             XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
                                                             std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    if (!error.empty()) {
        elements_.clear();
        throw AxisGenException(AXISC_XML, error);
    }

    // Elements are stored in the order of their start tags, so index 0 is the root.
    if (elements_.empty() || localName(0) != "Envelope" || ns(0) != soapnames::kEnvelopeNamespace)
        throw AxisGenException(AXISC_NOT_SOAP, "the answer is not a SOAP 1.1 envelope");
    const int body = child(0, "Body", soapnames::kEnvelopeNamespace);
    if (body < 0) throw AxisGenException(AXISC_NOT_SOAP, "the SOAP envelope has no body");
    // An empty body is accepted and leaves -1 here.
    bodyElement_ = firstChild(body);
}

// Takes -1 and answers -1, so the result of a failed lookup can be passed straight on; text,
// content and outer need a valid index.
int AnswerDocument::firstChild(int element) const {
    return element < 0 ? -1 : elements_[static_cast<size_t>(element)].firstChild;
}

int AnswerDocument::nextSibling(int element) const {
    return element < 0 ? -1 : elements_[static_cast<size_t>(element)].nextSibling;
}

std::string_view AnswerDocument::text(int element) const {
    const Element& e = elements_[static_cast<size_t>(element)];
    return std::string_view(textArena_).substr(e.textOffset, e.textLength);
}

std::string_view AnswerDocument::content(int element) const {
    const Element& e = elements_[static_cast<size_t>(element)];
    return std::string_view(bytes_).substr(e.innerBegin, e.innerEnd - e.innerBegin);
}

std::string_view AnswerDocument::outer(int element) const {
    const Element& e = elements_[static_cast<size_t>(element)];
    return std::string_view(bytes_).substr(e.outerBegin, e.outerEnd - e.outerBegin);
}

// An empty wantedNs matches any namespace, so it cannot ask for an element that has none.
int AnswerDocument::child(int element, std::string_view local, std::string_view wantedNs) const {
    for (int c = firstChild(element); c >= 0; c = nextSibling(c)) {
        if (localName(c) == local && (wantedNs.empty() || ns(c) == wantedNs)) return c;
    }
    return -1;
}

bool AnswerDocument::isFault() const {
    return bodyElement_ >= 0 && localName(bodyElement_) == "Fault" && ns(bodyElement_) == soapnames::kEnvelopeNamespace;
}

}  // namespace bexsec_axiscpp
