// The SPNEGO library's factories.
#include "zkn_spnego_module.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNSPNEGOModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNSPNEGOAuthModule)
