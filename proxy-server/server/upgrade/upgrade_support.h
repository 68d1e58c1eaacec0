// What the upgrade modules share: reading an entry with a default, the
// installation directory and the common directory of the installation.
#ifndef KX_SERVER_UPGRADE_SUPPORT_H
#define KX_SERVER_UPGRADE_SUPPORT_H

#include <optional>
#include <string>

#include "zfc/ZStanzaFileProperties.h"

namespace kvkx_upgrade {

inline std::string value(const ZStanzaFileProperties_7_0_0& file, const std::string& stanza, const std::string& key,
                         const std::string& fallback = "") {
    return file.keyExists(stanza, key) ? file.getString(stanza, key) : fallback;
}

inline bool isTrue(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "yes" || lower == "true";
}

// The installation directory, with its trailing "/".
std::string installDir();
// The common directory of the base configuration, as it is written there.
std::optional<std::string> commonDir();

}  // namespace kvkx_upgrade

#endif
