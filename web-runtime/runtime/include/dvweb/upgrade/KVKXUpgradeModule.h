// One step of the configuration upgrade: reads what it needs from the
// configuration as it was before the upgrade and from the template that
// comes with the program, writes its changes into the working copy, and
// returns at once when fromVersion shows its change is already present.
// status stays 0 unless the step failed; a non-zero status (or an
// exception) stops the later steps and the file is restored.
#ifndef DVWEB_UPGRADE_KVKXUPGRADEMODULE_H
#define DVWEB_UPGRADE_KVKXUPGRADEMODULE_H

#include "zfc/ZObject.h"

class ZStanzaFileProperties_7_0_0;

class KVKXUpgradeModule : public ZObject_7_0_0 {
public:
    virtual void doUpgrade(const char* configFile, int fromVersion, ZStanzaFileProperties_7_0_0& before,
                           ZStanzaFileProperties_7_0_0& shippedTemplate, ZStanzaFileProperties_7_0_0& working,
                           unsigned long& status) = 0;
};

#endif
