// Arbitrary answers of a peer to "file cat <file> <offset>:d:: -encode" (the
// input's NUL bytes separate its lines): the reader takes exactly one data
// line or the end-of-file message, never yields more bytes than its base64
// text holds, and refuses everything else.
#include <cstdint>
#include <string>
#include <vector>

#include "../../proxy-server/admin/commands/server/ServerSyncCmd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            lines.emplace_back();
        } else {
            lines.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (size == 0) lines.clear();
    std::string out;
    bool complete = false;
    const unsigned long status = sync_read_cat_answer(lines, &out, &complete);
    if (status == 0) {
        if (lines.size() != 1) __builtin_trap();
        if (complete && !out.empty()) __builtin_trap();
        if (!complete && (out.empty() || out.size() > lines[0].size())) __builtin_trap();
    } else if (complete || !out.empty()) {
        __builtin_trap();
    }
    return 0;
}
