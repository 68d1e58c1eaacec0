#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXKvUserName::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 389) return;
    // A protected value is kept protected; the working copy of the file as
    // it was has no secrets of its own, so they are read from the file.
    const bool hidden = working.isObfuscated("ldap", "bind-pwd");
    const std::string password = hidden ? working.getString("ldap", "bind-pwd") : value(before, "ldap", "bind-pwd");
    working.setValue("aznapi-configuration", "kv-user-pwd", password, hidden);
}
