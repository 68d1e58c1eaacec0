// The policy store's form of a user or group name, for the configuration
// programs: "sec_warden" is the store's first administrator (the first
// member of "yt-admin"), and a group named with other letter case is the
// store's spelling of it (names in the store are looked up exactly). The
// store is the one of ytadmin_context_createdefault2. A name the store
// cannot resolve comes back unchanged.
#ifndef YTADMIN_RESOLVE_H
#define YTADMIN_RESOLVE_H

#include <string>

std::string util_resolve_systemid(const std::string& name);

#endif
