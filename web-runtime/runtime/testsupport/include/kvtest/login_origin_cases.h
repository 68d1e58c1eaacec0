// The one table of login POSTs that both products must answer alike: whose
// Origin and body make a login from this server's own page (it logs in)
// and which make one from another site's page or no form at all (the login
// page with the failure, nobody logged in). The rule itself is run on it
// in-process; the reverse proxy and the plug-in through Apache run it end
// to end against a server at http://127.0.0.1:<port> whose configuration
// allows the hosts kAllowedLoginHosts matches.
#ifndef KVTEST_LOGIN_ORIGIN_CASES_H
#define KVTEST_LOGIN_ORIGIN_CASES_H

#include <string>
#include <vector>

namespace kvtest {

// The allowed-host pattern each product is configured with.
inline constexpr const char* kAllowedLoginHosts = "*.trusted.example";

struct LoginOriginCase {
    const char* name;
    // The Origin header, "" for none; "{port}" stands for the server's port.
    const char* origin;
    // The Content-Type of the POST, "" for none.
    const char* contentType;
    bool logsIn;

    // The Origin header's value for a server on that port.
    std::string originFor(int port) const {
        std::string text = origin;
        const size_t at = text.find("{port}");
        if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
        return text;
    }
    // The row's header lines as curl takes them in place of a form's own:
    // its Origin, and its content type ("Content-Type:" alone drops it).
    std::vector<std::string> curlHeaders(int port) const {
        std::vector<std::string> lines;
        if (*origin != '\0') lines.push_back("Origin: " + originFor(port));
        lines.push_back(std::string("Content-Type:") + (*contentType != '\0' ? " " : "") + contentType);
        return lines;
    }
};

inline const std::vector<LoginOriginCase>& loginOriginCases() {
    static const std::vector<LoginOriginCase> cases = {
        {"no Origin (a client other than a browser)", "", "application/x-www-form-urlencoded", true},
        {"this server's origin", "http://127.0.0.1:{port}", "application/x-www-form-urlencoded", true},
        {"its origin in upper case, a charset", "HTTP://127.0.0.1:{port}",
         "application/x-www-form-urlencoded; charset=UTF-8", true},
        {"an allowed host", "https://app.trusted.example", "application/x-www-form-urlencoded", true},
        {"another site", "http://evil.example", "application/x-www-form-urlencoded", false},
        {"an opaque origin", "null", "application/x-www-form-urlencoded", false},
        {"this host on another port", "http://127.0.0.1:1", "application/x-www-form-urlencoded", false},
        {"this host and port over the other scheme", "https://127.0.0.1:{port}",
         "application/x-www-form-urlencoded", false},
        {"a look-alike host", "http://127.0.0.1.evil.example:{port}", "application/x-www-form-urlencoded", false},
        {"an allowed name as a prefix", "http://app.trusted.example.evil.example",
         "application/x-www-form-urlencoded", false},
        {"an origin with a path", "http://127.0.0.1:{port}/login", "application/x-www-form-urlencoded", false},
        {"a text/plain body", "", "text/plain", false},
        {"a text/plain body from another site", "http://evil.example", "text/plain", false},
        {"a multipart body from this server", "http://127.0.0.1:{port}", "multipart/form-data; boundary=x", false},
        {"no content type", "", "", false},
    };
    return cases;
}

}  // namespace kvtest

#endif
