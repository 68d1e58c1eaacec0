// The session build's routing file: the file that "KV_SVC_ROUTING_FILE"
// names holds lines "KEY:ROUTE", asked for one name at a time when a
// severity's or a trace component's routes are first filled in. A key "*"
// serves every name of its kind: a route whose first field ends in a digit
// is a trace component's (levels), any other a severity's (a destination).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dvs/dvs_services.h"
#include "svc_internal.h"

namespace {

bool is_severity_name(const char* name) {
    for (int i = 0; i < kvsvc::kSeverityCount; ++i)
        if (strcmp(kvsvc::kSeverityNames[i], name) == 0) return true;
    return false;
}

bool first_field_ends_in_digit(const std::string& route) {
    const size_t end = route.find_first_of(":;");
    const std::string field = route.substr(0, end);
    return !field.empty() && field.back() >= '0' && field.back() <= '9';
}

}  // namespace

extern "C" char* dvs_svc__linefor(const char* name) {
    const char* path = getenv("KV_SVC_ROUTING_FILE");
    if (name == nullptr || path == nullptr || *path == '\0') return nullptr;
    int old_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    char* found = nullptr;
    if (FILE* in = fopen(path, "re")) {
        const bool severity = is_severity_name(name);
        char buffer[512];
        std::string line;
        while (found == nullptr && fgets(buffer, sizeof buffer, in) != nullptr) {
            line = buffer;
            // At most 511 characters of a line count: the rest is dropped.
            if (!line.empty() && line.back() != '\n') {
                int c;
                while ((c = fgetc(in)) != EOF && c != '\n') {
                }
            }
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            const size_t colon = line.find(':', start);
            if (colon == std::string::npos) continue;
            const std::string key = line.substr(start, colon - start);
            const std::string route = line.substr(colon + 1);
            const bool fits = key == name || (key == "*" && first_field_ends_in_digit(route) != severity);
            if (fits) found = strdup(route.c_str());
        }
        fclose(in);
    }
    pthread_setcancelstate(old_state, nullptr);
    return found;
}
