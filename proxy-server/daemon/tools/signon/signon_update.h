// pwupdate: the posted form checked and the new user ID and/or password
// written into the user's vault credential.
#ifndef SIGNON_UPDATE_H
#define SIGNON_UPDATE_H

#include <cstdio>
#include <string>
#include <vector>

#include "signon_form.h"
#include "signon_request.h"

namespace signon {

// The change a valid form asks for.
struct UpdateTarget {
    std::string typedName;  // "r:<resource>" or "g:<group>" as the table gave it
    bool hasUserId = false;
    std::string userId;
    bool hasPassword = false;
    std::string password;
    ~UpdateTarget();
};

// 0 with the target filled, or the program's status: 0x38cf027a (no
// resource), 0x38cf0274 (no typed name, and the resource name is none),
// 0x38cf0279 (neither user ID nor either password field), 0x38cf0277 (the
// passwords differ, or only the confirmation was given).
unsigned long validateUserInput(const std::vector<FormPair>& form, UpdateTarget& target);

// The whole page of pwupdate for the request, reading the body (at most
// the bounded CONTENT_LENGTH bytes) from `in`.
std::string runUpdate(const CgiRequest& request, std::FILE* in);

}  // namespace signon

#endif
