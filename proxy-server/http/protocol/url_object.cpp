#include "http/url_object.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvweb/thread_text_cache.h"
#include "http/url_decode.h"
#include "http/url_settings.h"
#include "webcore/dvw_memory.h"

namespace {

// Where the next counted occurrence of `name` starts in text, searching
// from `from`: an occurrence counts when "=" follows it and it stands at the
// start or right after "&". npos when there is none.
std::size_t findArg(const std::string& text, const std::string& name, std::size_t from) {
    std::size_t at = text.find(name, from);
    while (at != std::string::npos) {
        bool startsArg = at == 0 || text[at - 1] == '&';
        std::size_t after = at + name.size();
        if (startsArg && after < text.size() && text[after] == '=') return at;
        at = text.find(name, at + 1);
    }
    return std::string::npos;
}

// Takes ownership of a text from the decoders.
std::string take(char* text) {
    std::string out(text != nullptr ? text : "");
    free(text);
    return out;
}

// Each byte's part in a plain path, looked up once per byte: every URL of
// every request (and its back-end residual) is scanned here.
enum PathByte : unsigned char { kPathOther = 0, kPathPlain = 1, kPathDot = 2, kPathSlash = 3 };
constexpr std::array<unsigned char, 256> kPathBytes = [] {
    std::array<unsigned char, 256> bytes{};
    for (int c = 'a'; c <= 'z'; ++c) bytes[static_cast<std::size_t>(c)] = kPathPlain;
    for (int c = 'A'; c <= 'Z'; ++c) bytes[static_cast<std::size_t>(c)] = kPathPlain;
    for (int c = '0'; c <= '9'; ++c) bytes[static_cast<std::size_t>(c)] = kPathPlain;
    for (const char c : {'-', '_', '~'}) bytes[static_cast<unsigned char>(c)] = kPathPlain;
    bytes['.'] = kPathDot;
    bytes['/'] = kPathSlash;
    return bytes;
}();

// A path that every form leaves as it is: it starts with "/" and holds only
// letters, digits, "-", ".", "_", "~" and "/" with no empty, "." or ".."
// segment. Canonicalising and decoding it change nothing, so it is taken as
// it is, without a round through the decoders. Returns where it ends: at
// the text's end, or at the "?" of a query when `query` is given (the query
// is then for plainQuery to judge); null when the path is not plain.
const char* plainPathEnd(const char* text, bool query) {
    if (*text != '/') return nullptr;
    const auto* segment = reinterpret_cast<const unsigned char*>(text) + 1;
    for (const unsigned char* p = segment;; ++p) {
        const unsigned char kind = kPathBytes[*p];
        if (kind == kPathPlain || kind == kPathDot) continue;
        const bool ends = *p == '\0' || (query && *p == '?');
        if (kind != kPathSlash && !ends) return nullptr;
        const std::size_t length = static_cast<std::size_t>(p - segment);
        // An empty segment is only allowed as the end after a "/".
        if (length == 0 && !ends) return nullptr;
        if ((length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.'))
            return nullptr;
        if (ends) return reinterpret_cast<const char*>(p);
        segment = p + 1;
    }
}

// A query that decoding leaves as it is: printable ASCII without escapes
// ("%") and without character references ("&#"). Its decoded form is the
// received one, whatever the code-page settings (ASCII is valid in each).
bool plainQuery(const char* query) {
    for (const char* p = query; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c >= 127 || c == '%') return false;
        if (c == '&' && p[1] == '#') return false;
    }
    return true;
}

}  // namespace

HTTPUrl::~HTTPUrl() {
    for (std::string* text : {&rawUrl_, &origUrl_, &decodedUrl_, &origPath_, &decodedPath_, &origQuery_, &decodedQuery_})
        thread_text_cache::keep(*text);
}

void HTTPUrl::copyFrom(const HTTPUrl& other) {
    shared_ = other.shared_;
    thread_text_cache::assign(rawUrl_, other.rawUrl_);
    thread_text_cache::assign(origUrl_, other.origUrl_);
    thread_text_cache::assign(decodedUrl_, other.decodedUrl_);
    thread_text_cache::assign(origPath_, other.origPath_);
    thread_text_cache::assign(decodedPath_, other.decodedPath_);
    thread_text_cache::assign(origQuery_, other.origQuery_);
    thread_text_cache::assign(decodedQuery_, other.decodedQuery_);
    hasEncodedQuery_ = other.hasEncodedQuery_;
    hasDecodedQuery_ = other.hasDecodedQuery_;
    hasRawUrl_ = other.hasRawUrl_;
    initDone_ = other.initDone_;
}

void HTTPUrl::unshare() {
    if (shared_ == 0) return;
    // In dependency order: the decoded path may stand on the original path.
    if (shared_ & kDecodedPathIsOrig) decodedPath_ = origPath();
    if (shared_ & kOrigUrlIsRaw) origUrl_ = rawUrl_;
    if (shared_ & kDecodedUrlIsRaw) decodedUrl_ = rawUrl_;
    if (shared_ & kOrigPathIsRaw) origPath_ = rawUrl_;
    if (shared_ & kDecodedQueryIsOrig) decodedQuery_ = origQuery_;
    shared_ = 0;
}

void HTTPUrl::clear() {
    shared_ = 0;
    rawUrl_.clear();
    origUrl_.clear();
    decodedUrl_.clear();
    origPath_.clear();
    decodedPath_.clear();
    origQuery_.clear();
    decodedQuery_.clear();
    hasEncodedQuery_ = hasDecodedQuery_ = hasRawUrl_ = initDone_ = false;
}

unsigned long HTTPUrl::buildUrl(const char* text) {
    hasEncodedQuery_ = hasDecodedQuery_ = hasRawUrl_ = initDone_ = false;
    if (text == nullptr) text = "";
    const char* const mark = plainPathEnd(text, true);
    if (mark != nullptr && *mark == '\0') {
        // A plain path: every form is the received text.
        thread_text_cache::assign(rawUrl_, text);
        hasRawUrl_ = true;
        shared_ = kDecodedUrlIsRaw | kOrigPathIsRaw | kDecodedPathIsOrig | kOrigUrlIsRaw;
        decodedQuery_.clear();
        origQuery_.clear();
        initDone_ = true;
        return 0;
    }
    if (mark != nullptr && plainQuery(mark + 1)) {
        // A plain path with a plain query: the forms are the received
        // text's pieces, as the decoders would make them.
        const std::size_t pathLength = static_cast<std::size_t>(mark - text);
        const std::string_view whole(text);
        thread_text_cache::assign(rawUrl_, whole);
        hasRawUrl_ = true;
        thread_text_cache::assign(origPath_, whole.substr(0, pathLength));
        thread_text_cache::assign(origQuery_, whole.substr(pathLength + 1));
        shared_ = kDecodedPathIsOrig | kOrigUrlIsRaw;
        if (url_coding_settings().decodeQuery) {
            shared_ |= kDecodedQueryIsOrig | kDecodedUrlIsRaw;
            hasDecodedQuery_ = true;
        } else {
            thread_text_cache::assign(decodedUrl_, origPath_);
        }
        hasEncodedQuery_ = true;
        initDone_ = true;
        return 0;
    }
    // A failed build keeps the earlier forms: they get texts of their own
    // before the raw one changes.
    unshare();
    rawUrl_ = text;
    hasRawUrl_ = true;
    char* copy = xstrdup(text);
    char* whole = nullptr;
    char* query = nullptr;
    char* rawQuery = nullptr;
    char* path = nullptr;
    char* canonical = nullptr;
    unsigned long status = 0;
    finduri(copy, &whole, &query, &rawQuery, &path, &canonical, &status);
    free(copy);
    if (status != 0) return status;
    decodedUrl_ = take(whole);
    origPath_ = take(canonical);
    decodedPath_ = take(path);
    if (query != nullptr) {
        decodedQuery_ = take(query);
        hasDecodedQuery_ = true;
    }
    const bool hasQuery = rawQuery != nullptr;
    if (hasQuery) origQuery_ = take(rawQuery);
    origUrl_ = origPath_;
    if (hasQuery) {
        origUrl_ += '?';
        origUrl_ += origQuery_;
    }
    hasEncodedQuery_ = hasQuery;
    initDone_ = true;
    return 0;
}

unsigned long HTTPUrl::buildQueryFromEncoded(const char* query) {
    unshare();
    if (query != nullptr) {
        hasEncodedQuery_ = true;
        origQuery_ = query;
    } else {
        hasEncodedQuery_ = false;
        origQuery_.clear();
    }
    char* decoded = nullptr;
    unsigned long status = 0;
    if (query != nullptr) finduri_query(query, &decoded, &status);
    if (status != 0) {
        initDone_ = false;
        hasDecodedQuery_ = false;
        decodedQuery_.clear();
        return status;
    }
    hasDecodedQuery_ = decoded != nullptr;
    decodedQuery_ = take(decoded);
    origUrl_ = origPath_;
    if (hasEncodedQuery_) {
        origUrl_ += '?';
        origUrl_ += origQuery_;
    }
    decodedUrl_ = decodedPath_;
    if (hasDecodedQuery_) {
        decodedUrl_ += '?';
        decodedUrl_ += decodedQuery_;
    }
    return 0;
}

void HTTPUrl::removeArg(std::string& text, const char* name) {
    if (name == nullptr || *name == '\0') return;
    const std::string key(name);
    std::size_t at = findArg(text, key, 0);
    while (at != std::string::npos) {
        std::size_t amp = text.find('&', at + key.size());
        if (amp != std::string::npos) {
            text.erase(at, amp + 1 - at);
            at = findArg(text, key, at);
        } else {
            text.erase(at == 0 ? 0 : at - 1);
            break;
        }
    }
}

unsigned long HTTPUrl::removeQueryArgs(const char* first, const char* second, const char* third) {
    if (!hasEncodedQuery_) return 0;
    std::string query = origQuery_;
    removeArg(query, first);
    removeArg(query, second);
    removeArg(query, third);
    return buildQueryFromEncoded(query.empty() ? nullptr : query.c_str());
}

bool HTTPUrl::getEncodedQueryArg(const char* name, std::string& value) const {
    value.clear();
    if (!hasEncodedQuery_ || name == nullptr || *name == '\0') return false;
    const std::string key(name);
    std::size_t at = findArg(origQuery_, key, 0);
    if (at == std::string::npos) return false;
    std::size_t start = at + key.size() + 1;
    std::size_t amp = origQuery_.find('&', start);
    value = origQuery_.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    return true;
}

void HTTPUrl::prependPath(const char* encodedPrefix, const char* decodedPrefix) {
    const std::string encoded(encodedPrefix != nullptr ? encodedPrefix : "");
    const std::string decoded(decodedPrefix != nullptr ? decodedPrefix : "");
    unshare();
    if (hasRawUrl_) rawUrl_.insert(0, encoded);
    if (initDone_) {
        origUrl_.insert(0, encoded);
        origPath_.insert(0, encoded);
        decodedUrl_.insert(0, decoded);
        decodedPath_.insert(0, decoded);
    }
}

void HTTPUrl::setOrigUrlShallow(const char* text) {
    unshare();
    origUrl_ = text != nullptr ? text : "";
}

void HTTPUrl::safeFree(void* memory) {
    if (memory != nullptr) free(memory);
}

void HTTPUrl::print() const {
    auto yesNo = [](bool flag) { return flag ? "yes" : "no"; };
    printf("\n-----------------\n");
    printf("HTTPUrl = %p\n", static_cast<const void*>(this));
    printf("    initDone_ = %s\n", yesNo(initDone_));
    printf("    hasRawUrl_ = %s\n", yesNo(hasRawUrl_));
    printf("    hasEncodedQuery_ = %s\n", yesNo(hasEncodedQuery_));
    printf("    hasDecodedQuery_ = %s\n", yesNo(hasDecodedQuery_));
    printf("    rawUrl_ = [%s]\n", rawUrl_.c_str());
    printf("    origUrl_ = [%s]\n", origUrl().c_str());
    printf("    decodedUrl_ = [%s]\n", decodedUrl().c_str());
    printf("    origQuery_ = [%s]\n", origQuery_.c_str());
    printf("    decodedQuery_ = [%s]\n", decodedQuery().c_str());
    printf("    origPath_ = [%s]\n", origPath().c_str());
    printf("    decodedPath_ = [%s]\n", decodedPath().c_str());
    printf("\n");
}
