// The conversion status log.
#include "junctions/migrationLogging.h"

#include <cstring>
#include <string>

// Writes each enabled message as one line, "KIND: subject - text", to the stream and flushes it
// before returning. Without a stream both overloads return at once; when disabled they write
// nothing but still flush. Null subjects and texts print as empty.
FILE* migrationLogFile = nullptr;
migrationLogging_* logObject = nullptr;

namespace {
const char* prefix(int kind) {
    switch (kind) {
        case migLogStatus:
            return "STATUS";
        case migLogSuccess:
            return "SUCCESS";
        default:
            return "FAILURE";
    }
}
}  // namespace

void migrationLogging_::logMessage(int kind, const char* subject, const char* text) {
    if (stream_ == nullptr) return;
    if (enabled_) {
        fprintf(stream_, "%s: %s - %s\n", prefix(kind), subject != nullptr ? subject : "",
                text != nullptr ? text : "");
    }
    fflush(stream_);
}

void migrationLogging_::logMessage(int kind, const char* subject, const char* format,
                                   const char* argument) {
    if (stream_ == nullptr) return;
    if (enabled_) {
        std::string body = format != nullptr ? format : "";
        // Only the first "%s" is replaced, as plain text, so percent signs in the argument reach
        // the log literally.
        const size_t at = body.find("%s");
        if (at != std::string::npos) body.replace(at, 2, argument != nullptr ? argument : "");
        fprintf(stream_, "%s: %s - %s\n", prefix(kind), subject != nullptr ? subject : "",
                body.c_str());
    }
    fflush(stream_);
}
