// The version record of each Apache module (each carries its own copy).
#include "zkn/zkn_version.h"

ZKN_LIBRARY_VERSION_DATA()
