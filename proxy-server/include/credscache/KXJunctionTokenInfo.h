// The single sign-on tokens one session holds for one junction, with the
// position of the next token to hand out. Tokens are fetched several at a
// time; up to 19 fit in the record itself, larger sets use a heap array
// that later fetches reuse while it is big enough. Every operation but
// construction and destruction runs under the owning
// KXJunctionSessionInfo's mutex.
#ifndef KX_CREDSCACHE_KXJUNCTIONTOKENINFO_H
#define KX_CREDSCACHE_KXJUNCTIONTOKENINFO_H

#include <cstdint>

class KXJunctionTokenInfo {
  public:
    struct Token {
        // Owned, from the C allocator (freed with free); null = no token.
        char* text = nullptr;
        // Seconds since 1970; 0 = no expiry.
        std::int64_t expiry = 0;

        // A text and either no expiry or an expiry not before this second.
        bool isValid() const;
    };

    static constexpr int kInlineTokens = 20;

    KXJunctionTokenInfo() = default;
    KXJunctionTokenInfo(const KXJunctionTokenInfo&) = delete;
    KXJunctionTokenInfo& operator=(const KXJunctionTokenInfo&) = delete;
    ~KXJunctionTokenInfo();

    // The array of `count` empty tokens for the caller to fill (each text
    // malloc'ed; the record frees it). Earlier tokens are released first.
    Token* allocateTokens(int count, bool singleUse);
    // Frees the texts held; returns how many tokens there were.
    int releaseTokens();
    // The next valid token's text (still owned by the record), or null.
    // A single-use token is used up by handing it out; otherwise the same
    // token comes back until it expires.
    const char* nextToken();
    // True only when the token at the position exists and is not valid.
    bool currentTokenExpired() const;

    int tokenCount() const { return count_; }
    int heapCapacity() const { return heapCapacity_; }
    // Heap arrays made so far (each fetch that outgrew the last one).
    int heapArraysMade() const { return heapArraysMade_; }
    bool usesInlineTokens() const { return current_ == inline_; }

  private:
    Token inline_[kInlineTokens];
    Token* heap_ = nullptr;
    int heapCapacity_ = 0;
    int heapArraysMade_ = 0;
    Token* current_ = nullptr;
    int count_ = 0;
    int position_ = 0;
    bool singleUse_ = true;
};

#endif
