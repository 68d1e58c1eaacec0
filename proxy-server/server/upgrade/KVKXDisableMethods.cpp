#include "server/upgrade/kvkx_upgrade_modules.h"

#include <cstdio>
#include <sstream>
#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXDisableMethods::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0& shippedTemplate, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    std::printf("original version> %d\n", fromVersion);
    std::fflush(stdout);
    if (fromVersion > 611) return;
    auto enabled = [&](const char* key) {
        const std::string v = value(before, "server", key);
        return v == "yes" || v == "true";
    };
    auto removeTrace = [](const std::string& list) {
        std::string out, item;
        std::stringstream in(list);
        bool first = true;
        while (std::getline(in, item, ',')) {
            if (item == "TRACE") continue;
            if (!first) out += ",";
            out += item;
            first = false;
        }
        return out;
    };
    const std::string local = value(shippedTemplate, "server", "http-method-disabled-local");
    const std::string remote = value(shippedTemplate, "server", "http-method-disabled-remote");
    if (enabled("http-method-trace-enabled"))
        working.setValue("server", "http-method-disabled-local", removeTrace(local), false);
    if (enabled("http-method-trace-enabled-remote"))
        working.setValue("server", "http-method-disabled-remote", removeTrace(remote), false);
}
