/*
 * Recognises names of credential data and covers their values in an XACML request text.
 * rba_masked_document walks the attributes of a copy, asks rba_secret_name about each AttributeId
 * and overwrites the values of those that match.
 */
#include "rba_secrets.h"

#include <strings.h>

#include <cctype>
#include <cstring>

// Matches parts of names regardless of case: "Set-Cookie" matches through "cookie". A null name is
// not secret.
bool rba_secret_name(const char* name) {
    if (name == nullptr) return false;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"authorization", "azn_hdr", "cookie", "token", "passw", "secret", "signature", "dvkx_pb"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string rba_masked_document(const std::string& document) {
    static const std::string kId = "AttributeId=\"";
    static const std::string kEnd = "</ns1:Attribute>";
    static const std::string kValue = "<ns1:AttributeValue>";
    std::string out = document;
    for (size_t at = out.find(kId); at != std::string::npos; at = out.find(kId, at + 1)) {
        const size_t idEnd = out.find('"', at + kId.size());
        if (idEnd == std::string::npos) break;
        const std::string id = out.substr(at + kId.size(), idEnd - at - kId.size());
        if (!rba_secret_name(id.c_str())) continue;
        const size_t end = out.find(kEnd, idEnd);
        for (size_t v = out.find(kValue, idEnd); v != std::string::npos && v < end; v = out.find(kValue, v + 1)) {
            const size_t start = v + kValue.size();
            const size_t close = out.find('<', start);
            if (close == std::string::npos || close > end) break;
            // One star per character keeps the length, so positions found earlier, such as end,
            // stay valid.
            for (size_t i = start; i < close; ++i) out[i] = '*';
        }
    }
    return out;
}
