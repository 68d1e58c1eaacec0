// The runtime's reports of its policy store (kv/kv_azn_reports.h), as its
// sources raise them.
#ifndef KV_AZN_SRC_REPORTS_H
#define KV_AZN_SRC_REPORTS_H

#include <string>

#include "kv/kv_azn_reports.h"

namespace kvazn {

// Hands the report to the installed reporter, or writes its line to
// standard error.
void report(kv_azn_report_kind_t kind, const std::string& subject, const std::string& reason,
            const std::string& when = std::string(), long number = 0);

}  // namespace kvazn

#endif
