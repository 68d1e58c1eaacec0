// TLS toolkit attributes from configuration: entries "kind:number:value"
// (kind "string", "number" or "enum") under one key, checked against the
// caller's list of attributes that may not be overridden, kept in file
// order and applied later to a toolkit environment or connection.
#ifndef WEBCORE_DVWTLKATTR_H
#define WEBCORE_DVWTLKATTR_H

#include <memory>
#include <string>
#include <vector>

#include "tlk/tlk.h"
#include "webcore/kvw_config.h"

// Where to read: the configuration interface, file, stanza, key and
// qualifier (NULL for none).
struct kvw_config_interface_data_t {
    const kvw_config_interface_s* cfg;
    const char* path;
    const char* stanza;
    const char* key;
    const char* qualifier;
};

class DVWTLKAttr {
public:
    struct Data {
        int32_t kind;    // 0 enum, 1 string, 2 number
        int32_t number;  // the attribute
        int32_t value;   // enum and number
        std::string text;
    };

    // Loads the entries; 0, or the status of QNFYT0166E after reporting the
    // bad entry (QNFWA2093E). forbidden ends with -1.
    unsigned long initialize(const kvw_config_interface_data_t* where, const int32_t* forbidden);
    // Applies the entries in order; 0 or the status of the first failure
    // (QNFYT1219E).
    unsigned long apply(tlk_handle handle) const;

    const std::vector<Data>& entries() const { return entries_; }

private:
    std::vector<Data> entries_;
};

extern "C" {
unsigned long DVWTLKAttr_initialize(const kvw_config_interface_data_t* where, const int32_t* forbidden,
                                    DVWTLKAttr** object);
unsigned long DVWTLKAttr_apply(DVWTLKAttr* object, tlk_handle handle);
unsigned long DVWTLKAttr_shutdown(DVWTLKAttr** object);
}

#endif
