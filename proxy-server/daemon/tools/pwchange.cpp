// pwchange: run by the reverse proxy as a CGI program of a local junction
// for a logged-in user, it shows the user's sign-on credentials of the
// credential vault (resources and resource groups, their user IDs, never a
// password) and a form that changes one of them through pwupdate. Every
// outcome is reported in the page; the exit status is always 0.
#include <cstdio>

#include "signon/signon_request.h"
#include "signon/signon_table.h"

int main() {
    const signon::CgiRequest request = signon::startUp("pwchange");
    const std::string page = signon::runChange(request);
    std::fwrite(page.data(), 1, page.size(), stdout);
    std::fflush(stdout);
    return 0;
}
