// The cookies of one message, in arrival order. The set owns its cookies,
// except those it borrows (see borrowFrom): the request sent to a back end
// starts with the client's cookies, and copies one only when it is to be
// changed, so that a cookie the back end gets as it came costs no copy and
// one the junction drops costs no copy and no destruction.
#ifndef HTTP_HTTP_COOKIE_SET_H
#define HTTP_HTTP_COOKIE_SET_H

#include <cstddef>
#include <cstdint>

#include "dvweb/thread_block_cache.h"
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
    // The first cookie of exactly this name; the set keeps it. The
    // changeable form makes a borrowed cookie the set's own first, and a
    // set lent out lets its borrowers take their copies first.
    const Cookie* getByName(const char* name) const;
    Cookie* getByNameToChange(const char* name);
    // Frees every cookie of exactly this name.
    void removeByName(const char* name);
    // Unlinks this very cookie without freeing it: the caller owns it.
    void removeSpecificCookie(const Cookie* cookie);
    void empty();
    // Empties this set, then appends deep copies of the other's cookies
    // (their cached expiry times too).
    void copyFrom(const CookieSet& other);
    // As copyFrom, copying nothing: this set borrows the other's cookies,
    // and copies one into a cookie of its own only when it hands it out to
    // be changed. Both sets are used on one thread; a change to the other
    // set, or its end, first gives this set copies of what it borrows.
    void borrowFrom(CookieSet& other);
    uint64_t getSize() const;
    int32_t count() const { return count_; }
    // Calls f(const Cookie&) for each cookie in order. Unlike an iterator
    // it leaves the set unmarked and copies no borrowed cookie, so readers
    // sharing a lock may walk it at once.
    template <typename F>
    void visit(F&& f) const {
        for (const Node* node = first_; node != nullptr; node = node->next) f(*node->cookie);
    }
    bool inUse() const { return inUse_ != 0; }

private:
    friend class CookieSetIterator;

    struct Node {
        static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
        static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }
        Node* next;
        Cookie* cookie;
        // The cookie is the lender's (see borrowFrom), not this set's.
        bool borrowed;
    };

    void append(Cookie* cookie, bool borrowed = false);
    // Unlinks and frees the node after `previous` (the first node when null).
    void unlinkAfter(Node* previous);
    // Frees the node's cookie when it is the set's own.
    static void dropCookie(Node* node);
    // The node's cookie made the set's own (a copy of the lender's).
    static Cookie* own(Node* node);
    // Called first by everything that changes this set or hands out one of
    // its cookies to change: sets borrowing from it take their copies.
    void changing() {
        if (borrowers_ != nullptr) [[unlikely]] releaseBorrowers();
    }
    [[gnu::noinline]] void releaseBorrowers();
    // Every borrowed cookie copied; the lender is let go.
    void ownAll();
    void stopBorrowing();

    // Set while an iterator walks the set; nothing decides on it.
    uint8_t inUse_ = 0;
    int32_t count_ = 0;
    Node* first_ = nullptr;
    // The set lent from (see borrowFrom), or null; never itself borrowing.
    CookieSet* lender_ = nullptr;
    // The sets borrowing from this one, linked through nextBorrower_.
    CookieSet* borrowers_ = nullptr;
    CookieSet* nextBorrower_ = nullptr;
};

class CookieSetIterator {
public:
    explicit CookieSetIterator(CookieSet& set);
    ~CookieSetIterator();
    CookieSetIterator(const CookieSetIterator&) = delete;
    CookieSetIterator& operator=(const CookieSetIterator&) = delete;

    // The first call moves to the first cookie; false when there is none.
    bool moveNext();
    // The current cookie, to change: a borrowed one is copied first (see
    // CookieSet::getByNameToChange).
    Cookie* current();
    // The current cookie, to read: nothing is copied.
    const Cookie* view() const { return atStart_ || current_ == nullptr ? nullptr : current_->cookie; }
    // Unlinks the current cookie and hands it to the caller; the next
    // moveNext yields the cookie that followed it.
    Cookie* removeCurrent();
    void removeDestroyCurrent();

private:
    // Unlinks the node at current_ and steps back to the one before it.
    void unlinkCurrent();

    uint8_t atStart_ = 1;
    CookieSet::Node* current_ = nullptr;
    CookieSet* set_;
};

#endif
