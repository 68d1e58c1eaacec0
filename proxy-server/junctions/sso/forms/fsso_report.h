// Forms sign-on messages go both to the serviceability log and to the
// caller's output buffer, so that the junction-creation command can show the
// administrator why a configuration was refused.
#ifndef JUNCTIONS_SSO_FORMS_FSSO_REPORT_H
#define JUNCTIONS_SSO_FORMS_FSSO_REPORT_H

#include <string>

// Logs message `code` with up to two text inserts and appends its formatted
// catalog text and a newline to `output` when given.
void fsso_report(std::string* output, unsigned long code, const char* first = nullptr,
                 const char* second = nullptr);

#endif
