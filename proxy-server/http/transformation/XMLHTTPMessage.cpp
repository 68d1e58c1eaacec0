/*
 * Writes an HTTP message as an XML view and applies the header and cookie elements of a change
 * document back to the message. The view is built by appending escaped text to view_. Changes are
 * found with plain string searches, not an XML parser, and take effect on message_ one element at
 * a time, so those made before a bad element remain when an error status is returned. The document
 * must be a writable, null-terminated buffer, since values are cut off in place while they are
 * read.
 */
#include "http/transformation/XMLHTTPMessage.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "http/http_cookie.h"
#include "http/http_cookie_set.h"
#include "http/http_header_set_iterator.h"
#include "http/http_message.h"
#include "http/http_parser.h"
#include "http/transformation/HTTPTransformationTrace.h"
#include "http/url_decode.h"
#include "http/url_settings.h"
#include "kv/kv_svc.h"
#include "wns_msgs.h"

const std::string XMLHTTPMessage::xmlPrefix_ = "<?xml version=\"1.0\" encoding='UTF-8'?>";

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of `prefix` ("action=\"") inside a start tag [tag, tagEnd):
// 1 found, 0 no such attribute, -1 no closing quote.
int attribute(const char* tag, const char* tagEnd, std::string_view prefix, std::string* value) {
    // The view ends at the tag's '>', so an attribute of a later element is not picked up. In
    // <Header action="add" the prefix is found at 8, the value starts at 16 and the quote at 19
    // closes it, giving "add".
    const std::string_view text(tag, static_cast<size_t>(tagEnd - tag));
    const size_t at = text.find(prefix);
    if (at == std::string_view::npos) return 0;
    const size_t start = at + prefix.size();
    const size_t close = text.find('"', start);
    if (close == std::string_view::npos) return -1;
    value->assign(text.substr(start, close - start));
    return 1;
}

// The start tag's action and name: 0, or the invalid-document status (with
// the message of a missing attribute).
unsigned long actionAndName(const char* tag, const char* tagEnd, const char* element, std::string* action,
                            std::string* name) {
    struct Wanted {
        std::string_view prefix;
        const char* label;
        std::string* value;
    };
    // Checked in this order: when both attributes are missing, just the action is reported.
    const Wanted wanted[] = {{"action=\"", "action", action}, {"name=\"", "name", name}};
    for (const Wanted& w : wanted) {
        const int found = attribute(tag, tagEnd, w.prefix, w.value);
        if (found == 0) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1205E, w.label, element);
            return QNFNS1203E;
        }
        if (found < 0) return QNFNS1203E;
    }
    return 0;
}

// A header value percent-decoded; false when it cannot be decoded.
bool decodeValue(const char* text, std::string* out) {
    size_t length = 0;
    char* decoded = uridecode_full(text, URL_UTF8_YES, 0, 0, &length);
    if (decoded == nullptr) return false;
    // Assigned with its length, so that a zero byte in the decoded text is kept and fitsMessage
    // can find it.
    out->assign(decoded, length);
    std::free(decoded);
    return true;
}

constexpr std::string_view kHeaderOpen = "<Header";
constexpr std::string_view kHeaderClose = "</Header>";
constexpr std::string_view kCookieOpen = "<Cookie ";
constexpr std::string_view kCookieClose = "</Cookie>";

}  // namespace

XMLHTTPMessage::XMLHTTPMessage(HTTPTransformationTrace* trace) : trace_(trace) {}

XMLHTTPMessage::~XMLHTTPMessage() = default;

unsigned long XMLHTTPMessage::refused() {
    KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1203E);
    return QNFNS1203E;
}

// Carriage returns, line feeds and null bytes would end or split a header line, so text holding
// one must not reach the message. The explicit length 3 is needed because the view would otherwise
// stop at the null.
bool XMLHTTPMessage::fitsMessage(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Copies unchanged stretches in one piece and breaks only at characters that need replacing: "a<b"
// is appended as "a", "&lt;" and "b".
void XMLHTTPMessage::appendString(std::string_view text) {
    size_t run = 0;  // start of the bytes not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        switch (c) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '\'': entity = "&apos;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default: break;
        }
        // Tab, line feed and carriage return are legal in XML and pass unchanged. Other control
        // characters get a two-digit reference: 0x1f splits into 1 and 15 and becomes "&#x1f;".
        const bool control = c != 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r';
        if (entity == nullptr && !control) continue;
        // Flushes the pending stretch before the replacement goes in, then starts the next one
        // after the replaced character.
        view_.append(text.substr(run, i - run));
        run = i + 1;
        if (entity != nullptr) {
            view_.append(entity);
        } else {
            const char hex[] = {'&', '#', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xf], ';'};
            view_.append(hex, sizeof hex);
        }
    }
    view_.append(text.substr(run));
}

void XMLHTTPMessage::doHeaders(HTTPMessage* message) {
    view_.append("<Headers>");
    HTTPHeaderSetIterator it(message->headers);
    while (it.moveNext()) {
        const ZUTF8String_7_0_0* name = it.getHeaderName();
        const ZUTF8String_7_0_0* value = it.getHeaderValue();
        view_.append("<Header name=\"");
        // A null name or value gives an empty string, so the element is still written and well
        // formed.
        if (name != nullptr) appendString(name->view());
        view_.append("\">");
        if (value != nullptr) appendString(value->view());
        view_.append("</Header>");
    }
    view_.append("</Headers>");
}

// The short form puts the bare value in the element; the long form nests the value and its
// attributes as child elements, with the two flags written as 1 or 0.
void XMLHTTPMessage::doCookies(HTTPMessage* message, bool shortForm) {
    view_.append("<Cookies>");
    message->cookies.visit([&](const Cookie& cookie) {
        view_.append("<Cookie name=\"");
        appendString(cookie.name.view());
        view_.append("\">");
        if (shortForm) {
            appendString(cookie.value.view());
        } else {
            view_.append("<Value>");
            appendString(cookie.value.view());
            view_.append("</Value><Path>");
            appendString(cookie.path.view());
            view_.append("</Path><Domain>");
            appendString(cookie.domain.view());
            view_.append("</Domain><Expires>");
            appendString(cookie.expires.view());
            view_.append("</Expires><Secure>");
            view_.append(cookie.secure != 0 ? "1" : "0");
            view_.append("</Secure><HTTPOnly>");
            view_.append(cookie.httpOnly != 0 ? "1" : "0");
            view_.append("</HTTPOnly>");
        }
        view_.append("</Cookie>");
    });
    view_.append("</Cookies>");
}

// Finds the first element of that name and returns its content length, or 0 with null content when
// there is none. A limit of -1 means unbounded. For "<A>xy</A>" and "A" the content starts at 3,
// the closing tag is at 5, the length is 2 and end is 5 + 1 + 1 = 7, the last character of the
// closing name.
int64_t XMLHTTPMessage::locateXMLElement(char* text, int64_t limit, const char* name, char** content,
                                         int64_t* end) {
    *content = nullptr;
    *end = 0;
    char* at = std::strstr(text, name);
    if (at == nullptr) return 0;
    char* tagEnd = std::strchr(at, '>');
    if (tagEnd == nullptr) return 0;
    char* start = tagEnd + 1;
    const size_t nameLength = std::strlen(name);
    // "</" name ">" without building a string for it.
    char* close = start;
    for (;;) {
        close = std::strstr(close, "</");
        if (close == nullptr) break;
        // The '>' after the name is tested too, so that "</Headers>" does not close a "Header"
        // element.
        if (std::strncmp(close + 2, name, nameLength) == 0 && close[2 + nameLength] == '>') break;
        close += 2;
    }
    int64_t length = 0;
    int64_t endOffset = 0;
    if (close != nullptr) {
        length = close - start;
        endOffset = (close - text) + static_cast<int64_t>(nameLength) + 1;
    } else {
        // Without a closing tag the content runs to the end of the text. As end is then the limit
        // itself, the next test accepts this only for an unbounded search.
        length = static_cast<int64_t>(std::strlen(start));
        endOffset = limit;
    }
    if (limit != -1 && endOffset >= limit) return 0;
    *content = start;
    *end = endOffset;
    return length;
}

// Matches the marker by exact spelling and spacing, and also wants at least one character after
// the tag's '>'.
bool XMLHTTPMessage::hasReplaceMarker(const char* document) {
    static constexpr const char kMarker[] = "HTTPResponseChange action=\"replace\"";
    const char* at = std::strstr(document, kMarker);
    if (at == nullptr) return false;
    const char* gt = std::strchr(at + sizeof kMarker - 1, '>');
    return gt != nullptr && gt[1] != '\0';
}

// Applies header elements in document order and returns 0 once no more are found. An empty region
// is no error. A malformed element or unknown action stops the loop with QNFNS1203E.
unsigned long XMLHTTPMessage::processHeaders(char* region, int64_t length, bool request, bool* hostChanged) {
    if (length <= 0) return 0;
    char* const regionEnd = region + length;
    HTTPParser parser(0);
    for (char* cursor = region; cursor < regionEnd;) {
        // data() can go to strstr because the view covers a whole string literal, which is
        // null-terminated.
        char* tag = std::strstr(cursor, kHeaderOpen.data());
        if (tag == nullptr) return 0;
        char* tagEnd = std::strchr(tag, '>');
        if (tagEnd == nullptr) return QNFNS1203E;
        std::string action, name;
        const unsigned long status = actionAndName(tag, tagEnd, "Header", &action, &name);
        if (status != 0) return status;
        char* close = std::strstr(tagEnd, kHeaderClose.data());
        if (close == nullptr) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1204E, "Header");
            return QNFNS1203E;
        }
        if (!fitsMessage(name)) return refused();
        std::string value;
        bool decoded = false;
        {
            // The decoder takes a null-terminated string, so the text is ended at the closing tag,
            // for this block only; the scan continues in the same buffer afterwards.
            TemporaryEnd valueEnd(close);
            decoded = decodeValue(tagEnd + 1, &value);
        }
        // The test has to follow decoding: "%0d%0a" looks harmless as written but decodes to a
        // line break. It applies to each action, including "remove".
        if (decoded && !fitsMessage(value)) return refused();
        if (action == "add") {
            // A value that cannot be decoded is skipped without an error, and an update then keeps
            // the old header.
            if (decoded) parser.addHeaderToSet(message_, name.c_str(), value.c_str(), request ? 1 : 0);
        } else if (action == "update") {
            if (decoded) {
                // Removing first makes this a replacement; adding alone would leave the old value
                // beside the new one.
                message_->headers.remove(name.c_str());
                parser.addHeaderToSet(message_, name.c_str(), value.c_str(), request ? 1 : 0);
            }
        } else if (action == "remove") {
            message_->headers.remove(name.c_str());
        } else {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1208E, action.c_str());
            return QNFNS1203E;
        }
        if (request && name == "host") *hostChanged = true;
        HTTPTRANS_TRACE(trace_, 9, "Header %s: %s", action.c_str(), name.c_str());
        cursor = close + kHeaderClose.size();
    }
    return 0;
}

// Applies cookie elements in document order. Unlike a bad action or missing tag, a cookie whose
// content is unusable is dropped and the loop goes on.
unsigned long XMLHTTPMessage::processCookies(char* region, int64_t length, bool request) {
    if (length <= 0) return 0;
    char* const regionEnd = region + length;
    for (char* cursor = region; cursor < regionEnd;) {
        char* tag = std::strstr(cursor, kCookieOpen.data());
        if (tag == nullptr) return 0;
        char* tagEnd = std::strchr(tag, '>');
        if (tagEnd == nullptr) return QNFNS1203E;
        std::string action, name;
        const unsigned long status = actionAndName(tag, tagEnd, "Cookie", &action, &name);
        if (status != 0) return status;
        // Moved past the start tag already here, so a "remove" needs neither content nor a closing
        // tag.
        cursor = tagEnd + 1;
        if (action == "remove") {
            message_->cookies.removeByName(name.c_str());
            continue;
        }
        char* close = std::strstr(cursor, kCookieClose.data());
        if (close == nullptr) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1204E, "Cookie value(s)");
            return QNFNS1203E;
        }
        if (action != "add" && action != "update") {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1208E, action.c_str());
            return QNFNS1203E;
        }
        if (!fitsMessage(name)) return refused();
        const Cookie* existing = message_->cookies.getByName(name.c_str());
        // "add" does not overwrite: the present cookie wins, a warning is logged and the scan
        // resumes after the element. "update" accepts both cases and creates the cookie when it is
        // absent.
        if (action == "add" && existing != nullptr) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_warning, QNFNS1211W, name.c_str());
            cursor = close + kCookieClose.size();
            continue;
        }
        auto* cookie = new Cookie();
        if (existing != nullptr) {
            // Starting from a copy keeps the attributes the document does not mention, and leaves
            // the stored cookie untouched if the new content turns out bad.
            cookie->copyFrom(*existing);
        } else {
            cookie->name = name.c_str();
        }
        bool filled = false;
        {
            TemporaryEnd contentEnd(close);
            filled = extractCookieValues(cursor, cookie, request);
        }
        if (filled) {
            // The set takes over the cookie here, so only the failure branch deletes it.
            message_->cookies.put(cookie, action == "add" ? alwaysAppend : byName);
        } else {
            // Dropped; the other elements still apply.
            delete cookie;
        }
        cursor = close + kCookieClose.size();
    }
    return 0;
}

// For a request the whole content is the value, as request cookies carry no attributes. For a
// response the content is a row of child elements, and false means the cookie must be discarded,
// even if some fields were already filled.
bool XMLHTTPMessage::extractCookieValues(char* content, Cookie* cookie, bool request) {
    if (request) {
        if (!fitsMessage(content)) return false;
        cookie->value = content;
        return true;
    }
    char* p = content;
    for (;;) {
        char* open = std::strchr(p, '<');
        // Running out of elements is success, so empty content leaves the cookie as it was passed
        // in.
        if (open == nullptr) return true;
        char* gt = std::strchr(open, '>');
        if (gt == nullptr || gt == open + 1) return false;
        const std::string element(open + 1, static_cast<size_t>(gt - open - 1));
        // The next '<' is taken as the start of the closing tag. In "<Path>/a</Path>" the '>' is
        // at 5, the value ends at 8, the closing tag ends at 14 and the scan resumes at 15.
        char* valueEnd = std::strchr(gt + 1, '<');
        const std::string value =
            valueEnd != nullptr ? std::string(gt + 1, static_cast<size_t>(valueEnd - gt - 1)) : std::string(gt + 1);
        // The value arrives here as Content, whereas doCookies writes it as Value.
        if (element != "Content" && element != "Path" && element != "Domain" && element != "Expires" &&
            element != "Secure" && element != "HTTPOnly") {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_http, svc_c_sev_error, QNFNS1210E, element.c_str());
            return false;
        }
        // An empty element fails the whole cookie, so an attribute cannot be cleared this way.
        if (value.empty() || !fitsMessage(value)) return false;
        if (element == "Content") {
            cookie->value = value.c_str();
        } else if (element == "Path") {
            cookie->path = value.c_str();
        } else if (element == "Domain") {
            cookie->domain = value.c_str();
        } else if (element == "Expires") {
            cookie->expires = value.c_str();
        } else if (element == "Secure") {
            // Only the first character counts: "1" sets the flag, while "0" or "true" clears it.
            cookie->secure = value[0] == '1' ? 1 : 0;
        } else {
            cookie->httpOnly = value[0] == '1' ? 1 : 0;
        }
        if (valueEnd == nullptr) return true;
        char* next = std::strchr(valueEnd, '>');
        if (next == nullptr) return true;
        p = next + 1;
    }
}
