#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXCustomHTTPLog::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion > 610) return;
    const bool absolute = kvkx_upgrade::isTrue(value(before, "logging", "absolute-uri-in-request-log"));
    const bool host = kvkx_upgrade::isTrue(value(before, "logging", "host-header-in-request-log"));
    std::string format = host ? "%v %h %l %u %t " : "%h %l %u %t ";
    format += absolute ? "\"%R\" %s %b" : "\"%r\" %s %b";
    working.setValue("logging", "request-log-format", format, false);
}
