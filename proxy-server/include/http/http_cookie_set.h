// The cookies of one message, in arrival order. The set owns its cookies.
#ifndef HTTP_HTTP_COOKIE_SET_H
#define HTTP_HTTP_COOKIE_SET_H

#include <cstdint>

#include "http/http_cookie.h"

// When CookieSet::put replaces an existing cookie instead of appending.
enum replaceCond : int32_t {
    byName = 1,               // name equal ignoring ASCII case
    byNameAndPath = 2,        // ... and path equal
    byNamePathAndDomain = 3,  // ... and path and domain equal
    alwaysAppend = 4,
};

class CookieSetIterator;

class CookieSet {
public:
    CookieSet() = default;
    ~CookieSet();
    CookieSet(const CookieSet&) = delete;
    CookieSet& operator=(const CookieSet&) = delete;

    // Stores the cookie (the set owns it from now on): it takes the place of
    // the first cookie that meets the condition, which is freed, or goes to
    // the end. `replaced` (optional) says which.
    void put(Cookie* cookie, replaceCond cond, uint8_t* replaced = nullptr);
    // The first cookie of exactly this name; the set keeps it.
    Cookie* getByName(const char* name) const;
    // Frees every cookie of exactly this name.
    void removeByName(const char* name);
    // Unlinks this very cookie without freeing it: the caller owns it.
    void removeSpecificCookie(const Cookie* cookie);
    void empty();
    // Empties this set, then appends deep copies of the other's cookies
    // (their cached expiry times too).
    void copyFrom(const CookieSet& other);
    uint64_t getSize() const;
    int32_t count() const { return count_; }
    // Calls f(const Cookie&) for each cookie in order. Unlike an iterator
    // it leaves the set unmarked, so readers sharing a lock may walk it at
    // once.
    template <typename F>
    void visit(F&& f) const {
        for (const Node* node = first_; node != nullptr; node = node->next) f(*node->cookie);
    }
    bool inUse() const { return inUse_ != 0; }

private:
    friend class CookieSetIterator;

    struct Node {
        Node* next;
        Cookie* cookie;
        static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
        static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }
    };

    void append(Cookie* cookie);
    // Unlinks and frees the node after `previous` (the first node when null).
    void unlinkAfter(Node* previous);

    // Set while an iterator walks the set; nothing decides on it.
    uint8_t inUse_ = 0;
    int32_t count_ = 0;
    Node* first_ = nullptr;
};

class CookieSetIterator {
public:
    explicit CookieSetIterator(CookieSet& set);
    ~CookieSetIterator();
    CookieSetIterator(const CookieSetIterator&) = delete;
    CookieSetIterator& operator=(const CookieSetIterator&) = delete;

    // The first call moves to the first cookie; false when there is none.
    bool moveNext();
    Cookie* current() const;
    // Unlinks the current cookie and hands it to the caller; the next
    // moveNext yields the cookie that followed it.
    Cookie* removeCurrent();
    void removeDestroyCurrent();

private:
    uint8_t atStart_ = 1;
    CookieSet::Node* current_ = nullptr;
    CookieSet* set_;
};

#endif
