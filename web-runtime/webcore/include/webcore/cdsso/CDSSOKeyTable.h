// The process-wide table of token keys by name (peer server names, domain
// names, the failover cookie's key). Names are compared exactly and the
// first entry of a name wins; adding does not look for an existing one.
//
// The table takes no lock: it is filled during configuration and then only
// read. A caller that adds keys after worker threads have started must
// bring a lock of its own.
#ifndef WEBCORE_CDSSO_CDSSOKEYTABLE_H
#define WEBCORE_CDSSO_CDSSOKEYTABLE_H

#include <string>
#include <vector>

class CDSSOKey;

class CDSSOKeyTable {
public:
    // Made on first use; never destroyed.
    static CDSSOKeyTable* getInstance();

    // The key of the first entry with the name, or NULL.
    CDSSOKey* getEntry(const char* name) const;
    // Appends an entry; the table keeps the key for the process's life.
    void addEntry(const char* name, CDSSOKey* key);
    // Unlinks the first entry with the name / every entry. Unlinked keys
    // stay alive: a coder may still be using one.
    void removeEntry(const char* name);
    void removeAll();

private:
    struct Entry {
        std::string name;
        CDSSOKey* key;
    };
    CDSSOKeyTable() { entries_.reserve(20); }

    std::vector<Entry> entries_;
    std::vector<CDSSOKey*> retired_;
};

#endif
