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
    std::string typedName;  // with its "r:" or "g:" (the vault's own: "T:" or "G:")
    std::string userId;
};

// The rows of the credentials in the given order. Through the registry
// adapter typed names "r:" are resources, "g:" groups and others get no
// row; the vault's own records ("Stub" registries) are resources with
// "T", groups with "G", and any other letter gets its row without the
// kind.
std::string tableRows(const std::string& language, const std::vector<TableRow>& credentials, bool vaultRecords = false);

// The whole page of pwchange for the request.
std::string runChange(const CgiRequest& request);

}  // namespace signon

#endif
