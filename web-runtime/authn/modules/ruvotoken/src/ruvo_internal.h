// What the token library's sources share: the trace component, the crypto
// steps over the process-wide toolkit context, quoting and the user
// information parser.
#ifndef RUVO_INTERNAL_H
#define RUVO_INTERNAL_H

#include <cstddef>
#include <string>

#include "ruvo/ruvo_token.h"
#include "webcore/dvwtrace.h"

namespace ruvo {

inline dvwtrace_component_t* trace() { return g_dvwrte_trace_components[DVWTRACE_RUVO]; }

// A string whose bytes are wiped when it goes: decrypted key material and
// token plaintexts never stay behind in freed memory.
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();
    std::string& str() { return value_; }
    const std::string& str() const { return value_; }

private:
    std::string value_;
};

constexpr std::size_t kSha1Size = 20;

// SHA-1 of data into out (20 bytes); false with the failed call logged.
bool sha1(const void* data, std::size_t length, unsigned char* out);

// One pass of the named cipher over in. Returns 0, 1 when setting the
// cipher up failed, 2 when the update or final step failed. padding off
// leaves the caller's own padding in place.
int runCipher(const char* name, bool encrypt, bool padding, const unsigned char* key,
              const unsigned char* iv, const unsigned char* in, std::size_t length, std::string& out);

// Standard base64 of data (no line breaks); empty when memory runs out.
std::string base64(const void* data, std::size_t length);
// Decodes length characters of text; empty for empty or undecodable input.
// Blanks, line ends and characters outside the alphabet are skipped, as
// the key files the partners' tools write need.
void unbase64(const char* text, std::size_t length, std::string& out);
// Decodes only the one base64 text the encoder writes for some bytes (whole
// groups, exact padding, nothing else, unused bits zero); empty otherwise.
// Tokens are read this way, so that a token has one spelling.
void unbase64Canonical(const char* text, std::size_t length, std::string& out);

// Text before the first unescaped "%", or all of it.
std::string signedPart(const std::string& text);

// The two signatures of a text, as base64; a library status.
int signature1(const ruvo_key_set* keys, const std::string& text, std::string& out);
int signature2(const ruvo_key_set* keys, const std::string& text, std::string& out);

// Equal in length and content, in a time that depends on the lengths only.
bool sameText(const std::string& a, const char* b, std::size_t length);

// The attributes of a token's user information (text up to its NUL): true
// with the outputs stored (each place may be NULL); false leaves the places
// reset (NULL, expiry 0).
bool parseUserInfoAndExpiration(const char* text, char** user, char** realm, long* expiry);

// A malloc'd copy; NULL when memory runs out.
char* copyOut(const std::string& text);

}  // namespace ruvo

#endif
