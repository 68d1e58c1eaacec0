// pwupdate: receives the form of pwchange (POST, urlencoded) and writes
// the new user ID and/or password into the logged-in user's credential in
// the credential vault. Every outcome is reported in the page; the exit
// status is always 0. Passwords are never shown or logged.
#include <cstdio>

#include "signon/signon_request.h"
#include "signon/signon_update.h"

int main() {
    const signon::CgiRequest request = signon::startUp("pwupdate");
    const std::string page = signon::runUpdate(request, stdin);
    std::fwrite(page.data(), 1, page.size(), stdout);
    std::fflush(stdout);
    return 0;
}
