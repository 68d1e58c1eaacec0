#include "principal_key.h"

#include "credential.h"

namespace kvazn {

PrincipalKey::PrincipalKey(const CredAttrs& creds) {
    unauthenticated_ = isUnauthenticated(creds);
    std::string_view user;
    hasPrincipal_ = creds.text(azn_cred_principal_name, &user);
    if (unauthenticated_) {
        // The unauthenticated credential is looked up by no name, but is
        // shown by the one it has.
        if (hasPrincipal_) principal_ = names_.assign(user.data(), user.size());
        return;
    }
    hasUser_ = hasPrincipal_;
    std::size_t total = hasUser_ ? user.size() : 0;
    std::size_t count = 0;
    creds.anyText(azn_cred_groups, [&](std::string_view group) {
        total += group.size();
        ++count;
        return false;
    });
    // Reserved whole first: the keys point into the text as it is filled.
    names_.reserve(total);
    auto keep = [this](std::string_view name) {
        const std::size_t at = names_.size();
        names_.append(name);
        const std::string_view kept(names_.data() + at, name.size());
        return NameKey{kept, nameHash(kept)};
    };
    if (hasUser_) {
        user_ = keep(user);
        principal_ = user_.name;
    }
    groups_.reserve(count);
    creds.anyText(azn_cred_groups, [&](std::string_view group) {
        groups_.push_back(keep(group));
        return false;
    });
}

}  // namespace kvazn
