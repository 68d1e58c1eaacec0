// What the reverse proxy hands a sign-on password program when it runs it
// as a CGI program: the logged-in user, the request and the proxy's
// configuration file.
#ifndef SIGNON_REQUEST_H
#define SIGNON_REQUEST_H

#include <string>

namespace signon {

struct CgiRequest {
    bool hasUser = false;  // REMOTE_USER_UTF8 was there and decoded
    std::string user;      // its URL-decoded UTF-8 text
    std::string method;
    bool hasContentType = false;
    std::string contentType;
    const char* contentLength = nullptr;  // as given, or null
    bool hasConfigFile = false;
    std::string configFile;
    std::string language = "en";  // HTTP_ACCEPT_LANGUAGE
    bool messagesReady = false;
};

// The common start-up of both programs, in order: waits without end when
// VORTANE_CGI_DEBUG is set (a developer attaches a debugger), empties
// locale variables that hold a single blank, sets up the messages and the
// URL decoding, and reads the request from the environment.
CgiRequest startUp(const char* program);

// The page's start: the CGI header, the doctype, "<html> <head> " and the
// meta line with the character set.
std::string pageStart();

}  // namespace signon

#endif
