// Arbitrary program output, line by line, as the document-root handler
// reads it: every object it makes lies directly below the listed directory
// of the branch (no dot segment, nothing above), and a show names the path
// asked for.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "zkn/zkn_msg_init.h"
#include "zkn_base_objectspace_task_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (zknmsg_init("zkn_ls_output_fuzz", 0), true);
    (void)ready;
    ZKNBaseObjectspaceTaskHandler::ZKNBaseObjectspaceVHostData host;
    host.branch = "/KVSarnik/www";
    host.identifier = "www";
    host.name = "www";
    host.caseSensitive = size % 2 == 0;
    const std::string output(reinterpret_cast<const char*>(data), size);
    size_t from = 0;
    while (from < output.size()) {
        size_t to = output.find('\n', from);
        if (to == std::string::npos) to = output.size();
        // The handler reads at most 1022 bytes at a time.
        std::string line = output.substr(from, std::min<size_t>(to - from, 1022));
        from = to + 1;
        if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
        for (const bool listing : {true, false}) {
            std::unique_ptr<ZKNObjectspaceEntry> entry(
                g_base_objectspace_task_hander.objectFromLine(host, "dir", listing, line.c_str(), false, ""));
            if (entry == nullptr) continue;
            ZKNStringRef name;
            if (entry->getName(name) != 0) abort();
            const std::string object(name.getData(), static_cast<size_t>(name.getLen()));
            const std::string prefix = "/KVSarnik/www/dir";
            if (object.compare(0, prefix.size(), prefix) != 0) abort();
            if (!listing && object != prefix) abort();
            if (listing) {
                if (object.size() <= prefix.size() + 1 || object[prefix.size()] != '/') abort();
                const std::string child = object.substr(prefix.size() + 1);
                if (child == "." || child == ".." || child.rfind("../", 0) == 0 || child.find("/../") != std::string::npos ||
                    child.find("/./") != std::string::npos || (child.size() >= 3 && child.compare(child.size() - 3, 3, "/..") == 0))
                    abort();
            }
            if (entry->getAznObject() == nullptr) abort();
        }
    }
    return 0;
}
