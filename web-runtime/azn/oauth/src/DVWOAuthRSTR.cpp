/*
 * Reads the token service's answer by searching its text for fixed tags rather than through an XML
 * parser. parse() joins the fragments and parseText() walks the attributes with parseAttribute(),
 * collecting values, the decision and the expiry, and last builds the header lines. An object is
 * filled once, before it is shared, since a second pass would add to the lists of the first.
 */
#include "DVWOAuthRSTR.h"

#include <strings.h>

#include <cstdio>

#include "dvwsoap/DVWSOAPTrace.h"
#include "oauth_names.h"
#include "rvox/dvw_sts_expiry.h"

namespace {

// Begins at the end of the opening tag, so attributes on that tag do not matter.
constexpr const char* kValid = ">http://docs.oasis-open.org/ws-sx/ws-trust/200512/status/valid</wst:Code>";
// The trailing space keeps longer element names from matching.
constexpr const char* kAttribute = "<qmvtser:Attribute ";
constexpr const char* kEnd = "</qmvtser:Attribute>";
constexpr const char* kValue = "<qmvtser:Value>";
constexpr const char* kValueEnd = "</qmvtser:Value>";
constexpr const char* kResponseAttribute = "urn:corvane:names:XRVOX:oauth:response:attribute";
constexpr const char* kResponseDecision = "urn:corvane:names:XRVOX:oauth:response:decision";

// The quoted value after `key` ("name=" and a quote) within [at, end).
bool quoted(const std::string& text, size_t at, size_t end, const char* key, std::string* out, size_t* after) {
    const std::string opener = std::string(key) + "\"";
    const size_t found = text.find(opener, at);
    // find() searches to the end of the text, so a hit in a later attribute has to be turned down.
    if (found == std::string::npos || found >= end) return false;
    const size_t start = found + opener.size();
    const size_t close = text.find('"', start);
    if (close == std::string::npos || close >= end) return false;
    *out = text.substr(start, close - start);
    *after = close + 1;
    return true;
}

}  // namespace

unsigned long DVWOAuthRSTR::parse(const bexsec_axiscpp::AnyType* answer) {
    std::string text;
    if (answer != nullptr) {
        if (answer->_size == 1 && answer->_array[0] != nullptr) {
            text = answer->_array[0];
        } else {
            for (int i = 0; i < answer->_size; ++i)
                if (answer->_array[i] != nullptr) text += answer->_array[i];
        }
    }
    return parseText(text);
}

// An answer without the valid status returns 0 with failed() still true, so callers have to check
// both.
unsigned long DVWOAuthRSTR::parseText(const std::string& text) {
    DVWSOAP_TRACE(oauth_trace(), 9, "RSTR: %s\n", text.c_str());
    if (text.find(kValid) == std::string::npos) {
        DVWSOAP_TRACE(oauth_trace(), 5, "STS processing failed.\n");
        return 0;
    }
    failed_ = false;
    DVWSOAP_TRACE(oauth_trace(), 5, "STS processing succeeded.\n");
    for (size_t at = text.find(kAttribute); at != std::string::npos;) {
        std::string name, type, value;
        const size_t next = parseAttribute(text, at, &name, &type, &value);
        if (next == 0) {
            oauth_reason("Failed to correctly parse the RSTR");
            return kOAuthAttributeTrouble;
        }
        if (type == kResponseAttribute) {
            attributes_.append(name, value);
        } else if (type == kResponseDecision) {
            attributes_.append(name, value);
            // Needs TRUE as the whole value, in either letter case; without this decision the
            // answer stays unauthorized.
            if (name == "authorized") authorized_ = strcasecmp(value.c_str(), "TRUE") == 0;
        }
        at = text.find(kAttribute, next);
    }
    attributes_.forEach([&](const std::string& name, const std::vector<std::string>& values) {
        for (const std::string& v : values) headers_.push_back(name + ": " + v);
    });
    return 0;
}

size_t DVWOAuthRSTR::parseAttribute(const std::string& text, size_t at, std::string* name, std::string* type,
                                    std::string* value) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) return 0;
    size_t afterName = 0, afterType = 0;
    const bool haveName = quoted(text, at, end, "name=", name, &afterName);
    const bool haveType = quoted(text, at, end, "type=", type, &afterType);
    // Both are cleared so that the caller, which goes by type, passes over the attribute and
    // carries on after it.
    if (!haveName || !haveType) {
        name->clear();
        type->clear();
        return end + std::string(kEnd).size();
    }
    // Several values are joined with commas, a and b as a,b. Resuming at close rather than at v
    // keeps the loop moving forward.
    for (size_t v = text.find(kValue, afterType); v != std::string::npos && v < end; v = text.find(kValue, v)) {
        const size_t start = v + std::string(kValue).size();
        const size_t close = text.find(kValueEnd, start);
        if (close == std::string::npos || close > end) break;
        if (!value->empty()) *value += ",";
        *value += encodeHeader(text.substr(start, close - start));
        v = close;
    }
    // A time that cannot be read leaves expiry_ unchanged, and authorize() does not cache an
    // answer still at 0.
    if (strncasecmp(name->c_str(), "EXPIRES", 7) == 0) processExpiry(*value);
    DVWSOAP_TRACE(oauth_trace(), 9, "Attr: name(%s) type(%s) value(%s)\n", name->c_str(), type->c_str(),
                  value->c_str());
    return end + std::string(kEnd).size();
}

// Printable characters other than % pass; a line break turns into %0A and cannot end the header.
// With lwsEncode_ set, "a b%" becomes a%20b%25.
std::string DVWOAuthRSTR::encodeHeader(const std::string& value) const {
    std::string out;
    out.reserve(value.size());
    // Unsigned, as bytes from 0x80 up could otherwise be negative and print as more than two
    // digits.
    for (unsigned char c : value) {
        if (c == ' ') {
            out += lwsEncode_ ? "%20" : " ";
        } else if (c < 0x21 || c == '%' || c >= 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

unsigned long DVWOAuthRSTR::processExpiry(const std::string& text) {
    int64_t when = 0;
    if (!dvwsts::parseExpiry(text.data(), text.size(), &when)) {
        oauth_reason("an error occurred parsing the token expires time");
        return kOAuthBadRequest;
    }
    expiry_ = when;
    return 0;
}
