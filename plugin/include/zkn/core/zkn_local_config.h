/* The plug-in's read-only view of its local configuration file: stanzas
 * and their entries in file order. */
#ifndef ZKN_LOCAL_CONFIG_H
#define ZKN_LOCAL_CONFIG_H

#include <functional>
#include <memory>

class ZKNLocalConfigFile {
public:
    virtual ~ZKNLocalConfigFile() = default;
    virtual bool hasStanza(const char* stanza) = 0;
    /* Every entry of the stanza in file order; value null for an entry
     * without one. */
    virtual void forEachEntry(const char* stanza,
                              const std::function<void(const char* key, const char* value)>& visit) = 0;
    /* The first value of key in stanza (the empty text for an entry without
     * one), valid until the next call on the file; false when there is no
     * such entry. */
    virtual bool getValue(const char* stanza, const char* key, const char** value) = 0;
    /* The status the file's reading ended with. */
    virtual unsigned long status() = 0;
};

class ZKNLocalConfigSource {
public:
    virtual ~ZKNLocalConfigSource() = default;
    /* Opens the file read-only; its open status when that fails. */
    virtual unsigned long open(const char* path, std::unique_ptr<ZKNLocalConfigFile>* file) = 0;
};

#endif
