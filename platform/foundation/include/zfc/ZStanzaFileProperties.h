// The one stanza-file properties class: a stanza file held as its lines,
// so that what is not changed is written back as it was read (comments,
// blank lines, the order of stanzas and entries).
//
// Protected ("obfuscated") values never stand in the file: they live in the
// administration API's secrets file beside it (ytadmin.h). The object reads
// them when it loads the file, and changes to them reach the secrets file
// only when the file is stored, so that a caller that gives up before
// store changes neither file.
#ifndef ZFC_ZSTANZAFILEPROPERTIES_H
#define ZFC_ZSTANZAFILEPROPERTIES_H

#include <string>
#include <vector>

#include "zfc/ZException.h"
#include "zfc/ZProperties.h"

// One entry of a stanza: every value of the key (a key repeated in the file
// has several, in file order), the comment lines right above its first
// occurrence (as written, "#" included, joined by "\n"), and whether its
// values are protected.
struct ZStanzaEntry_7_0_0 {
    std::string name;
    std::vector<std::string> values;
    std::string comment;
    bool obfuscated = false;
};

class ZStanzaFileProperties_7_0_0 : public ZProperties_7_0_0 {
public:
    static const ZPropertiesFactory_7_0_0& getFactory();

    // What load refuses besides a file it cannot read.
    enum LoadCheck : unsigned {
        kRefuseDuplicateStanzas = 1,  // a stanza header that appears twice
        kRefuseMalformedLines = 2,    // a line that is no header, entry, comment or blank line
    };
    // Reads the file and the protected values of it. Throws
    // ZIOException_7_0_0 when either cannot be read (with the system's
    // error), and ZInvalidDataException_7_0_0 (the line's number from 1 and
    // its text) for the first line a check refuses. The object is unchanged
    // when load throws.
    void load(const std::string& path, unsigned checks = 0);
    const std::string& path() const { return path_; }

    // Stanza names in file order (first occurrence), then stanzas that hold
    // protected values only.
    std::vector<std::string> stanzaNames() const;
    // The entries of the stanza in file order, then its protected entries
    // that have no line in the file.
    std::vector<ZStanzaEntry_7_0_0> entries(const std::string& stanza) const;
    bool exists(const std::string& stanza, const std::string& key) const { return keyExists(stanza, key); }
    bool isObfuscated(const std::string& stanza, const std::string& key) const;
    std::string getEntryComment(const std::string& stanza, const std::string& key) const;
    // Replaces every value of the key with one; an obfuscated value goes to
    // the secrets file (and any line of the key leaves the file), a plain
    // one into the file (and any protected value of the key is removed).
    void setValue(const std::string& stanza, const std::string& key, const std::string& value, bool obfuscated);
    // Adds a value after the key's existing ones (a new line after its last
    // line, or one more protected value).
    void addValue(const std::string& stanza, const std::string& key, const std::string& value, bool obfuscated);
    // Puts the comment line "#" + text right above the key's first line
    // (nothing when the key has no line in the file).
    void addEntryComment(const std::string& stanza, const std::string& key, const std::string& text);

    // Whether the file has a header of the stanza.
    bool stanzaExists(const std::string& stanza) const;
    // An empty stanza at the end of the file (nothing when it exists).
    void addStanza(const std::string& stanza);
    // A comment line "#" + text after the stanza's last line (nothing when
    // the stanza is absent).
    void addStanzaComment(const std::string& stanza, const std::string& text);
    // A comment line "#" + text at the end of the file.
    void addFileComment(const std::string& text);
    // Removes every line and protected value of the key.
    void deleteEntry(const std::string& stanza, const std::string& key);

    bool keyExists(const std::string& stanza, const std::string& key) const override;
    std::string getString(const std::string& stanza, const std::string& key) const override;
    std::vector<std::string> getValues(const std::string& stanza, const std::string& key) const override;
    void setString(const std::string& stanza, const std::string& key, const std::string& value, int protect) override;
    void setInt(const std::string& stanza, const std::string& key, long value) override;
    void removeStanza(const std::string& stanza) override;
    // Applies the protected changes to the secrets file, then writes the
    // file (a temporary file beside it renamed over it, owner and mode
    // kept). Throws ZIOException_7_0_0.
    void store(const std::string& path) override;

private:
    struct Protected {
        std::string stanza;
        std::string key;
        std::vector<std::string> values;  // empty: removed
        bool changed = false;
    };

    // [begin, end) of the stanza's lines after its header; false when absent.
    bool stanzaRange(const std::string& stanza, size_t& begin, size_t& end) const;
    static bool entryOf(const std::string& line, std::string& key, std::string& value);
    void removeKey(const std::string& stanza, const std::string& key);
    const Protected* findProtected(const std::string& stanza, const std::string& key) const;
    Protected& protectedEntry(const std::string& stanza, const std::string& key);
    // The protected values the secrets file holds for the file at path.
    static std::vector<Protected> loadProtected(const std::string& path);
    void setPlain(const std::string& stanza, const std::string& key, const std::string& value);

    std::string path_;
    std::vector<std::string> lines_;
    std::vector<Protected> protected_;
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
