// The cookie set of a message: a singly linked list in arrival order.
#include "http/http_cookie_set.h"

#include <string_view>

namespace {

bool namesEqualIgnoreCase(const Cookie& a, const Cookie& b) {
    const std::string_view x = a.name.view(), y = b.name.view();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        char p = x[i], q = y[i];
        if (p >= 'A' && p <= 'Z') p = static_cast<char>(p + 0x20);
        if (q >= 'A' && q <= 'Z') q = static_cast<char>(q + 0x20);
        if (p != q) return false;
    }
    return true;
}

bool meets(const Cookie& existing, const Cookie& added, replaceCond cond) {
    switch (cond) {
        case byName:
            return namesEqualIgnoreCase(existing, added);
        case byNameAndPath:
            return namesEqualIgnoreCase(existing, added) && existing.path == added.path;
        case byNamePathAndDomain:
            return namesEqualIgnoreCase(existing, added) && existing.path == added.path &&
                   existing.domain == added.domain;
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

// --- lending -------------------------------------------------------------------

void CookieSet::dropCookie(Node* node) {
    if (!node->borrowed) delete node->cookie;
    node->cookie = nullptr;
}

Cookie* CookieSet::own(Node* node) {
    if (node->borrowed) {
        node->cookie = copyOf(*node->cookie);
        node->borrowed = false;
    }
    return node->cookie;
}

void CookieSet::borrowFrom(CookieSet& other) {
    empty();
    if (&other == this) return;
    // A lender never borrows itself: a borrowed cookie is one level down.
    other.ownAll();
    for (Node* node = other.first_; node != nullptr; node = node->next) append(node->cookie, true);
    lender_ = &other;
    nextBorrower_ = other.borrowers_;
    other.borrowers_ = this;
}

void CookieSet::releaseBorrowers() {
    CookieSet* borrower = borrowers_;
    borrowers_ = nullptr;
    while (borrower != nullptr) {
        CookieSet* next = borrower->nextBorrower_;
        borrower->nextBorrower_ = nullptr;
        // Already unlinked: ownAll must not look for it in the list.
        borrower->lender_ = nullptr;
        for (Node* node = borrower->first_; node != nullptr; node = node->next) own(node);
        borrower = next;
    }
}

void CookieSet::ownAll() {
    if (lender_ == nullptr) return;
    for (Node* node = first_; node != nullptr; node = node->next) own(node);
    stopBorrowing();
}

void CookieSet::stopBorrowing() {
    if (lender_ == nullptr) return;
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

void CookieSet::append(Cookie* cookie, bool borrowed) {
    Node* node = new Node{nullptr, cookie, borrowed};
    if (first_ == nullptr) {
        first_ = node;
    } else {
        Node* last = first_;
        while (last->next != nullptr) last = last->next;
        last->next = node;
    }
    ++count_;
}

void CookieSet::put(Cookie* cookie, replaceCond cond, uint8_t* replaced) {
    if (replaced != nullptr) *replaced = 0;
    if (cookie == nullptr) return;
    changing();
    if (cond != alwaysAppend) {
        for (Node* node = first_; node != nullptr; node = node->next) {
            if (node->cookie != cookie && meets(*node->cookie, *cookie, cond)) {
                dropCookie(node);
                node->cookie = cookie;
                node->borrowed = false;
                if (replaced != nullptr) *replaced = 1;
                return;
            }
        }
    }
    append(cookie);
}

const Cookie* CookieSet::getByName(const char* name) const {
    if (name == nullptr || first_ == nullptr) return nullptr;
    const std::string_view wanted(name);
    for (Node* node = first_; node != nullptr; node = node->next) {
        if (node->cookie->name.str() == wanted) return node->cookie;
    }
    return nullptr;
}

Cookie* CookieSet::getByNameToChange(const char* name) {
    if (name == nullptr) return nullptr;
    for (Node* node = first_; node != nullptr; node = node->next) {
        if (node->cookie->name == name) {
            changing();
            return own(node);
        }
    }
    return nullptr;
}

void CookieSet::unlinkAfter(Node* previous) {
    Node* node = previous != nullptr ? previous->next : first_;
    if (node == nullptr) return;
    if (previous != nullptr) {
        previous->next = node->next;
    } else {
        first_ = node->next;
    }
    delete node;
    --count_;
}

void CookieSet::removeByName(const char* name) {
    // Junctions drop the proxy's own cookies by name on every request: the
    // name is measured once, and an empty set is not walked.
    if (name == nullptr || first_ == nullptr) return;
    const std::string_view unwanted(name);
    Node* previous = nullptr;
    Node* node = first_;
    while (node != nullptr) {
        if (node->cookie->name.str() == unwanted) {
            changing();
            dropCookie(node);
            node = node->next;
            unlinkAfter(previous);
        } else {
            previous = node;
            node = node->next;
        }
    }
}

void CookieSet::removeSpecificCookie(const Cookie* cookie) {
    Node* previous = nullptr;
    Node* node = first_;
    while (node != nullptr) {
        if (node->cookie == cookie) {
            changing();
            // The caller takes the cookie: only one of the set's own is
            // handed out (see getByNameToChange), a borrowed one is let go.
            node = node->next;
            unlinkAfter(previous);
        } else {
            previous = node;
            node = node->next;
        }
    }
}

void CookieSet::empty() {
    changing();
    Node* node = first_;
    while (node != nullptr) {
        Node* next = node->next;
        dropCookie(node);
        delete node;
        node = next;
    }
    first_ = nullptr;
    count_ = 0;
    stopBorrowing();
}

void CookieSet::copyFrom(const CookieSet& other) {
    if (&other == this) return;
    empty();
    for (Node* node = other.first_; node != nullptr; node = node->next) append(copyOf(*node->cookie));
}

uint64_t CookieSet::getSize() const {
    uint64_t size = 0;
    for (Node* node = first_; node != nullptr; node = node->next) size += node->cookie->getSize();
    return size;
}

// --- iterator ----------------------------------------------------------------

CookieSetIterator::CookieSetIterator(CookieSet& set) : set_(&set) {
    set_->inUse_ = 1;
}

CookieSetIterator::~CookieSetIterator() {
    set_->inUse_ = 0;
}

bool CookieSetIterator::moveNext() {
    if (atStart_) {
        atStart_ = 0;
        current_ = set_->first_;
    } else if (current_ != nullptr) {
        current_ = current_->next;
    }
    if (current_ == nullptr) set_->inUse_ = 0;
    return current_ != nullptr;
}

Cookie* CookieSetIterator::current() {
    if (atStart_ || current_ == nullptr) return nullptr;
    set_->changing();
    return CookieSet::own(current_);
}

Cookie* CookieSetIterator::removeCurrent() {
    if (atStart_ || current_ == nullptr) return nullptr;
    set_->changing();
    Cookie* cookie = CookieSet::own(current_);
    unlinkCurrent();
    return cookie;
}

void CookieSetIterator::removeDestroyCurrent() {
    if (atStart_ || current_ == nullptr) return;
    set_->changing();
    // A borrowed cookie is let go, not copied to be destroyed.
    CookieSet::dropCookie(current_);
    unlinkCurrent();
}

void CookieSetIterator::unlinkCurrent() {
    CookieSet::Node* previous = nullptr;
    for (CookieSet::Node* node = set_->first_; node != current_; node = node->next) previous = node;
    set_->unlinkAfter(previous);
    // Step back, so that the next moveNext yields the cookie that followed.
    current_ = previous;
    if (previous == nullptr) atStart_ = 1;
}
