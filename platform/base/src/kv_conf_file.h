// The base runtime's own configuration file ("/opt/Quellmark/etc/kv.conf",
// moved with the installation root): a value by stanza and key.
#ifndef KV_CONF_FILE_H
#define KV_CONF_FILE_H

#include <optional>
#include <string>

namespace kvbase {

// The value (blanks around it removed) of the first entry of key in stanza,
// or nothing when the file, the stanza or the key is missing.
std::optional<std::string> conf_value(const std::string& stanza, const std::string& key);

// The value (blanks around it removed) of the first "key = value" (or
// "key: value") line of the properties file at path, comment lines ("#",
// "!") skipped; nothing when the file or the key is missing.
std::optional<std::string> property_value(const char* path, const std::string& key);

}  // namespace kvbase

#endif
