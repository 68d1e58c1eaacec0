// The risk-based plug-in's process-wide objects: made when the library is
// loaded or initialised, removed at shutdown.
#ifndef RBA_RBA_GLOBALS_H
#define RBA_RBA_GLOBALS_H

#include "dvwsoap/DVWSOAPTrace.h"

class NROXConfig;
class NROXModule;
class RBAMsg;

// The version text: the program name of the messages and the plug-in's
// version attribute.
inline constexpr const char* NROX_EAS_VER = "Bexolin Davrel Varnholt External Authorization Server v1.0";

// The decision logic of the running plug-in: made at initialisation,
// released at shutdown, so that every start begins from the defaults; null
// while the plug-in is not started.
extern NROXModule* nroxmod;
extern NROXConfig* nroxConfig;
extern DVWSOAPTrace nroxtrc;
extern RBAMsg* nroxCatalog;

#endif
