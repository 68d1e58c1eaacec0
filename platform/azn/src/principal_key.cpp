#include "principal_key.h"

#include "credential.h"

namespace kvazn {

PrincipalKey::PrincipalKey(const CredAttrs& creds) {
    unauthenticated_ = isUnauthenticated(creds);
    // The unauthenticated credential is looked up by no name.
    if (unauthenticated_) return;
    std::string_view user;
    hasUser_ = creds.text(azn_cred_principal_name, &user);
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
    if (hasUser_) user_ = keep(user);
    groups_.reserve(count);
    creds.anyText(azn_cred_groups, [&](std::string_view group) {
        groups_.push_back(keep(group));
        return false;
    });
}

}  // namespace kvazn
