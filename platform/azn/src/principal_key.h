// Who a credential is, as the ACL tables look it up: its user name and each
// of its group names with the hash the tables find them by, computed once
// per credential rather than by every decision for every ACL on the way.
// Immutable once made; a credential keeps one for its attributes, its
// copies share it, and a change of the attributes drops it.
#ifndef KV_AZN_PRINCIPAL_KEY_H
#define KV_AZN_PRINCIPAL_KEY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cred_attrs.h"

namespace kvazn {

// A name with the hash an ACL table finds it by.
struct NameKey {
    std::string_view name;
    std::size_t hash = 0;
};

inline std::size_t nameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

// The ACL tables' hash and equality: a plain name is hashed, a NameKey
// brings its own.
struct NameKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return nameHash(name); }
    std::size_t operator()(const NameKey& key) const { return key.hash; }
};
struct NameKeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const NameKey& a, std::string_view b) const { return a.name == b; }
    bool operator()(std::string_view a, const NameKey& b) const { return a == b.name; }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameKeyHash, NameKeyEqual>;

class PrincipalKey {
public:
    // The key of what the attributes read now; the names are copied, so the
    // key outlives a change of the attributes it was made from.
    explicit PrincipalKey(const CredAttrs& creds);
    PrincipalKey(const PrincipalKey&) = delete;
    PrincipalKey& operator=(const PrincipalKey&) = delete;

    bool unauthenticated() const { return unauthenticated_; }
    // Null without a user name (or for the unauthenticated credential).
    const NameKey* user() const { return hasUser_ ? &user_ : nullptr; }
    const std::vector<NameKey>& groups() const { return groups_; }
    // The principal name attribute as it read, the unauthenticated one's
    // included (what the request log shows); null without one.
    const std::string_view* principalName() const { return hasPrincipal_ ? &principal_ : nullptr; }

    // A key made with new and shared: one holder at first.
    void hold() const { holders_.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    bool unauthenticated_ = false;
    bool hasUser_ = false;
    bool hasPrincipal_ = false;
    NameKey user_;
    std::string_view principal_;  // in names_
    std::vector<NameKey> groups_;
    // Every name, end to end; the keys' names point into it.
    std::string names_;
    mutable std::atomic<uint32_t> holders_{1};
};

}  // namespace kvazn

#endif
