/*
 * Turns a request's OAuth data into the XML of a token validation request. formatRequest() fills
 * seven text fragments that fit together only in order, because elements opened in one are closed
 * in a later one. request() then hands out pointers to those fragments for the service call, so it
 * comes after formatRequest() and the object has to outlive the call.
 */
#include "DVWOAuthRST.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "DVWOAuthData.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "oauth_names.h"

namespace {

constexpr const char* kWst = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";
// This URI is from the 2005/02 trust namespace while the elements around it use the 200512 one
// above; changing one leaves the other as it is.
constexpr const char* kValidate = "http://schemas.xmlsoap.org/ws/2005/02/trust/Validate";
constexpr const char* kWsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kWsp = "http://schemas.xmlsoap.org/ws/2004/09/policy";
constexpr const char* kQmvtser = "urn:corvane:names:XRVOX:1.0:qmvtser";
constexpr const char* kRequestType = "urn:corvane:names:XRVOX:oauth:request";
constexpr const char* kParamType = "urn:corvane:names:XRVOX:oauth:param";
constexpr const char* kQueryType = "urn:corvane:names:XRVOX:oauth:query:param";
constexpr const char* kBodyType = "urn:corvane:names:XRVOX:oauth:body:param";

// Covers element text as well as quoted attributes, so a value from the request cannot close
// either. The reserve is only a first guess: a&b leaves with seven characters.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The name may come from the request and is escaped; the type is one of the constants above and is
// not.
std::string start(std::string_view name, const char* type) {
    return "<qmvtser:Attribute name=\"" + escaped(name) + "\" type=\"" + type + "\">";
}

}  // namespace

// An empty fixed value is left out, so the service cannot tell an empty parameter from an absent
// one. Query and body parameters follow, with a type that tells where they came from.
std::string DVWOAuthRST::createAttributes(const DVWOAuthData& data, bool masked) {
    std::string out;
    struct Fixed {
        std::string_view name;
        DVWOAuthData::Value value;
        const char* type;
    } fixed[] = {{"method", DVWOAuthData::kMethod, kRequestType},
                 {"scheme", DVWOAuthData::kScheme, kRequestType},
                 {"host", DVWOAuthData::kHost, kRequestType},
                 {"path", DVWOAuthData::kPath, kRequestType},
                 {data.fedIdParam(), DVWOAuthData::kFedId, kParamType},
                 {data.modeParam(), DVWOAuthData::kMode, kParamType},
                 {"realm", DVWOAuthData::kRealm, kParamType},
                 {"oauth_consumer_key", DVWOAuthData::kConsumerKey, kParamType},
                 {"oauth_token", DVWOAuthData::kToken, kParamType},
                 {"oauth_signature_method", DVWOAuthData::kSignatureMethod, kParamType},
                 {"oauth_timestamp", DVWOAuthData::kTimestamp, kParamType},
                 {"oauth_nonce", DVWOAuthData::kNonce, kParamType},
                 {"oauth_signature", DVWOAuthData::kSignature, kParamType},
                 {"oauth_version", DVWOAuthData::kVersion, kParamType},
                 {"access_token", DVWOAuthData::kAccessToken, kParamType}};
    for (const Fixed& f : fixed) {
        const std::string& value = data.value(f.value);
        if (value.empty()) continue;
        const bool secret = f.value == DVWOAuthData::kSignature || f.value == DVWOAuthData::kAccessToken;
        out += start(f.name, f.type) + "<qmvtser:Value>" + (masked && secret ? "*****" : escaped(value)) +
               "</qmvtser:Value></qmvtser:Attribute>\n";
    }
    const auto list = [&](const DVWOAuthAttrList& l, const char* type) {
        // A name with two values gives one Attribute element holding two Value elements.
        l.forEach([&](const std::string& name, const std::vector<std::string>& values) {
            out += start(name, type) + "\n";
            for (const std::string& v : values)
                out += "<qmvtser:Value>" + escaped(v) + "</qmvtser:Value>\n";
            out += "</qmvtser:Attribute>\n";
        });
    };
    list(data.queryList(), kQueryType);
    list(data.bodyList(), kBodyType);
    return out;
}

unsigned long DVWOAuthRST::formatRequest(const DVWOAuthData& data) {
    const std::string_view mode = data.mode();
    const bool consumer = mode.size() >= 7 && strncasecmp(mode.data(), "oauth10", 7) == 0;
    const bool bearer = mode.size() >= 13 && strncasecmp(mode.data(), "oauth20bearer", 13) == 0;
    if (!consumer && !bearer) {
        oauth_reason("Invalid mode parameter");
        return kOAuthBadRequest;
    }
    // Ends inside the Address element, so that fragment 1 completes the issuer: consumer key k1
    // gives an address ending in oauth:consumer:k1, a bearer token one ending in
    // oauth20:token:bearer.
    fragments_[0] = std::string("<wst:RequestType xmlns:wst=\"") + kWst + "\">" + kValidate + "</wst:RequestType>\n" +
                    "<wst:Issuer xmlns:wst=\"" + kWst + "\">\n<wsa:Address xmlns:wsa=\"" + kWsa + "\">" +
                    (consumer ? "urn:corvane:XRVOX:oauth:consumer:" : "urn:corvane:XRVOX:oauth20:token:");
    fragments_[1] = consumer ? escaped(data.value(DVWOAuthData::kConsumerKey)) : "bearer";
    fragments_[2] = std::string("</wsa:Address>\n</wst:Issuer>\n<wsp:AppliesTo xmlns:wsp=\"") + kWsp +
                    "\">\n<wsa:EndpointReference xmlns:wsa=\"" + kWsa + "\">\n<wsa:Address>";
    fragments_[3] = escaped(data.fedId());
    // Declares the qmvtser prefix that the attributes in fragment 5 use without declaring it
    // themselves; fragment 6 closes the three elements left open here.
    fragments_[4] = std::string("</wsa:Address>\n</wsa:EndpointReference>\n</wsp:AppliesTo>\n<wst:Base xmlns:wst=\"") +
                    kWst + "\">\n<qmvtser:STSCanonUser xmlns:qmvtser=\"" + kQmvtser +
                    "\">\n<qmvtser:ContextAttributes>\n";
    fragments_[5] = createAttributes(data, false);
    fragments_[6] = "</qmvtser:ContextAttributes>\n</qmvtser:STSCanonUser>\n</wst:Base>\n";
    if (oauth_trace()->level() >= 9) {
        std::string shown;
        // Fragment 5 is built again with the signature and access token covered, since the stored
        // one holds them readable.
        for (int i = 0; i < kFragments; ++i) shown += i == 5 ? createAttributes(data, true) : fragments_[i];
        DVWSOAP_TRACE(oauth_trace(), 9, "RST: %s\n", shown.c_str());
    }
    return 0;
}

// The pointers into fragments_ are taken anew on each call; they go stale when formatRequest()
// runs again or the object ends.
const bexsec_axiscpp::AnyType* DVWOAuthRST::request() {
    for (int i = 0; i < kFragments; ++i) view_[i] = fragments_[i].data();
    any_._array = view_;
    any_._size = kFragments;
    return &any_;
}

// Joins the fragments unmasked, signature and access token included, so the result does not belong
// in a trace.
std::string DVWOAuthRST::text() const {
    std::string out;
    for (const std::string& f : fragments_) out += f;
    return out;
}
