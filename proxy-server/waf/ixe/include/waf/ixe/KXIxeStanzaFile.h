// The reverse proxy's configuration file as the inspection link reads it: every
// stanza in file order with its entries in order, read once. Repeated keys
// keep every value.
#ifndef WAF_IXE_KXIXESTANZAFILE_H
#define WAF_IXE_KXIXESTANZAFILE_H

#include <string>
#include <utility>
#include <vector>

class KXIxeStanzaFile {
public:
    struct Stanza {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;  // empty value: ""
    };

    // 0, or the status of a file that cannot be read (logged with its path
    // and the error number).
    unsigned long load(const char* path);

    const std::vector<Stanza>& stanzas() const { return stanzas_; }
    // The first stanza of that name, or null.
    const Stanza* find(const std::string& name) const;
    // The first value of the key in the stanza; false when absent.
    bool value(const std::string& stanza, const std::string& key, std::string& out) const;
    // Every value of the key in the stanza, in file order.
    std::vector<std::string> values(const std::string& stanza, const std::string& key) const;

private:
    std::vector<Stanza> stanzas_;
};

#endif
