// Covering secret header values in message dumps.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "dvweb/BufferStream.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_dump.h"
#include "webcore/kvw_trace_mask.h"

namespace {

constexpr std::string_view kThreadLine = "Thread_ID:";

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool equalsNoCase(std::string_view text, std::string_view other) {
    return text.size() == other.size() && strncasecmp(text.data(), other.data(), text.size()) == 0;
}

// Headers whose values are credentials: authorization and
// proxy-authorization (any name ending in "authorization"), session and
// other cookies in either direction (the writer capitalises "Cookie" and
// "Set-Cookie"), and credentials exported to back ends.
bool isSecretHeader(std::string_view name) {
    return endsWithNoCase(name, "authorization") || equalsNoCase(name, "cookie") ||
           equalsNoCase(name, "set-cookie") || equalsNoCase(name, "set-cookie2") ||
           equalsNoCase(name, "yt-creds");
}

bool isNamed(std::string_view name, const char* configured) {
    return configured != nullptr && *configured != '\0' && equalsNoCase(name, configured);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// What an external authentication application hands over in its answer:
// the PAC, the session identifier and every header its extended-attribute
// list (the value of [eai] eai-xattrs-header, names split at commas) names.
bool isEaiSecretHeader(std::string_view name, std::string_view attributeList) {
    if (isNamed(name, kxcfg.eai_eai_pac_header) || isNamed(name, kxcfg.eai_eai_session_id_header)) return true;
    while (!attributeList.empty()) {
        const size_t comma = attributeList.find(',');
        const std::string_view one = trimmed(attributeList.substr(0, comma));
        if (!one.empty() && equalsNoCase(name, one)) return true;
        if (comma == std::string_view::npos) break;
        attributeList.remove_prefix(comma + 1);
    }
    return false;
}

size_t lineEnd(const char* text, size_t length, size_t from) {
    while (from < length && text[from] != '\r' && text[from] != '\n' && text[from] != '\0') ++from;
    return from;
}

size_t nextLine(const char* text, size_t length, size_t end) {
    if (end < length && text[end] == '\r') ++end;
    if (end < length && text[end] == '\n') ++end;
    return end;
}

// The head starts after the "Thread_ID:" line when there is one (the banner
// is free text before it), else at the start.
size_t headStart(const char* text, size_t length) {
    size_t pos = 0;
    while (pos < length && text[pos] != '\0') {
        const size_t end = lineEnd(text, length, pos);
        if (std::string_view(text + pos, end - pos).starts_with(kThreadLine))
            return nextLine(text, length, end);
        if (end == pos && (end >= length || text[end] == '\0')) break;
        pos = nextLine(text, length, end);
    }
    return 0;
}

void coverText(char* text, size_t length) {
    size_t pos = headStart(text, length);
    // The start line (request or status line) is never a header, whatever
    // it holds; a request line's query may carry password-like arguments.
    const size_t startEnd = lineEnd(text, length, pos);
    kvw_trace_mask_arguments(text + pos, startEnd - pos);
    pos = nextLine(text, length, startEnd);
    const size_t headers = pos;
    // The extended-attribute list may come after the headers it names.
    std::string attributeList;
    while (pos < length && text[pos] != '\0') {
        const size_t end = lineEnd(text, length, pos);
        if (end == pos) break;
        const std::string_view line(text + pos, end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && isNamed(line.substr(0, colon), kxcfg.eai_eai_xattrs_header))
            attributeList.append(line.substr(colon + 1)).push_back(',');
        pos = nextLine(text, length, end);
    }
    pos = headers;
    while (pos < length && text[pos] != '\0') {
        const size_t end = lineEnd(text, length, pos);
        if (end == pos) break;  // the empty line ends the head
        const std::string_view line(text + pos, end - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            (isSecretHeader(line.substr(0, colon)) || isEaiSecretHeader(line.substr(0, colon), attributeList)))
            std::memset(text + pos + colon + 1, '*', end - pos - colon - 1);
        // URLs in other headers (Location, Referer) may carry secret
        // arguments too: single sign-on tokens in a redirect.
        else if (colon != std::string_view::npos)
            kvw_trace_mask_arguments(text + pos + colon + 1, end - pos - colon - 1);
        pos = nextLine(text, length, end);
    }
}

}  // namespace

void coverSecretHeaderValues(std::string& dump) { coverText(dump.data(), dump.size()); }

void coverAuthorizationHeader(BufferStream* stream) {
    if (stream == nullptr) return;
    char* data = nullptr;
    size_t length = 0;
    if (stream->doRead(&data, &length) != 0 || data == nullptr) return;
    coverText(data, length);
    // Leave the text unread for whoever traces it.
    stream->rewindInput(static_cast<int>(length));
}
