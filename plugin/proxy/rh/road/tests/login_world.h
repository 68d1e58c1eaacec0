// The road's world with users who log in through the test module libraries
// on the protected host "www": a cookie session module, a forms login at
// level 1 and the step-up module at levels 2 and 3 (one library, two
// instances), besides the built-in unauth module. alice and bob have
// passwords, carol's account is disabled and dave's password has expired.
// Objects below /deep ask for level 3, the step-up forms' own URIs for
// their levels, and /mfa for level 3 with multi-factor authentication.
#ifndef ZKN_TEST_LOGIN_WORLD_H
#define ZKN_TEST_LOGIN_WORLD_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kvtest/policyctl.h"
#include "road_rig.h"
#include "road_world.h"
#include "zkn/module/zkn_session.h"
#include "zkn/proxyif/zkn_proxyif_request_handler.h"

namespace zkntest {

struct LoginSetup {
    /* More [module-mgr] lines. */
    std::string moduleMgr;
    std::string authentication = "zkntest-login, zkntest-stepup2, zkntest-stepup3";
    std::string levels = "1 = zkntest-login\n2 = zkntest-stepup2\n3 = zkntest-stepup3\n";
    /* More stanzas. */
    std::string more;
};

/* The page files of the login modules, below the process's page root
 * beside the project's own (made before the configuration that names them,
 * whose modules read them when they start). */
struct LoginPages {
    LoginPages() {
        dir = processPageRoot() + "/opt/kvsarnik/nls/html/C/utf-8";
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                 {login, "<html>login page for %URL% %ERROR_CODE% <input name=\"zkn_url\" value=\"%URL%\"></html>"},
                 {stepup2, "<html>level 2 page for %URL% <input name=\"zkn_url\" value=\"%URL%\"></html>"},
                 {stepup3, "<html>level 3 page for %URL% <input name=\"zkn_url\" value=\"%URL%\"></html>"}})
            std::ofstream(dir + "/" + name) << text;
    }
    ~LoginPages() {
        for (const std::string& name : {login, stepup2, stepup3}) unlink((dir + "/" + name).c_str());
    }
    std::string dir;
    const std::string login = "zkntest-road-login.html";
    const std::string stepup2 = "zkntest-road-stepup2.html";
    const std::string stepup3 = "zkntest-road-stepup3.html";
};

class LoginWorld {
public:
    explicit LoginWorld(const LoginSetup& setup = LoginSetup())
        : road(wwwStanza(setup), config(setup)) {
        const std::vector<std::vector<std::string>> shape = {
            {"user", "add", "alice", "--password-file", password("Alice-pass-1")},
            {"user", "add", "bob", "--password-file", password("Bob-pass-1")},
            {"user", "add", "carol", "--password-file", password("Carol-pass-1")},
            {"account", "carol", "--disable"},
            {"user", "add", "dave", "--password-file", password("Dave-pass-1")},
            {"account", "dave", "--password-expires", "-1s"},
            {"acl", "attach", "/KVSarnik/www/zkntest", "open"},
            {"acl", "attach", "/KVSarnik/www/deep", "open"},
            {"acl", "attach", "/KVSarnik/www/mfa", "open"},
            {"pop", "create", "level2", "--auth-level", "2"},
            {"pop", "attach", "/KVSarnik/www/zkntest/stepup2", "level2"},
            {"pop", "create", "level3", "--auth-level", "3"},
            {"pop", "attach", "/KVSarnik/www/zkntest/stepup3", "level3"},
            {"pop", "attach", "/KVSarnik/www/deep", "level3"},
            {"pop", "create", "mfa3", "--auth-level", "3", "--attribute", "MULTI-FACTOR-AUTH=true"},
            {"pop", "attach", "/KVSarnik/www/mfa", "mfa3"},
        };
        for (const auto& args : shape) EXPECT_EQ(kvtest::policyctl(road.store, args), 0) << args[0] << " " << args[2];
        EXPECT_EQ(azn_policy_reload(), 0u);
    }

    std::string password(const std::string& text) {
        const std::string path = road.dir + "/pw-" + std::to_string(passwords++);
        std::ofstream(path) << text << "\n";
        return path;
    }

    LoginPages pages;
    RoadWorld road;

private:
    static std::string wwwStanza(const LoginSetup& setup) {
        return "session = zkntest-session\nauthentication = " + setup.authentication + "\n";
    }
    std::string config(const LoginSetup& setup) const {
        return setup.moduleMgr +
               "[modules]\nzkntest-session = kvzkntest-session\nzkntest-login = kvzkntest-login\n"
               "zkntest-stepup2 = kvzkntest-stepup\nzkntest-stepup3 = kvzkntest-stepup\n"
               "zkntest-gate = kvzkntest-preauthz\n"
               "[authentication-levels:www]\n" +
               setup.levels + "[zkntest-login]\nlogin-page = " + pages.login + "\n" +
               "[zkntest-stepup2]\nstepup-uri = /zkntest/stepup2\nstepup-page = " + pages.stepup2 + "\n" +
               "[zkntest-stepup3]\nstepup-uri = /zkntest/stepup3\nstepup-page = " + pages.stepup3 + "\n" +
               "[zkntest-session]\nmax-entries = 100\ninactive-timeout = 600\ntimeout = 600\n" + setup.more;
    }

    int passwords = 0;
};

/* One browser against the web-request handler: it keeps the session
 * cookie the answers set and sends it back. */
class Browser {
public:
    explicit Browser(ZKNProxyIFRequestHandler& handler) : m_handler(handler) {}

    Answer get(const std::string& uri, std::vector<std::string> headers = {}) {
        Ask ask;
        ask.uri = uri;
        ask.headers = std::move(headers);
        return send(ask);
    }
    Answer post(const std::string& uri, const std::string& form) {
        Ask ask;
        ask.method = "POST";
        ask.uri = uri;
        ask.body = form;
        ask.headers = {"Content-Type: application/x-www-form-urlencoded"};
        return send(ask);
    }
    /* The session identifier the cookie carries ("" before a login). */
    const std::string& sessionId() const { return m_session; }

private:
    Answer send(Ask& ask) {
        if (!m_session.empty()) ask.headers.push_back("Cookie: ZKNTEST-SESSION=" + m_session);
        Answer answer = zkntest::send(m_handler, ask);
        for (const auto& [name, value] : answer.headers) {
            const std::string prefix = "ZKNTEST-SESSION=";
            if (name != "Set-Cookie" || value.rfind(prefix, 0) != 0) continue;
            m_session = value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return answer;
    }

    ZKNProxyIFRequestHandler& m_handler;
    std::string m_session;
};

/* The session a browser's cookie names, held (locked, one reference) for
 * as long as the object lives. */
class HeldSession {
public:
    explicit HeldSession(const std::string& id) {
        const ZKNStringRef key(id.c_str(), static_cast<int>(id.size()));
        if (ZKNSession::locateSession(key, &m_session) != 0) m_session = nullptr;
    }
    ~HeldSession() {
        if (m_session != nullptr) m_session->unlock();
    }
    HeldSession(const HeldSession&) = delete;
    HeldSession& operator=(const HeldSession&) = delete;
    ZKNSession* operator->() const { return m_session; }
    ZKNSession* get() const { return m_session; }
    /* A text attribute of the session's credential, "<none>" without it. */
    std::string attribute(const char* name) const {
        azn_string_t value = nullptr;
        if (m_session == nullptr ||
            azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(m_session->getCredential()), 0, name,
                                            &value) != 0 ||
            value == nullptr)
            return "<none>";
        std::string out = value;
        azn_release_string(&value);
        return out;
    }

private:
    ZKNSession* m_session = nullptr;
};

}  // namespace zkntest

#endif
