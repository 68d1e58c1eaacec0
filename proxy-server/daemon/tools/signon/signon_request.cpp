/*
 * Gathers what the CGI environment says about a request and begins the answer page. startUp()
 * corrects the locale variables, sets up messages and URI decoding, and only then reads the
 * request, because the user name needs the decoder.
 */
#include "signon_request.h"

#include <unistd.h>

#include <cstdlib>

#include "dvweb/runtime_msg.h"
#include "http/url_decode.h"
#include "kv/bexa_rescreds_admin.h"

namespace signon {

CgiRequest startUp(const char* program) {
    if (std::getenv("VORTANE_CGI_DEBUG") != nullptr) {
        for (;;) ::sleep(1);
    }
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
        const char* value = std::getenv(name);
        // A variable holding a single blank is made empty, which counts as not set when the locale
        // is chosen.
        if (value != nullptr && value[0] == ' ' && value[1] == '\0') ::setenv(name, "", 1);
    }
    CgiRequest request;
    request.messagesReady = webmsg_init(program) == 1;
    bexa_define_messages();
    finduri_init();

    if (const char* user = std::getenv("REMOTE_USER_UTF8")) {
        // A name that cannot be decoded leaves hasUser unset, as if nobody were logged in.
        if (char* decoded = uridecode_utf8(user)) {
            request.hasUser = true;
            request.user = decoded;
            std::free(decoded);
        }
    }
    if (const char* method = std::getenv("REQUEST_METHOD")) request.method = method;
    if (const char* type = std::getenv("CONTENT_TYPE")) {
        request.hasContentType = true;
        request.contentType = type;
    }
    // Stays null when unset, which formLength() takes as 0.
    request.contentLength = std::getenv("CONTENT_LENGTH");
    if (const char* file = std::getenv("VORTANE_CONFIG_FILE")) {
        request.hasConfigFile = true;
        request.configFile = file;
    }
    if (const char* languages = std::getenv("HTTP_ACCEPT_LANGUAGE"); languages != nullptr && *languages != '\0')
        request.language = languages;
    return request;
}

std::string pageStart() {
    // The empty line ends the CGI header. The head element is left open for the caller to
    // complete.
    return "Content-type: text/html\n\n"
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
           "<html> <head> \n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n";
}

}  // namespace signon
