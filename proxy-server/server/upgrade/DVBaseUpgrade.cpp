#include <strings.h>

#include "kv/bexa_registry.h"
#include "kv/olq.h"
#include "server/upgrade/kvkx_upgrade_modules.h"
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

void DVBaseUpgrade::doUpgrade(const char* configFile, int fromVersion, ZStanzaFileProperties_7_0_0&,
                              ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working,
                              unsigned long& status) {
    status = 0;
    if (fromVersion > 549) return;
    const std::string path = working.path();
    working.store(path);
    (void)KVStanzaFileProperties::getRegisteredPropertiesFor(path, 0);
    working.load(path);
    const char* type = bexa_registry_type(nullptr);
    if (type != nullptr && strcasecmp(type, "Stub") == 0) return;
    // The adapter of the local store takes every domain; a handle of a
    // loaded adapter library is ended again (its connections closed).
    (void)kvkx_upgrade::value(working, "ssl", "ssl-local-domain");
    bexa_registry_handle_t* handle = nullptr;
    if (bexa_initialize(&handle, configFile) == 0) (void)bexa_terminate(handle);
    working.load(path);
}
