// Reading keys through the configuration interface the library is given.
#ifndef DVWSOAP_SOAP_CONFIG_H
#define DVWSOAP_SOAP_CONFIG_H

#include <string>
#include <vector>

#include "dvwsoap/dvw_soap_config.h"

namespace dvwsoap_config {

// Every value of the key (copied; the interface's array is released). False
// when it has none; a missing key that is not optional is reported by the
// interface itself.
bool load(const dvw_soap_config_interface_t* config, const char* stanza, const char* qualifier, const char* key,
          bool optional, std::vector<std::string>* values);

}  // namespace dvwsoap_config

#endif
