// The session client configuration file "kvqlvclicfg.conf" in the session
// tools' etc directory, as the client configuration program writes and
// reads it: stanza "config" (the hosting authorization server's
// configuration file) and stanza "qlv" (where the administration service is
// and how to reach it). Each key is one complete edit of the file.
#ifndef DVS_DVSCLICONFIGFILE_H
#define DVS_DVSCLICONFIGFILE_H

#include "dvs/DVSString.h"

class DVSCLIConfigFile {
public:
    DVSCLIConfigFile();

    bool fileExists() const;
    int deleteFile() const;
    const char* path() const { return path_.getData(); }

    unsigned long setAppConfigFileName(const char* name);
    unsigned long setPoolSize(const char* value) { return storeData(kQlv, m_poolSizeEntryName, value, true); }
    unsigned long setTimeout(const char* value) { return storeData(kQlv, m_timeoutEntryName, value, true); }
    unsigned long setKeyFile(const char* value) { return storeData(kQlv, m_keyFileEntryName, value, true); }
    unsigned long setKeyFileStash(const char* value) { return storeData(kQlv, m_keyFileStashEntryName, value, true); }
    unsigned long setKeyFileLabel(const char* value) { return storeData(kQlv, m_keyFileLabelEntryName, value, true); }
    unsigned long setLocation(const char* value) { return storeData(kQlv, m_locationEntryName, value, false); }
    unsigned long setInstances(const char* value) { return storeData(kQlv, m_instancesEntryName, value, false); }

    // 0; 0x38c53138 without the file; 0x38c53136 (after showing 0x38c53135
    // unless quiet) when the key has no value.
    unsigned long getAppConfigFileName(DVSString* out, bool quiet);
    unsigned long getLocation(DVSString* out, bool quiet) { return loadData(m_qlvStanzaName, m_locationEntryName, out, quiet); }
    unsigned long getInstances(DVSString* out, bool quiet) { return loadData(m_qlvStanzaName, m_instancesEntryName, out, quiet); }
    unsigned long getTimeout(DVSString* out, bool quiet) { return loadData(m_qlvStanzaName, m_timeoutEntryName, out, quiet); }
    unsigned long getPoolSize(DVSString* out, bool quiet) { return loadData(m_qlvStanzaName, m_poolSizeEntryName, out, quiet); }
    unsigned long getKeyFile(DVSString* out, bool quiet) { return loadData(m_qlvStanzaName, m_keyFileEntryName, out, quiet); }
    unsigned long getKeyFileStash(DVSString* out, bool quiet) {
        return loadData(m_qlvStanzaName, m_keyFileStashEntryName, out, quiet);
    }
    unsigned long getKeyFileLabel(DVSString* out, bool quiet) {
        return loadData(m_qlvStanzaName, m_keyFileLabelEntryName, out, quiet);
    }

    unsigned long storeData(int stanza, const char* key, const char* value, bool replace);
    unsigned long loadData(const char* stanza, const char* key, DVSString* out, bool quiet);

    static const char* const m_cfgFileName;
    static const char* const m_cfgStanzaName;
    static const char* const m_qlvStanzaName;
    static const char* const m_appCfgFileEntryName;
    static const char* const m_locationEntryName;
    static const char* const m_instancesEntryName;
    static const char* const m_timeoutEntryName;
    static const char* const m_poolSizeEntryName;
    static const char* const m_keyFileEntryName;
    static const char* const m_keyFileStashEntryName;
    static const char* const m_keyFileLabelEntryName;
    static constexpr int kConfig = 0;
    static constexpr int kQlv = 1;

private:
    DVSString path_;
    DVSString appConfigFile_;
};

#endif
