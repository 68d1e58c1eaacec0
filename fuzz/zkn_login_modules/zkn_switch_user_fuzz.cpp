// The switch-user form's fields through the switch-user module: an
// administrator (alice, logged in by basic authentication) asks for the
// form with a Referer and posts it; the fields are decoded by the form
// assistant, the mechanism checked against the offered ones, the user
// switched to through "su-password" (libswitchauthn), the destination and
// the return page kept to this server, and the switched session logged out
// again. Input: the Referer line, then the form body.
#include <stddef.h>
#include <stdint.h>

#include "kv/ytauthn.h"
#include "login_daemon.h"

namespace {
zknfuzz::LoginDaemon* theDaemon = nullptr;
const char kAlice[] = "Authorization: Basic YWxpY2U6QWxpY2UtcGFzcy0x\r\n";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    theDaemon = new zknfuzz::LoginDaemon(
        "session = ba\nauthentication = ba\npre-authzn = su, acct-mgmt\npost-authzn = ba\n"
        "[authentication-levels]\n1 = ba\n",
        "[su]\n[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-uri = /qzrvpasswd\n"
        "password-change-form-uri = /qzrvpasswd.form\npassword-change-success = passwd_success.html\n"
        "password-change-failure = passwd_failure.html\nlogout-success = logout.html\nhelp-uri = /qzrvhelp\n"
        "help-page = help.html\n"
        "[authentication-mechanisms]\nsu-password = " ZKN_SWITCHAUTHN_MODULE "\n",
        "su = kvzkn-su-module\nacct-mgmt = kvzkn-acct-mgmt-module\n",
        {{"group", "add", "SecurityGroup"},
         {"group", "member", "su-admins", "alice"},
         {"user", "add", "bob", "--password-file", "{dir}/alice"}});
    const ytauthn_entry_t mechanisms[] = {{"su-password", ZKN_SWITCHAUTHN_MODULE}};
    const ytauthn_entry_t levels[] = {{"level", "unauthenticated"}, {"level", "password"}};
    const ytauthn_stanza_t mechanismStanza{1, mechanisms}, levelStanza{2, levels};
    unsigned long status = 1;
    ytauthn_init(&mechanismStanza, &levelStanza, &status);
    if (status != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t line = 0;
    while (line < size && data[line] != '\n') ++line;
    const std::string referer = zknfuzz::headerText(data, line);
    const std::string body(reinterpret_cast<const char*>(data) + (line < size ? line + 1 : size),
                           size - (line < size ? line + 1 : size));
    theDaemon->ask("GET", "/switchuser.html", "", std::string(kAlice) + "Referer: " + referer + "\r\n", "");
    theDaemon->ask("POST", "/qzrvsu.form", "", kAlice, body);
    // Back to the administrator's own session for the next input.
    theDaemon->ask("GET", "/qzrvlogout", "", kAlice, "");
    return 0;
}
