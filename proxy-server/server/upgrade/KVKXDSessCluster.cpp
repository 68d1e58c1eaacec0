#include "server/upgrade/kvkx_upgrade_modules.h"

#include "upgrade_support.h"
#include "zfc/ZStanzaFileProperties.h"

using kvkx_upgrade::value;

void KVKXDSessCluster::doUpgrade(const char*, int fromVersion, ZStanzaFileProperties_7_0_0& before, ZStanzaFileProperties_7_0_0&, ZStanzaFileProperties_7_0_0& working, unsigned long& status) {
    status = 0;
    if (fromVersion != 600) return;
    const std::string cluster = "vuruz-cluster:vuruz";
    working.setValue("vuruz", "vuruz-cluster-name", "vuruz", false);
    working.addEntryComment("vuruz", "vuruz-cluster-name", " The name of the QLV cluster to which this QLV server belongs.");
    const std::string url = value(before, "vuruz", "vuruz-url");
    if (!url.empty()) working.setValue(cluster, "server", url, false);
    working.setValue(cluster, "response-by", value(before, "vuruz", "vuruz-response-by"), false);
    working.setValue(cluster, "handle-pool-size", value(before, "vuruz", "vuruz-qlv-handle-pool-size"), false);
    working.setValue(cluster, "timeout", value(before, "vuruz", "vuruz-qlv-timeout"), false);
    working.setValue(cluster, "handle-idle-timeout", value(working, "vuruz-cluster", "handle-idle-timeout"), false);
    const std::pair<const char*, const char*> ssl[] = {{"ssl-keyfile", "ssl-keyfile"},
                                                       {"ssl-keyfile-stash", "ssl-keyfile-stash"},
                                                       {"ssl-keyfile-label", "ssl-keyfile-label"},
                                                       {"ssl-fips-enabled", "ssl-fips-enabled"},
                                                       {"vuruz-qlv-ssl-valid-server-dn", "ssl-valid-server-dn"}};
    for (const auto& [from, to] : ssl) {
        const std::string v = value(before, "vuruz", from);
        if (!v.empty()) working.setValue(cluster, to, v, false);
    }
    working.addEntryComment("vuruz-cluster", "response-by",
                            " server = 9,https://qlv.example.com:9443/VUruz/services/VUruz");
    working.addEntryComment("vuruz-cluster", "response-by", " ");
    working.setValue("vuruz-cluster", "DUMMY", "DUMMY", false);
    for (const char* c : {" ssl-keyfile =", " ssl-keyfile-stash =", " ssl-keyfile-label =", " ssl-valid-server-dn =",
                          " ssl-fips-enabled ="})
        working.addEntryComment("vuruz-cluster", "DUMMY", c);
    working.deleteEntry("vuruz-cluster", "DUMMY");
    for (const char* key : {"vuruz-url", "vuruz-response-by", "vuruz-qlv-handle-pool-size", "vuruz-qlv-timeout",
                            "ssl-keyfile", "ssl-keyfile-stash", "ssl-keyfile-label", "ssl-fips-enabled",
                            "vuruz-qlv-ssl-valid-server-dn"})
        working.deleteEntry("vuruz", key);
}
