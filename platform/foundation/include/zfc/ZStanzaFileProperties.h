// The one stanza-file properties class: a stanza file held as its lines,
// so that what is not changed is written back as it was read.
#ifndef ZFC_ZSTANZAFILEPROPERTIES_H
#define ZFC_ZSTANZAFILEPROPERTIES_H

#include <string>
#include <vector>

#include "zfc/ZException.h"
#include "zfc/ZProperties.h"

class ZStanzaFileProperties_7_0_0 : public ZProperties_7_0_0 {
public:
    static const ZPropertiesFactory_7_0_0& getFactory();

    // Reads the file: ZIOException_7_0_0 when it cannot (with the system's
    // error), and with refuseDuplicateStanzas ZInvalidDataException_7_0_0
    // for a stanza that appears twice (the second header's line and text).
    void load(const std::string& path, bool refuseDuplicateStanzas = false);
    const std::string& path() const { return path_; }

    bool keyExists(const std::string& stanza, const std::string& key) const override;
    std::string getString(const std::string& stanza, const std::string& key) const override;
    void setString(const std::string& stanza, const std::string& key, const std::string& value, int protect) override;
    void setInt(const std::string& stanza, const std::string& key, long value) override;
    void removeStanza(const std::string& stanza) override;
    void store(const std::string& path) override;

private:
    // [begin, end) of the stanza's lines after its header; npos when absent.
    bool stanzaRange(const std::string& stanza, size_t& begin, size_t& end) const;
    static bool entryOf(const std::string& line, std::string& key, std::string& value);
    void removeKey(const std::string& stanza, const std::string& key);

    std::string path_;
    std::vector<std::string> lines_;
};

// The properties registered for a stanza file of the policy runtime: that
// file's properties, loaded (and so checked to be readable).
class KVStanzaFileProperties {
public:
    static std::unique_ptr<ZProperties_7_0_0> getRegisteredPropertiesFor(const std::string& path, int flags);
};

// The C interface over the same class, for whole-stanza edits.
typedef struct zstzPropHandle_7_0_0* zstzPropHandle_7_0_0_t;
extern "C" {
// mode 2: read-write. 0, or a non-zero status (the file cannot be read).
unsigned long zstzPropOpen_7_0_0(zstzPropHandle_7_0_0_t* handle, const char* path, int mode);
unsigned long zstzPropRemoveStanza_7_0_0(zstzPropHandle_7_0_0_t handle, const char* stanza);
unsigned long zstzPropStore_7_0_0(zstzPropHandle_7_0_0_t handle, const char* path);
void zstzPropClose_7_0_0(zstzPropHandle_7_0_0_t handle);
}

#endif
