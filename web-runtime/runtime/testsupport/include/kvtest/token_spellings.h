// Other spellings of one cross-domain or vouch-for token text ("TAG=body"),
// as somebody who saw the token in a URL could write them: text that is no
// canonical base64 any more (padding left out or added, characters added,
// blanks), and texts that still decrypt to what the token says (the clear
// IV changed, in the bare token or inside the container). A reader must
// refuse the first kind as undecodable and the second as a token already
// used.
#ifndef KVTEST_TOKEN_SPELLINGS_H
#define KVTEST_TOKEN_SPELLINGS_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "webcore/cdsso/cdsso_asn.h"
#include "webcore/dvw_base64.h"

namespace kvtest {

struct TokenSpelling {
    std::string name;
    std::string text;
};

namespace spelling_detail {

inline std::vector<unsigned char> unbase64(const std::string& body) {
    unsigned char* bytes = nullptr;
    size_t n = 0;
    base64_std_decode(body.data(), body.size(), &bytes, &n);
    std::vector<unsigned char> out(bytes, bytes + (bytes != nullptr ? n : 0));
    std::free(bytes);
    return out;
}

inline std::string base64(const std::vector<unsigned char>& bytes) {
    char* text = base64_std_encode(bytes.data(), bytes.size());
    std::string out(text);
    std::free(text);
    return out;
}

}  // namespace spelling_detail

// Spellings that are no canonical base64 of any bytes.
inline std::vector<TokenSpelling> malformedTokenSpellings(const std::string& token) {
    const size_t eq = token.find('=');
    const std::string tag = token.substr(0, eq + 1);
    const std::string body = token.substr(eq + 1);
    std::string unpadded = body;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    std::vector<TokenSpelling> out = {
        {"last character left out", tag + body.substr(0, body.size() - 1)},
        {"a character appended", tag + body + "A"},
        {"a group appended", tag + body + "AAAA"},
        {"padding appended", tag + body + "="},
        {"%20 appended", tag + body + "%20"},
        {"a blank appended", tag + body + " "},
        {"a blank inside", tag + body.substr(0, 8) + " " + body.substr(8)},
        {"a character outside the alphabet", tag + body.substr(0, 5) + "*" + body.substr(6)},
    };
    if (unpadded.size() != body.size()) out.push_back({"padding left out", tag + unpadded});
    return out;
}

// Texts other than the token that decrypt to the same content: the bytes of
// the clear IV (the first 8 of the encrypted data) changed, for a bare
// token and inside a vouch-for token's container.
inline std::vector<TokenSpelling> sameContentTokenSpellings(const std::string& token, bool container) {
    using namespace spelling_detail;
    const size_t eq = token.find('=');
    const std::string tag = token.substr(0, eq + 1);
    std::vector<unsigned char> bytes = unbase64(token.substr(eq + 1));
    std::vector<TokenSpelling> out;
    for (size_t i = 0; i < 8; i += 3) {
        if (!container) {
            std::vector<unsigned char> changed = bytes;
            changed[i] ^= 0x5a;
            out.push_back({"IV byte " + std::to_string(i) + " changed", tag + base64(changed)});
            continue;
        }
        cdsso_token* c = nullptr;
        if (asnDecodeToken(bytes.size(), bytes.data(), 0, &c) != 1) return out;
        if (c->data_length > 8) c->data[i] ^= 0x5a;
        size_t n = 0;
        unsigned char* der = nullptr;
        if (asnEncodeToken(c, 0, &n, &der) == 1) {
            out.push_back({"IV byte " + std::to_string(i) + " changed in the container",
                           tag + base64(std::vector<unsigned char>(der, der + n))});
            std::free(der);
        }
        cdsso_token_struct_free(c);
    }
    return out;
}

// The character of the standard alphabet after c ("/" wraps to "A").
inline char nextBase64Letter(char c) {
    const char* at = std::strchr(std_alphabet, c);
    if (at == nullptr || c == '\0') return 'A';
    return at[1] != '\0' ? at[1] : std_alphabet[0];
}

// Each character of the body (its padding aside) changed to the next
// letter of the alphabet, one at a time: a changed IV, a changed cipher
// block (noise in its own block, the same bits flipped in the next), bits
// below the last byte. None of them may log anybody in once the token is
// used.
inline std::vector<TokenSpelling> eachCharacterChanged(const std::string& token) {
    const size_t eq = token.find('=');
    size_t end = token.size();
    while (end > eq + 1 && token[end - 1] == '=') --end;
    std::vector<TokenSpelling> out;
    for (size_t at = eq + 1; at < end; ++at) {
        std::string t = token;
        t[at] = nextBase64Letter(t[at]);
        out.push_back({"character " + std::to_string(at - eq - 1) + " changed", t});
    }
    return out;
}

}  // namespace kvtest

#endif
