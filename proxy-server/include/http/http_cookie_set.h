// The cookies of one message, in arrival order. The set owns its cookies,
// except those it borrows (see borrowFrom): the request sent to a back end
// starts with the client's cookies, and copies one only when it is to be
// changed, so that a cookie the back end gets as it came costs no copy and
// one the junction drops costs no copy and no destruction.
//
// A request's cookies read from its held head may also be views of the
// received "cookie" line (see putView): a name and a value where they lie
// in the head's copy, which the set then holds. Such a cookie becomes an
// object only when something asks for it as one (getByName, an iterator's
// cookie, getByNameToChange); what needs no more than its name and value
// (findValue, has, visitHeld, the writer's "Cookie" line) reads it where it
// lies, so that a request whose cookies go on as they came makes no object
// per cookie. A set holding views is used by one thread, as its message is.
#ifndef HTTP_HTTP_COOKIE_SET_H
#define HTTP_HTTP_COOKIE_SET_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dvweb/thread_block_cache.h"
#include "http/http_cookie.h"

class HTTPHeadText;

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
    // Whether the set may hold views of `head`: it holds none yet (it takes
    // a hold of the head then) or views of this very head. A set holds
    // views of one head only; for another the caller makes objects.
    bool viewsOf(HTTPHeadText* head);
    // As put(cookie, cond) for a cookie of this name and value and no other
    // attribute, both within the head viewsOf accepted (an empty one may
    // lie anywhere) and holding no CR, LF or NUL: the writer sends them
    // unchecked, as it does a header's slice of the head.
    void putView(std::string_view name, std::string_view value, replaceCond cond) {
        // Nearly every line: appended, to a set lent to nobody, with room.
        if (cond == alwaysAppend && borrowers_ == nullptr && count_ < capacity_) [[likely]] {
            entries_[count_++] = viewEntry(name, value);
            return;
        }
        putViewSlowly(name, value, cond);
    }
    // The first cookie of exactly this name; the set keeps it (a view is
    // made an object of the set's own). The changeable form makes a
    // borrowed cookie the set's own first, and a set lent out lets its
    // borrowers take their copies first.
    const Cookie* getByName(const char* name) const;
    Cookie* getByNameToChange(const char* name);
    // As getByName, without making an object of a view: whether there is
    // one, and the value where it lies (valid while the set is unchanged).
    bool has(const char* name) const;
    bool findValue(std::string_view name, std::string_view* value) const;
    // Frees every cookie of exactly this name.
    void removeByName(const char* name);
    // As removeByName for each of the names (a null or empty one skipped),
    // in one walk over the set: a junction takes the proxy's half dozen
    // own cookies out of every request, which seldom carries more than one
    // of them.
    void removeByNames(const char* const* names, std::size_t count);
    // Unlinks this very cookie without freeing it: the caller owns it.
    void removeSpecificCookie(const Cookie* cookie);
    // Every request's messages are emptied more than once, most of them
    // holding no cookie at all: those return at once.
    void empty() {
        if (count_ != 0 || head_ != nullptr || entries_ != inline_ || lender_ != nullptr || borrowers_ != nullptr)
            emptyHeld();
    }
    // Empties this set, then appends deep copies of the other's cookies
    // (their cached expiry times too); views stay views of the same head,
    // which this set holds too.
    void copyFrom(const CookieSet& other);
    // As copyFrom, copying nothing: this set borrows the other's cookies,
    // and copies one into a cookie of its own only when it hands it out to
    // be changed. Both sets are used on one thread; a change to the other
    // set, or its end, first gives this set copies of what it borrows.
    void borrowFrom(CookieSet& other);
    uint64_t getSize() const;
    int32_t count() const { return count_; }

    // One cookie as the set holds it: its name and value where they lie,
    // and its object, or null for a view (which has no other attribute).
    struct Held {
        std::string_view name;
        std::string_view value;
        const Cookie* cookie;
    };
    // Calls f(const Held&) for each cookie in order, making no object.
    template <typename F>
    void visitHeld(F&& f) const {
        for (int32_t i = 0; i < count_; ++i) f(held(entries_[i]));
    }
    // Calls f(const Cookie&) for each cookie in order. Unlike an iterator
    // it leaves the set unmarked and copies no borrowed cookie, so readers
    // sharing a lock may walk it at once; a view is shown as a cookie made
    // for the call.
    template <typename F>
    void visit(F&& f) const {
        for (int32_t i = 0; i < count_; ++i) {
            const Entry& entry = entries_[i];
            if (entry.cookie != nullptr) {
                f(static_cast<const Cookie&>(*entry.cookie));
            } else {
                Cookie shown;
                Cookie::setText(shown.name, nameOf(entry));
                Cookie::setText(shown.value, valueOf(entry));
                f(static_cast<const Cookie&>(shown));
            }
        }
    }
    bool inUse() const { return inUse_ != 0; }

private:
    friend class CookieSetIterator;

    // One cookie: its object, or a view of the held head.
    struct Entry {
        // Null while the cookie is a view.
        Cookie* cookie;
        // A view's name and value: offsets into the head's bytes.
        uint32_t nameAt;
        uint32_t nameLength;
        uint32_t valueAt;
        uint32_t valueLength;
        // The object is the lender's (see borrowFrom), not this set's.
        bool borrowed;
    };
    // Entries held within the set: most requests carry no more cookies.
    static constexpr int32_t kInlineEntries = 4;

    std::string_view nameOf(const Entry& entry) const {
        return entry.cookie != nullptr ? entry.cookie->name.view() : headText(entry.nameAt, entry.nameLength);
    }
    std::string_view valueOf(const Entry& entry) const {
        return entry.cookie != nullptr ? entry.cookie->value.view() : headText(entry.valueAt, entry.valueLength);
    }
    std::string_view headText(uint32_t at, uint32_t length) const {
        return length != 0 ? std::string_view(headBytes_ + at, length) : std::string_view();
    }
    [[gnu::noinline]] void emptyHeld();
    Entry viewEntry(std::string_view name, std::string_view value) const {
        return Entry{nullptr, name.empty() ? 0 : static_cast<uint32_t>(name.data() - headBytes_),
                     static_cast<uint32_t>(name.size()),
                     value.empty() ? 0 : static_cast<uint32_t>(value.data() - headBytes_),
                     static_cast<uint32_t>(value.size()), false};
    }
    void putViewSlowly(std::string_view name, std::string_view value, replaceCond cond);
    Held held(const Entry& entry) const { return {nameOf(entry), valueOf(entry), entry.cookie}; }
    // The entry of the first cookie of exactly this name, or -1.
    int32_t find(std::string_view name) const;
    // A view made an object of the set's own (in place: the set is its
    // message's thread's alone); an object as it is.
    Cookie* objectOf(Entry& entry) const;
    // The entry's cookie to change: a view made an object, a borrowed one
    // copied.
    Cookie* own(Entry& entry);
    // A borrowed object replaced by a copy of the set's own.
    static void ownBorrowed(Entry& entry);
    // Frees the entry's cookie when it is the set's own.
    static void dropCookie(Entry& entry);
    Entry& appendEntry();
    void append(Cookie* cookie, bool borrowed = false);
    // Closes the gap of the entry at i.
    void eraseAt(int32_t i);
    // Room for more entries than the inline ones.
    void grow();
    void releaseEntries();
    void holdHead(HTTPHeadText* head);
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
    int32_t capacity_ = kInlineEntries;
    // The inline entries, or a block of the thread's (capacity_ of them).
    // Written through by objectOf, hence mutable.
    mutable Entry inline_[kInlineEntries];
    Entry* entries_ = inline_;
    // The head the views lie in, held once, or null, and its bytes.
    HTTPHeadText* head_ = nullptr;
    const char* headBytes_ = nullptr;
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
    // The current cookie, to read: nothing borrowed is copied (a view is
    // made an object).
    const Cookie* view() const;
    // Unlinks the current cookie and hands it to the caller; the next
    // moveNext yields the cookie that followed it.
    Cookie* removeCurrent();
    void removeDestroyCurrent();

private:
    bool onCookie() const { return !atStart_ && !atEnd_ && current_ < set_->count_; }
    // Unlinks the entry at current_ and steps back to the one before it.
    void unlinkCurrent();

    uint8_t atStart_ = 1;
    // Past the last cookie: later moves find none, as a list's end would.
    uint8_t atEnd_ = 0;
    int32_t current_ = 0;
    CookieSet* set_;
};

#endif
