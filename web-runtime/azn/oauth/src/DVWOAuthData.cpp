#include "DVWOAuthData.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dvwsoap/DVWSOAPTrace.h"
#include "nqe/nqe.h"
#include "oauth_names.h"
#include "webcore/dvw_marshal.h"
#include "webcore/dvw_memory.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// The protocol parameters in the order that decides a match.
struct ProtocolName {
    const char* name;
    DVWOAuthData::Value value;
};
constexpr ProtocolName kNames[] = {
    {"oauth_consumer_key", DVWOAuthData::kConsumerKey}, {"oauth_token", DVWOAuthData::kToken},
    {"oauth_signature_method", DVWOAuthData::kSignatureMethod}, {"oauth_timestamp", DVWOAuthData::kTimestamp},
    {"oauth_nonce", DVWOAuthData::kNonce},               {"oauth_signature", DVWOAuthData::kSignature},
    {"oauth_version", DVWOAuthData::kVersion},
};

bool startsWith(std::string_view text, size_t at, const char* prefix) {
    return text.substr(at).starts_with(prefix);
}

bool startsWithNoCase(std::string_view text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

const ProtocolName* protocolName(std::string_view text, size_t at) {
    for (const ProtocolName& n : kNames)
        if (startsWith(text, at, n.name)) return &n;
    return nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One value of the application context, held until the request is read.
struct ContextValue {
    azn_string_t text = nullptr;
    bool secret = false;  // wiped before it is released
    ContextValue() = default;
    explicit ContextValue(bool isSecret) : secret(isSecret) {}
    ContextValue(const ContextValue&) = delete;
    ContextValue& operator=(const ContextValue&) = delete;
    ~ContextValue() {
        if (text == nullptr) return;
        if (secret) explicit_bzero(text, std::strlen(text));
        azn_release_string(&text);
    }
    bool read(azn_attrlist_h_t list, const char* name, azn_status_t* status) {
        *status = azn_attrlist_get_entry_string_value(list, name, 0, &text);
        return *status == 0;
    }
    const char* c_str() const { return text != nullptr ? text : ""; }
    std::string_view view() const { return c_str(); }
};

// A text that held credentials.
void wipe(std::string* text) {
    if (!text->empty()) explicit_bzero(text->data(), text->size());
}

}  // namespace

char* dvw_oauth_decode(const char* text, bool xml) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    auto* out = static_cast<char*>(xmalloc(5 * length + 1));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    auto fail = [&]() -> char* {
        explicit_bzero(out, o);
        std::free(out);
        return nullptr;
    };
    static const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (size_t i = 0; i < length;) {
        const char c = text[i];
        if (xml && c == '&') {
            bool matched = false;
            for (const auto& [entity, ch] : entities) {
                const size_t n = std::strlen(entity);
                if (std::strncmp(text + i, entity, n) == 0) {
                    out[o++] = ch;
                    i += n;
                    matched = true;
                    break;
                }
            }
            if (!matched) out[o++] = text[i++];
            continue;
        }
        if (c != '%') {
            out[o++] = c;
            ++i;
            continue;
        }
        if (i + 1 >= length) break;  // a "%" at the end is dropped
        const char next = text[i + 1];
        if (next == '%') {
            out[o++] = '%';
            out[o++] = '%';
            i += 2;
            continue;
        }
        if (next == 'u' || next == 'U') {
            unsigned value = 0;
            size_t k = 0;
            for (; k < 4 && i + 2 + k < length; ++k) {
                const int h = hexValue(text[i + 2 + k]);
                if (h < 0) return fail();
                value = value * 16 + static_cast<unsigned>(h);
            }
            if (k < 4) break;  // the text ends within the digits
            if (value == 0) return fail();
            char bytes[8];
            const int n = nqe_wctomb(dvw_utf8_get_utf8_cs(), bytes, static_cast<nqe_unit_t>(value));
            if (n <= 0) return fail();
            std::memcpy(out + o, bytes, static_cast<size_t>(n));
            o += static_cast<size_t>(n);
            i += 6;
            continue;
        }
        const int high = hexValue(next);
        if (high < 0) return fail();
        if (i + 2 >= length) break;  // the text ends after the first digit
        const int low = hexValue(text[i + 2]);
        if (low < 0) return fail();
        const int byte = high * 16 + low;
        if (byte == 0) return fail();
        out[o++] = static_cast<char>(byte);
        i += 3;
    }
    out[o] = '\0';
    return out;
}

DVWOAuthData::DVWOAuthData(std::string_view fedIdParam, std::string_view modeParam, std::string_view defaultFedId,
                           std::string_view defaultMode)
    : fedIdParam_(fedIdParam), modeParam_(modeParam), defaultFedId_(defaultFedId), defaultMode_(defaultMode) {}

DVWOAuthData::~DVWOAuthData() {
    wipe(&values_[kSignature]);
    wipe(&values_[kAccessToken]);
}

unsigned long DVWOAuthData::loadData(azn_attrlist_h_t appContext) {
    nothingFound_ = true;
    validated_ = false;
    bodyNeeded_ = false;
    struct Read {
        const char* name;
        bool required;
        ContextValue value;
        bool present = false;
    } reads[] = {{"HTTP_REQUEST_METHOD", true, ContextValue(false)},
                 {"HTTP_REQUEST_SCHEME", true, ContextValue(false)},
                 {"HTTP_REQUEST_URI", true, ContextValue(true)},
                 {"HTTP_HOST_HDR", true, ContextValue(false)},
                 {"HTTP_CONTENT_TYPE_HDR", false, ContextValue(false)},
                 {"HTTP_TRANSFER_ENCODING_HDR", false, ContextValue(false)},
                 {"HTTP_AZN_HDR", false, ContextValue(true)},
                 {"DVKX_pb_*", false, ContextValue(true)}};
    const auto read = [&](Read& r) {
        azn_status_t status = 0;
        r.present = r.value.read(appContext, r.name, &status);
        if (r.present || !r.required) return true;
        azn_string_t text = nullptr;
        azn_error_get_string(status, &text);
        KV_SVC_MSG(trv_svc_handle, wwa_s_azn, svc_c_sev_error, QNFWA2059E, r.name, text != nullptr ? text : "",
                   azn_error_major(status), azn_error_minor(status));
        if (text != nullptr) azn_release_string(&text);
        return false;
    };
    for (int i = 0; i < 5; ++i)
        if (!read(reads[i])) return kOAuthAttributeTrouble;
    // The transfer coding and the body matter only for a form.
    const bool form = strcasecmp(reads[4].value.c_str(), "application/x-www-form-urlencoded") == 0;
    if (form) {
        read(reads[5]);
        read(reads[7]);
    }
    read(reads[6]);
    const std::string_view uri = reads[2].value.view();
    const bool formWanted = form && strcasecmp(reads[5].value.c_str(), "chunked") != 0;
    if (formWanted && !reads[7].present) {
        bodyNeeded_ = true;
        return 0;
    }
    unsigned long status = 0;
    if (reads[6].present) {
        const char* authorization = reads[6].value.text != nullptr ? reads[6].value.text : "";
        const size_t length = std::strlen(authorization);
        if (length >= 6 && startsWithNoCase(authorization, "OAuth "))
            status = parseToken(authorization + 6, kHeader);
        else if (length >= 7 && startsWithNoCase(authorization, "Bearer "))
            status = parseBearerToken(authorization + 7, kHeader);
        if (status != 0) return status;
    }
    if (formWanted) {
        const std::string_view body = reads[7].value.view();
        if (body.size() <= 11) return kOAuthAttributeTrouble;
        // The body between "<DVKX_pb_*>" and "</DVKX_pb_*>".
        std::string inner(body.substr(11, body.size() >= 23 ? body.size() - 23 : 0));
        status = parseToken(inner.c_str(), kBody);
        wipe(&inner);
        if (status != 0) return status;
    }
    const size_t question = uri.find('?');
    const std::string_view path = uri.substr(0, question);
    if (question != std::string_view::npos) {
        status = parseToken(uri.data() + question + 1, kQuery);
        if (status != 0) return status;
    }
    if (nothingFound_) {
        oauth_reason("Did not find an OAuth data!");
        return 0;
    }
    if (startsWithNoCase(mode(), "oauth10")) {
        status = validateOAuth10Data();
    } else if (startsWithNoCase(mode(), "oauth20bearer")) {
        status = validateOAuth20BearerData();
    } else {
        oauth_reason("Invalid mode parameter");
        return kOAuthBadRequest;
    }
    if (status != 0) return status;
    values_[kMethod] = reads[0].value.c_str();
    values_[kScheme] = reads[1].value.c_str();
    values_[kPath] = path;
    values_[kHost] = reads[3].value.c_str();
    if (oauth_trace()->level() >= 9) traceData();
    return 0;
}

bool DVWOAuthData::takeProtocolParameter(std::string_view parameter, size_t valueOffset) {
    const ProtocolName* n = protocolName(parameter, 0);
    if (n == nullptr) return false;
    const size_t start = std::strlen(n->name) + valueOffset;
    if (start <= parameter.size()) values_[n->value] += parameter.substr(start);
    nothingFound_ = false;
    return true;
}

unsigned long DVWOAuthData::parseToken(const char* text, token_type_e location) {
    const bool xml = location == kBody;
    // A text without escapes decodes to itself: it is read in place.
    const bool plain = std::strchr(text, '%') == nullptr && (!xml || std::strchr(text, '&') == nullptr);
    char* decodedText = plain ? nullptr : dvw_oauth_decode(text, xml);
    if (!plain && decodedText == nullptr) {
        DVWSOAP_TRACE(oauth_trace(), 3, "The OAuth data holds a bad escape\n");
        return QNFWA0150E;
    }
    const std::string_view decoded = plain ? text : decodedText;
    struct Wipe {
        char* text;
        size_t size;
        ~Wipe() {
            if (text == nullptr) return;
            explicit_bzero(text, size);
            std::free(text);
        }
    } wiped{decodedText, decoded.size()};

    if (location == kHeader) {
        for (size_t at = decoded.find("oauth_"); at != std::string_view::npos;) {
            const ProtocolName* n = protocolName(decoded, at);
            if (n == nullptr) {
                at = decoded.find("oauth_", at + 1);
                continue;
            }
            const size_t start = at + std::strlen(n->name) + 2;
            if (start > decoded.size()) break;
            const size_t end = decoded.find('"', start);
            if (end == std::string_view::npos) break;
            values_[n->value] += decoded.substr(start, end - start);
            nothingFound_ = false;
            at = decoded.find("oauth_", end + 1);
        }
        const size_t realm = decoded.find("realm=");
        if (realm != std::string_view::npos) {
            const size_t start = realm + 7;
            const size_t end = start <= decoded.size() ? decoded.find('"', start) : std::string_view::npos;
            if (end != std::string_view::npos) {
                values_[kRealm] += decoded.substr(start, end - start);
                nothingFound_ = false;
            }
        }
        return 0;
    }

    const bool foundBefore = !nothingFound_;
    DVWOAuthAttrList& list = location == kQuery ? query_ : body_;
    size_t at = 0;
    while (at <= decoded.size()) {
        const size_t amp = decoded.find('&', at);
        const std::string_view parameter =
            decoded.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
        at = amp == std::string_view::npos ? decoded.size() + 1 : amp + 1;
        if (parameter.empty()) continue;
        const bool protocol = parameter.starts_with("oauth_");
        const bool realm = parameter.starts_with("realm=");
        const bool accessToken = parameter.starts_with("access_token=");
        if ((protocol || realm || accessToken) && foundBefore) {
            oauth_reason("OAuth data supplied in multiple locations!");
            return kOAuthBadRequest;
        }
        if (protocol && takeProtocolParameter(parameter, 1)) continue;
        if (realm) {
            values_[kRealm] += parameter.substr(6);
            nothingFound_ = false;
            continue;
        }
        if (accessToken) {
            values_[kAccessToken] += parameter.substr(13);
            nothingFound_ = false;
            continue;
        }
        // Any other parameter, an "oauth_" one of no known name included,
        // goes to the list under its full name.
        const size_t equals = parameter.find('=');
        const std::string_view name = parameter.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : parameter.substr(equals + 1);
        if (!fedIdParam_.empty() && parameter.starts_with(fedIdParam_))
            values_[kFedId] += value;
        else if (!modeParam_.empty() && parameter.starts_with(modeParam_))
            values_[kMode] += value;
        else
            list.append(std::string(name), std::string(value));
    }
    return 0;
}

unsigned long DVWOAuthData::parseBearerToken(std::string_view text, token_type_e location) {
    if (location != kHeader) return 0;
    if (text.empty()) {
        oauth_reason("The bearer token was empty!");
        return kOAuthBadRequest;
    }
    // Letters, digits and the 31 characters "!#$%&'()*+-./:<=>?@[]^_`{|}~\,;".
    static const auto allowed = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[static_cast<size_t>(c)] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        for (const char* p = "!#$%&'()*+-./:<=>?@[]^_`{|}~\\,;"; *p != '\0'; ++p)
            table[static_cast<unsigned char>(*p)] = true;
        return table;
    }();
    for (unsigned char c : text) {
        if (!allowed[c]) {
            oauth_reason("Encountered a bad character in the bearer token!");
            return kOAuthBadRequest;
        }
    }
    values_[kAccessToken] += text;
    nothingFound_ = false;
    return 0;
}

unsigned long DVWOAuthData::validateOAuth10Data() {
    const auto refuse = [](const char* reason) {
        oauth_reason(reason);
        return kOAuthBadRequest;
    };
    if (values_[kConsumerKey].empty() || values_[kSignatureMethod].empty() || values_[kSignature].empty())
        return refuse("Required OAuth data is missing!");
    const std::string& method = values_[kSignatureMethod];
    if (method != "PLAINTEXT" && method != "HMAC-SHA1" && method != "RSA-SHA1")
        return refuse("An invalid oauth signature method was supplied!");
    if (method != "PLAINTEXT" && (values_[kTimestamp].empty() || values_[kNonce].empty()))
        return refuse("Required OAuth data is missing!");
    if (!values_[kTimestamp].empty()) {
        unsigned long ignored = 0;
        if (values_[kTimestamp][0] == '-' || dvw_util_unmarshal_ulong(values_[kTimestamp].c_str(), &ignored) != 0)
            return refuse("oauth_timestamp is invalid");
    }
    if (!values_[kVersion].empty() && values_[kVersion] != "1.0") return refuse("oauth_version is invalid");
    validated_ = true;
    return 0;
}

unsigned long DVWOAuthData::validateOAuth20BearerData() {
    if (values_[kAccessToken].empty()) {
        oauth_reason("Required OAuth 2.0 data is missing!");
        return kOAuthBadRequest;
    }
    validated_ = true;
    return 0;
}

void DVWOAuthData::traceData() const {
    std::string line = "OAuth data:";
    for (int i = 0; i < kValues; ++i) {
        // The signature and the access token are credentials.
        const bool secret = i == kSignature || i == kAccessToken;
        line += " (" + std::to_string(i) + ") " + (secret ? std::string(values_[i].empty() ? "" : "*****") : values_[i]);
    }
    const auto list = [&](const char* title, const DVWOAuthAttrList& l) {
        line += std::string(" ") + title + ":";
        l.forEach([&](const std::string& name, const std::vector<std::string>& values) {
            line += " " + name + "=";
            // Arguments named like credentials are covered, as in every trace.
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool secret = false;
            for (const char* word : {"passw", "token", "secret", "signature"})
                secret = secret || lower.find(word) != std::string::npos;
            for (const std::string& v : values) line += "[" + (secret ? "*****" : v) + "]";
        });
    };
    list("query", query_);
    list("body", body_);
    DVWSOAP_TRACE(oauth_trace(), 9, "%s\n", line.c_str());
}
