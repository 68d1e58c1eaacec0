// pwchange: the table of the user's resource credentials and the form that
// changes one of them (posted to pwupdate).
#ifndef SIGNON_TABLE_H
#define SIGNON_TABLE_H

#include <string>
#include <vector>

#include "signon_request.h"

namespace signon {

// One credential as the table shows it (never its password).
struct TableRow {
    std::string typedName;  // with its "r:" or "g:"
    std::string userId;
};

// The rows of the credentials: resources and groups, in the given order;
// other typed names get none.
std::string tableRows(const std::string& language, const std::vector<TableRow>& credentials);

// The whole page of pwchange for the request.
std::string runChange(const CgiRequest& request);

}  // namespace signon

#endif
