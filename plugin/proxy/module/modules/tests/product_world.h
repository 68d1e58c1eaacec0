// The road of kvsarnikd in this process over the product's module
// libraries: a policy store with users alice and bob (passwords made here),
// the protected host "www" whose modules the test names, the web-request
// handler fed by the plug-in's own question writer, and browsers that keep
// the cookies the answers set.
#ifndef ZKN_TEST_PRODUCT_WORLD_H
#define ZKN_TEST_PRODUCT_WORLD_H

#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../rh/road/tests/road_rig.h"
#include "../../../rh/road/tests/road_world.h"
#include "azn.h"
#include "kvtest/policyctl.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn_module_mgr.h"

namespace zkntest {

inline const char* kAlicePassword = "Alice-pass-1";
inline const char* kBobPassword = "Bob-pass-1";

class ProductWorld {
public:
    /* www: lines of the protected host's own stanza (its module lists);
     * config: the module stanzas and anything else. */
    ProductWorld(const std::string& www, const std::string& config) : road(www, config) {
        const std::vector<std::vector<std::string>> shape = {
            {"user", "add", "alice", "--password-file", password(kAlicePassword)},
            {"user", "add", "bob", "--password-file", password(kBobPassword)},
            {"acl", "create", "closed"},
            {"acl", "set", "closed", "unauthenticated", "T"},
            {"acl", "set", "closed", "any-other", "Tr"},
            {"acl", "attach", "/KVSarnik/www/closed", "closed"},
        };
        for (const auto& args : shape) EXPECT_EQ(kvtest::policyctl(road.store, args), 0) << args[0] << " " << args[1];
        EXPECT_EQ(azn_policy_reload(), 0u);
        static const bool common = ZKNModuleMgr::initializeCommon() == 0;
        EXPECT_TRUE(common);
    }

    /* Starts the hosts and the handler; the status of the hosts' start. */
    uint32_t start() {
        list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
        uint32_t status = list.initialize(&road.configMgr);
        if (status == 0) status = list.finalize();
        if (status == 0) status = handler.initialize(2, &list, nullptr, new ZKNWebReqQuestionFactory());
        return status;
    }
    std::string password(const std::string& text) {
        const std::string path = road.dir + "/pw-" + std::to_string(passwords++);
        std::ofstream(path) << text << "\n";
        return path;
    }
    /* A line-per-record audit file of the run ("" when none). */
    std::string audit(const std::string& sink) const { return road.auditFile(sink); }

    RoadWorld road;
    ZKNVirtualHostList list;
    ZKNProxyRequestHandler handler;

private:
    int passwords = 0;
};

/* One browser: the cookies answers set are sent back with every request
 * (an empty value ends a cookie). */
class Browser {
public:
    explicit Browser(ZKNProxyIFRequestHandler& handler) : m_handler(handler) {}

    Answer get(const std::string& uri, std::vector<std::string> headers = {}, const std::string& query = "") {
        Ask ask;
        ask.uri = uri;
        ask.query = query;
        ask.headers = std::move(headers);
        return send(ask);
    }
    Answer post(const std::string& uri, const std::string& form, std::vector<std::string> headers = {},
                const std::string& query = "") {
        Ask ask;
        ask.method = "POST";
        ask.uri = uri;
        ask.query = query;
        ask.body = form;
        ask.headers = std::move(headers);
        ask.headers.push_back("Content-Type: application/x-www-form-urlencoded");
        return send(ask);
    }
    Answer send(Ask ask) {
        ask.secure = m_secure;
        if (!m_serverName.empty()) ask.serverName = m_serverName;
        std::string jar;
        for (const auto& [name, value] : m_cookies) jar += (jar.empty() ? "" : "; ") + name + "=" + value;
        if (!jar.empty()) ask.headers.push_back("Cookie: " + jar);
        Answer answer = zkntest::send(m_handler, ask);
        for (const auto& [name, value] : answer.headers) {
            if (name != "Set-Cookie") continue;
            const size_t eq = value.find('=');
            const size_t end = value.find(';');
            const std::string cookie = value.substr(0, eq);
            const std::string text = value.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
            if (text.empty())
                m_cookies.erase(cookie);
            else
                m_cookies[cookie] = text;
            m_setCookies.push_back(value);
        }
        return answer;
    }
    std::string cookie(const std::string& name) const {
        const auto found = m_cookies.find(name);
        return found != m_cookies.end() ? found->second : std::string();
    }
    void setCookie(const std::string& name, const std::string& value) { m_cookies[name] = value; }
    void dropCookies() { m_cookies.clear(); }
    /* Every Set-Cookie value received, in order. */
    const std::vector<std::string>& setCookies() const { return m_setCookies; }
    void secure(bool on) { m_secure = on; }
    /* The host name the requests are sent to ("" keeps the rig's). */
    void serverName(const std::string& name) { m_serverName = name; }

private:
    std::string m_serverName;
    ZKNProxyIFRequestHandler& m_handler;
    std::map<std::string, std::string> m_cookies;
    std::vector<std::string> m_setCookies;
    bool m_secure = false;
};

/* The value of a page's attribute after the text before (such as
 * "name=\"zkn_url\" value="), "<none>" without one. */
inline std::string attribute(const std::string& page, const std::string& before) {
    const size_t at = page.find(before + "\"");
    if (at == std::string::npos) return "<none>";
    const size_t from = at + before.size() + 1;
    return page.substr(from, page.find('"', from) - from);
}

/* A form field's value as a browser posts it. */
inline std::string formEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

/* What a browser posts back of a page attribute: its HTML references
 * resolved. */
inline std::string unescapeAttribute(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // A bare "&" (no reference follows) stays itself, as browsers keep it.
        if (text[i] == '&' && text.find(';', i) != std::string::npos) {
            const size_t semi = text.find(';', i);
            const std::string entity = text.substr(i + 1, semi - i - 1);
            if (entity == "amp") out += '&';
            else if (entity == "lt") out += '<';
            else if (entity == "gt") out += '>';
            else if (entity == "quot") out += '"';
            else if (!entity.empty() && entity[0] == '#') out += static_cast<char>(std::stoi(entity.substr(1)));
            i = semi + 1;
            continue;
        }
        out += text[i++];
    }
    return out;
}

/* The login page's form as a browser fills and posts it: its hidden
 * fields as the page wrote them and the user's credentials. */
inline std::string loginForm(const std::string& page, const std::string& user, const std::string& password) {
    std::string form = "username=" + formEncode(user) + "&password=" + formEncode(password);
    for (const char* field : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}) {
        const std::string value = attribute(page, std::string("name=\"") + field + "\" value=");
        if (value != "<none>") form += std::string("&") + field + "=" + formEncode(unescapeAttribute(value));
    }
    return form;
}

/* The path and query of a page's form action: where the browser posts. */
inline std::pair<std::string, std::string> actionOf(const std::string& page) {
    std::string action = attribute(page, "action=");
    const size_t scheme = action.find("://");
    if (scheme != std::string::npos) action.erase(0, action.find('/', scheme + 3));
    const size_t question = action.find('?');
    if (question == std::string::npos) return {action, ""};
    return {action.substr(0, question), action.substr(question + 1)};
}

/* The answer removes the request header of that name. */
inline bool removesHeader(const Answer& a, const std::string& name) {
    for (size_t i = 0; i < a.commands.size(); ++i)
        if (a.commands[i] == std::to_string(zkn_req_remove_header) && a.texts[i] == name) return true;
    return false;
}

/* A session's data as another server would receive it: every marshalled
 * entry that travels (priority above 0), "name=value" per line. */
inline std::string marshalledForOthers(const std::string& sessionId) {
    ZKNSession* session = nullptr;
    if (ZKNSession::locateSession(ZKNStringRef(sessionId.c_str(), static_cast<int>(sessionId.size())), &session) != 0)
        return "<no session>";
    ZKNSessionDataStrings table;
    std::string out;
    if (session->dataMgr()->marshal(&table, true) == 0)
        table.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
            if (data.priority() == ZKNSessionData::kNotReplicated) return;
            out += std::string(key.name().getData(), static_cast<size_t>(key.name().getLen())) + "=" +
                   std::string(data.value().getData(), static_cast<size_t>(data.value().getLen())) + "\n";
        });
    session->unlock();
    return out;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace zkntest

#endif
