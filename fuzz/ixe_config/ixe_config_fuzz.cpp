// The first byte picks the parser: even, the action text alone; odd, the
// rest of the input appended to a working [IXE] stanza (so it may add rules,
// disabled issues and action stanzas of its own) and loaded. A load that
// succeeds is asked what it decided for a few resources and issues.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kv/kv_svc.h"
#include "waf/ixe/KXIxeConfig.h"

namespace {

struct Scratch {
    Scratch() {
        const char* base = getenv("TMPDIR");
        dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ixe_config_fuzz.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        for (const char* table : {"issues.csv", "issue_responses2.csv", "issue_blocks2.csv"}) {
            const std::string path = dir + "/" + table;
            FILE* f = std::fopen(path.c_str(), "w");
            if (f == nullptr) abort();
            std::fclose(f);
        }
        config = dir + "/vortaned.conf";
        header = "[server]\nunix-pid-file = " + dir + "/run/vortaned.pid\n[IXE]\nixe-enabled = yes\n"
                 "ixe-distribution-directory = " + dir + "\nixe-max-memory = 1\nixe-use-proxy-header = no\n"
                 "ixe-log-cfg = DISCARD:\nixe-log-audit-events = no\n";
    }
    std::string dir;
    std::string config;
    std::string header;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused configurations are logged; keep them off the fuzzer's output.
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch s;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        KXIxeConfig::Action action;
        const unsigned long st = action.setAction(text.c_str());
        if (st == 0 && action.action == KXIxeConfig::NoAction) abort();
        if (st == 0 && action.action == KXIxeConfig::Block && action.blockSeconds < 0) abort();
        return 0;
    }
    FILE* f = std::fopen(s.config.c_str(), "w");
    if (f == nullptr) abort();
    std::fwrite(s.header.data(), 1, s.header.size(), f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    KXIxeConfig config;
    if (config.load(s.config.c_str()) != 0) return 0;
    for (const char* resource : {"/", "/images/a.gif", "/app/../x", "", "/a/b/c"}) {
        (void)config.shouldProcessResource(resource);
        for (unsigned issue : {0u, 1u, 2000123u, 4294967295u}) {
            int seconds = 0;
            const KXIxeConfig::actions_e a = config.getAction(issue, resource, &seconds);
            if (a != KXIxeConfig::Block && a != KXIxeConfig::Ignore && a != KXIxeConfig::NoAction) abort();
        }
    }
    return 0;
}
