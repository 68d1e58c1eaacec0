// The list algorithms of the cookie sets: add or replace by name and path,
// replace by name, remove. Cookies of one name stand together.
#include <string.h>
#include <strings.h>

#include "zkn/zkn_cookie_set.h"

namespace {

const ZKNStringRef kRootPath("/", 1, nullptr, true);

bool same_bytes(const ZKNStringRefT<char>& a, const ZKNStringRefT<char>& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

bool is_prefix(const ZKNStringRefT<char>& prefix, const ZKNStringRefT<char>& text) {
    return prefix.getLen() <= text.getLen() &&
           memcmp(prefix.getData(), text.getData(), static_cast<size_t>(prefix.getLen())) == 0;
}

}  // namespace

template <class Node>
void ZKNCookieNameIteratorT<Node>::next() {
    if (node_ == nullptr) return;
    node_ = node_->next;
    if (node_ == nullptr) return;
    ZKNStringRef own;
    if (node_->cookie->getName(&own) != 0 || own.getLen() != name_.getLen() ||
        strncasecmp(own.getData(), name_.getData(), static_cast<size_t>(own.getLen())) != 0)
        node_ = nullptr;
}

template <class Cookie, class Node, class Derived>
bool ZKNCookieSetBase<Cookie, Node, Derived>::sameName(const ZKNStringRefT<char>& a,
                                                       const ZKNStringRefT<char>& b) {
    return a.getLen() == b.getLen() && strncasecmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

// A cookie without a Path counts as "/".
template <class Cookie, class Node, class Derived>
uint32_t ZKNCookieSetBase<Cookie, Node, Derived>::pathOf(Cookie* cookie, ZKNStringRefT<char>* path) {
    uint32_t st = cookie->getPath(path);
    if (st == ZKN_COOKIE_NOT_AVAILABLE) {
        path->set(kRootPath.getData(), kRootPath.getLen(), true);
        return 0;
    }
    return st;
}

template <class Cookie, class Node, class Derived>
uint32_t ZKNCookieSetBase<Cookie, Node, Derived>::setCookie(Cookie* cookie, bool adopt) {
    ZKNStringRef name;
    uint32_t st = cookie->getName(&name);
    if (st != 0) return st;
    Node** link = &head_;
    for (; *link != nullptr; link = &(*link)->next) {
        Cookie* existing = (*link)->cookie;
        ZKNStringRef existing_name;
        st = existing->getName(&existing_name);
        if (st != 0) return st;
        if (!sameName(existing_name, name)) continue;
        ZKNStringRefT<char> old_path, new_path;
        if ((st = pathOf(existing, &old_path)) != 0 || (st = pathOf(cookie, &new_path)) != 0) return st;
        if (old_path.getLen() == new_path.getLen()) {
            if (!same_bytes(old_path, new_path)) return ZKN_COOKIE_BAD_PATH;
            // Replaced in place: the value, and the Domain when one is given.
            ZKNStringRefT<char> part;
            st = cookie->getValue(&part);
            if (st == 0)
                existing->setValue(part);
            else if (self().copiesAbsentValueAsEmpty())
                existing->setValue(ZKNStringRef("", 0));
            if (cookie->getDomain(&part) == 0) existing->setDomain(part);
            if (adopt) {
                // The texts just taken may belong to the cookie about to go.
                st = existing->takeOwnership();
                delete cookie;
                if (st != 0) return st;
            }
            self().changed();
            return 0;
        }
        if (old_path.getLen() < new_path.getLen()) {
            if (!is_prefix(old_path, new_path)) return ZKN_COOKIE_BAD_PATH;
            break;  // in front of the shorter path
        }
        if (!is_prefix(new_path, old_path)) return ZKN_COOKIE_BAD_PATH;
        link = &(*link)->next;  // right after the longer path
        break;
    }
    Node* node = nodeFor(cookie, adopt);
    if (node == nullptr) return ZKN_COOKIE_NO_MEMORY;
    node->next = *link;
    *link = node;
    self().changed();
    return 0;
}

template <class Cookie, class Node, class Derived>
uint32_t ZKNCookieSetBase<Cookie, Node, Derived>::setCookieByName(Cookie* cookie, bool adopt) {
    ZKNStringRef name;
    uint32_t st = cookie->getName(&name);
    if (st != 0) return st;
    Node* found = nullptr;
    for (Node* n = head_; n != nullptr && found == nullptr; n = n->next) {
        ZKNStringRef existing_name;
        st = n->cookie->getName(&existing_name);
        if (st != 0) return st;
        if (sameName(existing_name, name)) found = n;
    }
    if (found == nullptr) {
        Node* node = nodeFor(cookie, adopt);
        if (node == nullptr) return ZKN_COOKIE_NO_MEMORY;
        node->next = head_;
        head_ = node;
        self().changed();
        return 0;
    }
    ZKNStringRefT<char> part;
    if (cookie->getValue(&part) == 0) found->cookie->setValue(part);
    if (cookie->getPath(&part) == 0) found->cookie->setPath(part);
    if (cookie->getDomain(&part) == 0) found->cookie->setDomain(part);
    ZKNStringRefT<char> noted;
    if ((st = pathOf(cookie, &noted)) != 0) return st;
    // The name and path bytes may belong to the cookie deleted below.
    ZKNString kept(noted.getData(), noted.getLen());
    ZKNString kept_name(name.getData(), name.getLen());
    const ZKNStringRef run_name(kept_name.getData(), kept_name.getLen());
    if (adopt) delete cookie;
    self().changed();
    Node** link = &found->next;
    while (*link != nullptr) {
        Node* n = *link;
        if (!hasName(n->cookie, run_name)) break;
        ZKNStringRefT<char> path;
        if (pathOf(n->cookie, &path) == 0 && path.getLen() > kept.getLen() &&
            memcmp(path.getData(), kept.getData(), static_cast<size_t>(kept.getLen())) == 0) {
            *link = n->next;
            self().releaseNode(n);
        } else {
            link = &n->next;
        }
    }
    return 0;
}

template <class Cookie, class Node, class Derived>
uint32_t ZKNCookieSetBase<Cookie, Node, Derived>::removeCookie(const ZKNStringRef& name,
                                                               const ZKNStringRefT<char>* path) {
    Node** link = &head_;
    while (*link != nullptr && !hasName((*link)->cookie, name)) link = &(*link)->next;
    while (*link != nullptr && hasName((*link)->cookie, name)) {
        Node* n = *link;
        if (path != nullptr) {
            ZKNStringRefT<char> own;
            if (pathOf(n->cookie, &own) == 0 && same_bytes(own, *path)) {
                *link = n->next;
                self().releaseNode(n);
                self().changed();
                return 0;
            }
            link = &n->next;
            continue;
        }
        *link = n->next;
        self().releaseNode(n);
        self().changed();
    }
    return 0;
}

template class ZKNCookieNameIteratorT<ZKNReqCookieNode>;
template class ZKNCookieNameIteratorT<ZKNRespCookieNode>;
template class ZKNCookieSetBase<ZKNReqCookie, ZKNReqCookieNode, ZKNReqCookieSet>;
template class ZKNCookieSetBase<ZKNRespCookie, ZKNRespCookieNode, ZKNRespCookieSet>;
