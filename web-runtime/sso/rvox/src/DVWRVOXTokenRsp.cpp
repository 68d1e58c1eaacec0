#include "rvox/DVWRVOXTokenRsp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "rvox/dvw_sts_expiry.h"
#include "wds_msgs.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"

namespace {

constexpr const char* kResponse = "wst:RequestSecurityTokenResponse";
constexpr const char* kRequestedToken = "wst:RequestedSecurityToken";
constexpr const char* kExpires = "wsu:Expires";
constexpr const char* kBinaryToken = ":BinarySecurityToken";

// The first occurrence of `needle` in text[from, length), or npos.
size_t find(std::string_view text, std::string_view needle, size_t from) {
    return from > text.size() ? std::string_view::npos : text.find(needle, from);
}

bool isBase64(unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '/' || c == '='; }

char* duplicate(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

}  // namespace

DVWRVOXTokenRsp::DVWRVOXTokenRsp(bool preserveXmlToken, const bexsec_axiscpp::AnyType* answer)
    : preserve_(preserveXmlToken), answer_(answer) {}

DVWRVOXTokenRsp::~DVWRVOXTokenRsp() { freeToken(); }

void DVWRVOXTokenRsp::freeToken() {
    if (token_ == nullptr) return;
    explicit_bzero(token_, std::strlen(token_));
    std::free(token_);
    token_ = nullptr;
}

char* DVWRVOXTokenRsp::takeToken() {
    char* token = token_;
    token_ = nullptr;
    return token;
}

bool DVWRVOXTokenRsp::locateXMLElement(const char* text, size_t length, long limit, const char* name,
                                       size_t* contentStart, size_t* contentLength, size_t* consumed) {
    const std::string_view all(text, length);
    const std::string_view tag(name);
    const size_t at = find(all, tag, 0);
    if (at == std::string_view::npos) return false;
    const size_t close = find(all, ">", at + tag.size());
    if (close == std::string_view::npos) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_UNKNOWN);
        return false;
    }
    const size_t start = close + 1;
    const size_t endName = find(all, tag, start);
    size_t end = length;
    size_t taken = limit >= 0 ? static_cast<size_t>(limit) : length;
    if (endName != std::string_view::npos) {
        const size_t lt = all.substr(0, endName).rfind('<');
        end = lt != std::string_view::npos && lt >= start ? lt : start;
        taken = endName + tag.size() + 1;
    }
    if (limit >= 0 && taken > static_cast<size_t>(limit)) return false;
    *contentStart = start;
    *contentLength = end - start;
    *consumed = taken;
    return true;
}

bool DVWRVOXTokenRsp::parseNext() {
    freeToken();
    expiry_ = 0;
    const int fragments = answer_ != nullptr ? answer_->_size : 0;
    while (fragment_ < fragments) {
        const char* piece = answer_->_array[fragment_];
        const size_t pieceLength = piece != nullptr ? std::strlen(piece) : 0;
        if (piece == nullptr || offset_ >= pieceLength) {
            ++fragment_;
            offset_ = 0;
            continue;
        }
        const char* text = piece + offset_;
        const size_t length = pieceLength - offset_;
        size_t start = 0, size = 0, consumed = 0;
        if (!locateXMLElement(text, length, -1, kResponse, &start, &size, &consumed)) {
            ++fragment_;
            offset_ = 0;
            continue;
        }
        const char* content = text + start;
        size_t tokenStart = 0, tokenSize = 0, tokenTaken = 0;
        const bool haveToken = locateXMLElement(content, size, static_cast<long>(size), kRequestedToken, &tokenStart,
                                                &tokenSize, &tokenTaken);
        if (haveToken && processSecurityToken(content + tokenStart, tokenSize) != 0) return false;
        size_t expiresStart = 0, expiresSize = 0, expiresTaken = 0;
        if (locateXMLElement(content, size, static_cast<long>(size), kExpires, &expiresStart, &expiresSize,
                             &expiresTaken) &&
            processExpiry(content + expiresStart, expiresSize) != 0) {
            freeToken();
            return false;
        }
        offset_ += consumed;
        if (!haveToken) {
            KV_SVC_MSG(dvdsess_svc_handle, wds_s_stsclient, svc_c_sev_error, QNFDS0453E, kRequestedToken);
            return false;
        }
        return true;
    }
    KV_SVC_MSG(dvdsess_svc_handle, wds_s_stsclient, svc_c_sev_error, QNFDS0453E, kRequestedToken);
    return false;
}

unsigned long DVWRVOXTokenRsp::processSecurityToken(const char* content, size_t length) {
    const std::string_view text(content, length);
    std::string token;
    std::string_view source = text;
    bool done = false;
    const size_t colon = text.find(':');
    if (!preserve_ && colon != std::string_view::npos && text.substr(colon).starts_with(kBinaryToken)) {
        size_t start = 0, size = 0, consumed = 0;
        if (locateXMLElement(content, length, static_cast<long>(length), kBinaryToken, &start, &size, &consumed)) {
            source = text.substr(start, size);
            for (char c : source)
                if (isBase64(static_cast<unsigned char>(c))) token.push_back(c);
            done = !token.empty();
        }
    }
    if (!done) {
        token.clear();
        for (char c : source) {
            if (c == '&')
                token += "&amp;";
            else
                token.push_back(c);
        }
    }
    token_ = duplicate(token);
    if (!token.empty()) explicit_bzero(token.data(), token.size());
    if (token_ == nullptr) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    }
    return 0;
}

unsigned long DVWRVOXTokenRsp::processExpiry(const char* content, size_t length) {
    int64_t when = 0;
    if (!dvwsts::parseExpiry(content, length, &when)) {
        const std::string shown(content, length < 1023 ? length : 1023);
        KV_SVC_MSG(dvdsess_svc_handle, wds_s_stsclient, svc_c_sev_error, QNFDS0451E, shown.c_str());
        return QNFDS0452E;
    }
    expiry_ = when;
    return 0;
}
