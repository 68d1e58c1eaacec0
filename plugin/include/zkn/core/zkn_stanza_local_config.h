/* The local configuration file read with the utility library's stanza-file
 * reader, opened read-only under its read lock. */
#ifndef ZKN_STANZA_LOCAL_CONFIG_H
#define ZKN_STANZA_LOCAL_CONFIG_H

#include "zkn/core/zkn_local_config.h"

class ZKNStanzaLocalConfig : public ZKNLocalConfigSource {
public:
    unsigned long open(const char* path, std::unique_ptr<ZKNLocalConfigFile>* file) override;
};

#endif
