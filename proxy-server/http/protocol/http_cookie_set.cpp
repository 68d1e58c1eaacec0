// The cookie set of a message: an array of entries in arrival order, each
// a cookie object or a view of the received head.
#include "http/http_cookie_set.h"

#include <cstring>
#include <string_view>

#include "http/http_head_text.h"

namespace {

// Folds only A to Z, by adding 0x20 ("A" 0x41 becomes "a" 0x61), so the result does not depend on
// the locale and other bytes must match exactly.
bool equalIgnoreCase(std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        char p = x[i], q = y[i];
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p + 0x20);
        if (q >= 'A' && q <= 'Z') q = static_cast<char>(q + 0x20);
        if (p != q) return false;
    }
    return true;
}

// Whether a cookie of this name, path and domain meets the condition
// against one that is put.
bool meets(std::string_view name, std::string_view path, std::string_view domain, std::string_view addedName,
           std::string_view addedPath, std::string_view addedDomain, replaceCond cond) {
    // Only the name is compared without regard to case; path and domain must match exactly.
    switch (cond) {
        case byName:
            return equalIgnoreCase(name, addedName);
        case byNameAndPath:
            return equalIgnoreCase(name, addedName) && path == addedPath;
        case byNamePathAndDomain:
            return equalIgnoreCase(name, addedName) && path == addedPath && domain == addedDomain;
        case alwaysAppend:
            break;
    }
    return false;
}

// A deep copy, its cached expiry time too.
Cookie* copyOf(const Cookie& cookie) {
    Cookie* copy = new Cookie();
    copy->copyFrom(cookie);
    copy->expiryTime = cookie.expiryTime;
    return copy;
}

}  // namespace

CookieSet::~CookieSet() {
    empty();
}

// --- entries -------------------------------------------------------------------

int32_t CookieSet::find(std::string_view name) const {
    // Case counts here, unlike in put's conditions. With several cookies of one name the earliest
    // in the array is found.
    for (int32_t i = 0; i < count_; ++i) {
        if (nameOf(entries_[i]) == name) return i;
    }
    return -1;
}

// Turns a view into a cookie the set owns, on first need; later calls return the same object. The
// entry is switched over last, since nameOf and valueOf have to read the view until then.
Cookie* CookieSet::objectOf(Entry& entry) const {
    if (entry.cookie == nullptr) {
        auto* cookie = new Cookie();
        Cookie::setText(cookie->name, nameOf(entry));
        Cookie::setText(cookie->value, valueOf(entry));
        entry.cookie = cookie;
        entry.borrowed = false;
    }
    return entry.cookie;
}

// Whatever the entry was (view, borrowed or own), the result is a cookie that this set owns and
// may alter without touching a lender's.
Cookie* CookieSet::own(Entry& entry) {
    ownBorrowed(entry);
    return objectOf(entry);
}

// Replaces the lender's pointer with a copy; the original stays with the lender. A view is never
// marked borrowed, so the pointer read here is not null.
void CookieSet::ownBorrowed(Entry& entry) {
    if (entry.borrowed) {
        entry.cookie = copyOf(*entry.cookie);
        entry.borrowed = false;
    }
}

// Leaves a cleared slot behind, which the caller has to overwrite, close up or cut off by lowering
// count_.
void CookieSet::dropCookie(Entry& entry) {
    if (!entry.borrowed) delete entry.cookie;
    entry.cookie = nullptr;
    entry.borrowed = false;
}

// The reference holds only until the next append, because grow moves the array.
CookieSet::Entry& CookieSet::appendEntry() {
    if (count_ == capacity_) grow();
    return entries_[count_++];
}

// The zeros fill the fields that describe a view, its name and value lengths among them; they mean
// nothing while cookie is set.
void CookieSet::append(Cookie* cookie, bool borrowed) {
    appendEntry() = Entry{cookie, 0, 0, 0, 0, borrowed};
}

// Closes the gap without deleting the cookie, which the caller must have taken or dropped already.
// With four entries and i = 1, two entries move down by one. The ranges overlap, hence memmove.
void CookieSet::eraseAt(int32_t i) {
    std::memmove(static_cast<void*>(entries_ + i), entries_ + i + 1,
                 static_cast<std::size_t>(count_ - i - 1) * sizeof(Entry));
    --count_;
}

// Order matters: releaseEntries gives up the old array and resets both fields to the inline one,
// so the entries are copied before it and the new array is stored after it. The owning pointers
// move along with the bytes; no cookie is copied.
void CookieSet::grow() {
    const int32_t capacity = capacity_ * 2;
    auto* entries = static_cast<Entry*>(thread_block_cache::allocate(static_cast<std::size_t>(capacity) * sizeof(Entry)));
    std::memcpy(static_cast<void*>(entries), entries_, static_cast<std::size_t>(count_) * sizeof(Entry));
    releaseEntries();
    entries_ = entries;
    capacity_ = capacity;
}

// The size handed back must be the size allocated, so capacity_ is read before it is reset.
// Cookies are not deleted here: they must be dropped or moved beforehand.
void CookieSet::releaseEntries() {
    if (entries_ != inline_) thread_block_cache::release(entries_, static_cast<std::size_t>(capacity_) * sizeof(Entry));
    entries_ = inline_;
    capacity_ = kInlineEntries;
}

// The set's views are read relative to this one head, so switch heads only while no view of the
// old one is left. A null head just lets go of the current one.
void CookieSet::holdHead(HTTPHeadText* head) {
    if (head_ == head) return;
    if (head != nullptr) head->hold();
    if (head_ != nullptr) head_->release();
    head_ = head;
    headBytes_ = head != nullptr ? head->bytes() : nullptr;
}

// A set has views of one head at most. The first head offered is adopted; for a different one the
// answer is false, and the parser then stores cookie objects instead.
bool CookieSet::viewsOf(HTTPHeadText* head) {
    if (head == nullptr) return false;
    if (head_ == nullptr) holdHead(head);
    return head_ == head;
}

// --- lending -------------------------------------------------------------------

void CookieSet::borrowFrom(CookieSet& other) {
    empty();
    if (&other == this) return;
    // A lender never borrows itself: a borrowed cookie is one level down.
    other.ownAll();
    // Only entries are copied: both sets point at the same Cookie objects, and the borrowed mark
    // keeps this one from deleting them.
    for (int32_t i = 0; i < other.count_; ++i) {
        Entry& entry = appendEntry();
        entry = other.entries_[i];
        entry.borrowed = entry.cookie != nullptr;
        // A view is the head's, which this set holds as well: it is taken
        // as it is.
        if (entry.cookie == nullptr) holdHead(other.head_);
    }
    // Joins the lender's list, through which releaseBorrowers reaches this set.
    lender_ = &other;
    nextBorrower_ = other.borrowers_;
    other.borrowers_ = this;
}

// Gives each borrower its own copies and ends the loan. It has to run before the lender alters or
// deletes a cookie, since the copies are read from the lender's objects. The next link is saved
// first because unlinking clears it.
void CookieSet::releaseBorrowers() {
    CookieSet* borrower = borrowers_;
    borrowers_ = nullptr;
    while (borrower != nullptr) {
        CookieSet* next = borrower->nextBorrower_;
        borrower->nextBorrower_ = nullptr;
        // Already unlinked: ownAll must not look for it in the list.
        borrower->lender_ = nullptr;
        for (int32_t i = 0; i < borrower->count_; ++i) ownBorrowed(borrower->entries_[i]);
        borrower = next;
    }
}

// Without a lender no entry is borrowed, so there is nothing to copy. Otherwise the copies are
// made before the link to the lender is cut.
void CookieSet::ownAll() {
    if (lender_ == nullptr) return;
    for (int32_t i = 0; i < count_; ++i) ownBorrowed(entries_[i]);
    stopBorrowing();
}

// Only unlinks: the caller must have copied or dropped the borrowed entries first, or they would
// point at cookies whose lender no longer knows of this set.
void CookieSet::stopBorrowing() {
    if (lender_ == nullptr) return;
    // link is the address of the pointer that leads to the set being looked at, so the first
    // borrower and a later one are unlinked alike. With A, B, C in the list and B leaving, A's
    // nextBorrower_ is set to C.
    for (CookieSet** link = &lender_->borrowers_; *link != nullptr; link = &(*link)->nextBorrower_) {
        if (*link == this) {
            *link = nextBorrower_;
            break;
        }
    }
    nextBorrower_ = nullptr;
    lender_ = nullptr;
}

// --- the set -------------------------------------------------------------------

void CookieSet::put(Cookie* cookie, replaceCond cond, uint8_t* replaced) {
    // The set takes ownership of the cookie. The first entry that meets the condition is replaced
    // in its place, so the order stays; later matches are left alone. With no match the cookie
    // goes to the end.
    if (replaced != nullptr) *replaced = 0;
    if (cookie == nullptr) return;
    changing();
    if (cond != alwaysAppend) {
        const std::string_view name = cookie->name.view(), path = cookie->path.view(),
                               domain = cookie->domain.view();
        for (int32_t i = 0; i < count_; ++i) {
            Entry& entry = entries_[i];
            if (entry.cookie == cookie) continue;
            // A view has a name and a value only, so its path and domain count as empty: under
            // byNameAndPath a view "id" gives way to a cookie "ID" without a path, but not to one
            // with path "/a".
            const bool match = entry.cookie != nullptr
                                   ? meets(entry.cookie->name.view(), entry.cookie->path.view(),
                                           entry.cookie->domain.view(), name, path, domain, cond)
                                   : meets(nameOf(entry), {}, {}, name, path, domain, cond);
            if (match) {
                dropCookie(entry);
                entry = Entry{cookie, 0, 0, 0, 0, false};
                if (replaced != nullptr) *replaced = 1;
                return;
            }
        }
    }
    append(cookie);
}

void CookieSet::putViewSlowly(std::string_view name, std::string_view value, replaceCond cond) {
    changing();
    // Both texts must lie in the head this set holds, so viewsOf has to have answered true for it
    // before.
    const Entry view = viewEntry(name, value);
    if (cond != alwaysAppend) {
        for (int32_t i = 0; i < count_; ++i) {
            Entry& entry = entries_[i];
            const bool match = entry.cookie != nullptr
                                   ? meets(entry.cookie->name.view(), entry.cookie->path.view(),
                                           entry.cookie->domain.view(), name, {}, {}, cond)
                                   : meets(nameOf(entry), {}, {}, name, {}, {}, cond);
            if (match) {
                dropCookie(entry);
                entry = view;
                return;
            }
        }
    }
    appendEntry() = view;
}

// The cookie stays the set's, or its lender's, and is for reading only. A view becomes an object
// here; has and findValue answer without making one.
const Cookie* CookieSet::getByName(const char* name) const {
    if (name == nullptr || count_ == 0) return nullptr;
    const int32_t i = find(name);
    return i >= 0 ? objectOf(entries_[i]) : nullptr;
}

bool CookieSet::has(const char* name) const {
    return name != nullptr && count_ != 0 && find(name) >= 0;
}

// The slice points into the entry's own text, so it is good only while that entry stays unchanged.
// *value is not written when the name is missing.
bool CookieSet::findValue(std::string_view name, std::string_view* value) const {
    const int32_t i = count_ != 0 ? find(name) : -1;
    if (i < 0) return false;
    *value = valueOf(entries_[i]);
    return true;
}

// changing() comes before own, so that the set is prepared before the caller gets a cookie it may
// alter.
Cookie* CookieSet::getByNameToChange(const char* name) {
    if (name == nullptr) return nullptr;
    const int32_t i = find(name);
    if (i < 0) return nullptr;
    changing();
    return own(entries_[i]);
}

void CookieSet::removeByName(const char* name) {
    // Junctions drop the proxy's own cookies by name on every request: the
    // name is measured once, and an empty set is not walked.
    if (name == nullptr || count_ == 0) return;
    const std::string_view unwanted(name);
    // Entries that stay slide down over the removed ones, in order: removing "x" from a, x, b, x
    // moves b from 2 to 1 and leaves a count of 2.
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        if (nameOf(entry) == unwanted) {
            changing();
            dropCookie(entry);
        } else {
            if (kept != i) entries_[kept] = entry;
            ++kept;
        }
    }
    // Slots past this count may still hold old copies of entries that moved down; cutting them off
    // leaves each cookie with one entry.
    count_ = kept;
}

namespace {

// A cookie's name equals the text (not empty). The proxy's own names share
// their first bytes: the comparison stops at the first that differs, and
// only a text the name begins with is measured.
bool nameIs(std::string_view name, const char* text) {
    // The name may be a slice with no NUL after it, so strncmp is held to its size. Name "ab"
    // passes that test against "abc"; the length check then rejects it.
    return !name.empty() && std::strncmp(name.data(), text, name.size()) == 0 && std::strlen(text) == name.size();
}

}  // namespace

// One walk of the set serves the whole list of names; null and empty names in the list are
// skipped.
void CookieSet::removeByNames(const char* const* names, std::size_t count) {
    if (count_ == 0) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        const std::string_view name = nameOf(entry);
        bool unwanted = false;
        for (std::size_t n = 0; n < count && !unwanted; ++n)
            unwanted = names[n] != nullptr && names[n][0] != '\0' && nameIs(name, names[n]);
        if (unwanted) {
            changing();
            dropCookie(entry);
        } else {
            if (kept != i) entries_[kept] = entry;
            ++kept;
        }
    }
    count_ = kept;
}

// Compares addresses, not names, and deletes nothing. Views hold a null pointer and so never
// match.
void CookieSet::removeSpecificCookie(const Cookie* cookie) {
    if (cookie == nullptr) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (entries_[i].cookie == cookie) {
            // The caller takes the cookie: only one of the set's own is
            // handed out (see getByNameToChange), a borrowed one is let go.
            changing();
        } else {
            if (kept != i) entries_[kept] = entries_[i];
            ++kept;
        }
    }
    count_ = kept;
}

// Cookies are dropped while the array still exists, and the head is let go only once no view needs
// it. The lender is left last, when no borrowed entry remains.
void CookieSet::emptyHeld() {
    changing();
    for (int32_t i = 0; i < count_; ++i) dropCookie(entries_[i]);
    count_ = 0;
    releaseEntries();
    holdHead(nullptr);
    stopBorrowing();
}

// Views stay views, with the head held by this set as well. Cookie objects are copied, borrowed
// ones too, so the result depends on no lender.
void CookieSet::copyFrom(const CookieSet& other) {
    if (&other == this) return;
    empty();
    for (int32_t i = 0; i < other.count_; ++i) {
        const Entry& entry = other.entries_[i];
        if (entry.cookie == nullptr) {
            holdHead(other.head_);
            appendEntry() = entry;
        } else {
            append(copyOf(*entry.cookie));
        }
    }
}

uint64_t CookieSet::getSize() const {
    uint64_t size = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const Entry& entry = entries_[i];
        // The first length is widened before the addition, so the sum is made in 64 bits.
        size += entry.cookie != nullptr ? entry.cookie->getSize() : uint64_t{entry.nameLength} + entry.valueLength;
    }
    return size;
}

// --- iterator ----------------------------------------------------------------

CookieSetIterator::CookieSetIterator(CookieSet& set) : set_(&set) {
    set_->inUse_ = 1;
}

// Writes to the set, which therefore has to outlive its iterator.
CookieSetIterator::~CookieSetIterator() {
    set_->inUse_ = 0;
}

// The iterator starts before the first cookie, so this is called once before each cookie, the
// first included. Once it has answered false it keeps doing so, even if cookies are put
// afterwards.
bool CookieSetIterator::moveNext() {
    if (atEnd_) return false;
    if (atStart_) {
        atStart_ = 0;
        current_ = 0;
    } else {
        ++current_;
    }
    if (current_ >= set_->count_) {
        atEnd_ = 1;
        set_->inUse_ = 0;
        return false;
    }
    return true;
}

// For a caller that alters the cookie: a borrowed one is copied first. To read only, view() avoids
// that copy.
Cookie* CookieSetIterator::current() {
    if (!onCookie()) return nullptr;
    set_->changing();
    return set_->own(set_->entries_[current_]);
}

const Cookie* CookieSetIterator::view() const {
    return onCookie() ? set_->objectOf(set_->entries_[current_]) : nullptr;
}

// The caller gets a cookie that is its own to delete; a borrowed one is copied, so the lender's
// object is never handed out.
Cookie* CookieSetIterator::removeCurrent() {
    if (!onCookie()) return nullptr;
    set_->changing();
    Cookie* cookie = set_->own(set_->entries_[current_]);
    unlinkCurrent();
    return cookie;
}

void CookieSetIterator::removeDestroyCurrent() {
    if (!onCookie()) return;
    set_->changing();
    // A borrowed cookie is let go, not copied to be destroyed; a view is
    // no object at all.
    CookieSet::dropCookie(set_->entries_[current_]);
    unlinkCurrent();
}

// With a, b, c and current_ at 1, erasing b moves c to 1 and current_ back to 0, so moveNext lands
// on c. At 0 there is nothing to step back to, so atStart_ makes moveNext begin at 0 again. Call
// moveNext before asking for a cookie.
void CookieSetIterator::unlinkCurrent() {
    set_->eraseAt(current_);
    // Step back, so that the next moveNext yields the cookie that followed.
    if (current_ == 0) {
        atStart_ = 1;
    } else {
        --current_;
    }
}
