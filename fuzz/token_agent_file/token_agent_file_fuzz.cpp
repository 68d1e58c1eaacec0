// parseAgentFile on the input: it accepts or refuses without reading past
// the text, and what it accepts is written back in a form that reads the
// same.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kvace::AgentFile file;
    std::string error;
    unsigned line = 0;
    if (!kvace::parseAgentFile(text, file, error, line)) {
        if (error.empty()) abort();
        return 0;
    }
    const std::string written = kvace::formatAgentFile(file);
    kvace::AgentFile again;
    if (!kvace::parseAgentFile(written, again, error, line)) abort();
    if (kvace::formatAgentFile(again) != written) abort();
    return 0;
}
