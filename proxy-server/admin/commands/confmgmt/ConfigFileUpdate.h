// The write procedure of the configuration file commands: the old file is
// kept as "<file>.ORIG", the new one written from the task's input
// attributes, the running server reloads it, and on any failure the old
// file (or its absence) is put back.
#ifndef KX_ADMIN_CONFMGMT_CONFIGFILEUPDATE_H
#define KX_ADMIN_CONFMGMT_CONFIGFILEUPDATE_H

#include <string>

#include "azn.h"
#include "dvweb/expbuf.h"

class ConfigFileUpdate {
public:
    virtual ~ConfigFileUpdate() = default;

    virtual unsigned long getConfigFileName(const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                            azn_attrlist_h_t* outdata, std::string* name) = 0;
    virtual unsigned long rewriteConfigFile(const std::string& name, const char* locale, azn_attrlist_h_t indata,
                                            expbuf_s_t* buffer, azn_attrlist_h_t* outdata) = 0;
    // restoredFileExists: after a failure, whether an old file was put back.
    virtual unsigned long reloadConfigFile(bool restoredFileExists, const char* locale, azn_attrlist_h_t indata,
                                           expbuf_s_t* buffer, azn_attrlist_h_t* outdata) = 0;

    // 0 or a status; *backup is empty when there was no file to keep.
    unsigned long backupFile(const std::string& name, std::string* backup);
    unsigned long restoreFile(const std::string& name, const std::string& backup);
    unsigned long updateConfigFile(const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                   azn_attrlist_h_t* outdata);

    static constexpr const char* backupSuffix_ = ".ORIG";
};

// The conversions between files and attribute lists.
// The whole file as "file_contents"; a missing file is 0x38cfc5d2.
unsigned long parse_kv_to_attrs(const char* path, azn_attrlist_h_t* outdata);
// The first value of "file_contents" as the whole file; *failure gets the
// text of a failure.
unsigned long parse_attrs_to_kv(const char* path, azn_attrlist_h_t indata, std::string* failure);
// A forms single sign-on file as attributes: one value "key=value" per
// value of every entry, under an attribute named after the entry.
unsigned long parse_stanza_to_attrs(const char* path, azn_attrlist_h_t* outdata);
// The reverse: every attribute but "junction" is a stanza, each of its
// values "key=value" an entry; the file is replaced whole.
unsigned long parse_attrs_to_stanza(const char* path, azn_attrlist_h_t indata);

#endif
