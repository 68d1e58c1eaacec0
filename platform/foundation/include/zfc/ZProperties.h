// Properties of a stanza file: string and integer values by stanza and
// entry, read from and stored into the file. A value set with the protect
// flag never reaches the file in clear: it is kept in the protected-values
// (secrets) file beside it, and the file holds no line for it.
#ifndef ZFC_ZPROPERTIES_H
#define ZFC_ZPROPERTIES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZProperties_7_0_0;

// Makes the properties object of one file; the stanza-file factory is
// ZStanzaFileProperties_7_0_0::getFactory().
class ZPropertiesFactory_7_0_0 {
public:
    virtual ~ZPropertiesFactory_7_0_0() = default;
    virtual std::unique_ptr<ZProperties_7_0_0> create(const std::string& path) const = 0;
};

class ZProperties_7_0_0 {
public:
    virtual ~ZProperties_7_0_0() = default;
    // The properties of the file at path, loaded; throws ZException_7_0_0
    // when the file cannot be read.
    static std::unique_ptr<ZProperties_7_0_0> getPropertiesFor(const std::string& path,
                                                              const ZPropertiesFactory_7_0_0& factory, int flags);

    virtual bool keyExists(const std::string& stanza, const std::string& key) const = 0;
    // The first value of stanza/key, or empty; a protected value comes from
    // the secrets file.
    virtual std::string getString(const std::string& stanza, const std::string& key) const = 0;
    // Every value of stanza/key in file order (a key given several times has
    // several); a protected value comes from the secrets file. Empty when
    // the key has none.
    virtual std::vector<std::string> getValues(const std::string& stanza, const std::string& key) const = 0;
    virtual void setString(const std::string& stanza, const std::string& key, const std::string& value,
                           int protect) = 0;
    virtual void setInt(const std::string& stanza, const std::string& key, long value) = 0;
    virtual void removeStanza(const std::string& stanza) = 0;
    // Writes the file (a temporary file beside it, renamed over it, the old
    // owner and mode kept); throws ZException_7_0_0 on failure.
    virtual void store(const std::string& path) = 0;
};

#endif
