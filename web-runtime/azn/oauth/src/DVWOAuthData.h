// The OAuth data of one request, read from the request attributes the proxy
// hands to the authorization runtime: OAuth 1.0 protocol parameters from
// the Authorization header, the form body or the query string, or an OAuth
// 2.0 bearer token from the Authorization header, and the parameters that
// choose the federation and the mode.
#ifndef OAUTH_DVWOAUTHDATA_H
#define OAUTH_DVWOAUTHDATA_H

#include <string>
#include <string_view>

#include "DVWOAuthAttrList.h"
#include "azn.h"

class DVWOAuthData {
public:
    enum token_type_e { kHeader = 0, kQuery = 1, kBody = 2 };
    enum Value {
        kMethod = 0,
        kScheme,
        kPath,
        kHost,
        kFedId,
        kMode,
        kRealm,
        kConsumerKey,
        kToken,
        kSignatureMethod,
        kTimestamp,
        kNonce,
        kSignature,
        kVersion,
        kAccessToken,
        kValues
    };

    // The four texts are the configuration's and outlive the record.
    DVWOAuthData(std::string_view fedIdParam, std::string_view modeParam, std::string_view defaultFedId,
                 std::string_view defaultMode);
    ~DVWOAuthData();
    DVWOAuthData(const DVWOAuthData&) = delete;
    DVWOAuthData& operator=(const DVWOAuthData&) = delete;

    // 0, 0x1005B38A (a bad request), 0x1005B606 or 0x38CF0096.
    unsigned long loadData(azn_attrlist_h_t appContext);
    // The text is NUL-terminated.
    unsigned long parseToken(const char* text, token_type_e location);
    unsigned long parseBearerToken(std::string_view text, token_type_e location);
    unsigned long validateOAuth10Data();
    unsigned long validateOAuth20BearerData();
    void traceData() const;

    bool nothingFound() const { return nothingFound_; }
    bool validated() const { return validated_; }
    bool bodyNeeded() const { return bodyNeeded_; }
    const std::string& value(Value v) const { return values_[v]; }
    std::string_view mode() const { return values_[kMode].empty() ? defaultMode_ : std::string_view(values_[kMode]); }
    std::string_view fedId() const {
        return values_[kFedId].empty() ? defaultFedId_ : std::string_view(values_[kFedId]);
    }
    std::string_view fedIdParam() const { return fedIdParam_; }
    std::string_view modeParam() const { return modeParam_; }
    const DVWOAuthAttrList& queryList() const { return query_; }
    const DVWOAuthAttrList& bodyList() const { return body_; }

private:
    // Takes a parameter whose name is one of the protocol's.
    bool takeProtocolParameter(std::string_view parameter, size_t valueOffset);

    bool nothingFound_ = true;
    bool validated_ = false;
    bool bodyNeeded_ = false;
    std::string_view fedIdParam_, modeParam_, defaultFedId_, defaultMode_;
    std::string values_[kValues];
    DVWOAuthAttrList query_, body_;
};

// The decoded text (percent escapes, %uXXXX, and with xml the five XML
// entities), malloc'ed; null for a bad escape or a zero byte.
char* dvw_oauth_decode(const char* text, bool xml);

#endif
