// The plug-in core library (and, built once more, the authorization
// proxy's library); each exports the serviceability layer and the plug-in
// utility library it links in whole, and carries its version record.
#include "zkn/zkn_version.h"

ZKN_LIBRARY_VERSION_DATA()
