// The version record of the plug-in core library and of the authorization
// proxy's library (each built with its own copy).
#include "zkn/zkn_version.h"

ZKN_LIBRARY_VERSION_DATA()
