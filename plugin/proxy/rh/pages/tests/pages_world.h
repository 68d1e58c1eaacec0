// A page root below the process's installation root with the project's own
// pages and the test's copies in two more languages, a kvsarnik.conf with
// "user-agent" rules and error-page stanzas, and requests scripted through
// the plug-in's question writer.
#ifndef ZKN_TEST_PAGES_WORLD_H
#define ZKN_TEST_PAGES_WORLD_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../tests/support/zkntest/page_root.h"
#include "kv/kv_trace.h"
#include "model/zkn_proxy_transaction.h"
#include "proxy_rig.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"

namespace zkntest {

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class PagesWorld {
public:
    explicit PagesWorld(const std::string& extraConfig = "") {
        root = processPageRoot();
        pages = root + "/opt/kvsarnik/nls/html/";
        // A page in every language that tells which copy answered.
        writeFile(pages + "C/utf-8/t.html", "C-utf8 %USERNAME%");
        writeFile(pages + "de/iso-8859-1/t.html", "de-latin1 %USERNAME%");
        writeFile(pages + "fr/utf-8/t.html", "fr-utf8 %USERNAME%");
        std::filesystem::create_directories(pages + "xx");
        // A copy outside the page root that no header may reach.
        writeFile(root + "/opt/kvsarnik/etc/utf-8/t.html", "SECRET outside the page root");
        writeFile(root + "/opt/kvsarnik/nls/etc/utf-8/t.html", "SECRET outside the page root");
        // Only a German copy: no default copy.
        writeFile(pages + "de/iso-8859-1/german_only.html", "nur deutsch");
        writeFile(pages + "C/utf-8/values.html",
                  "U=%USERNAME%\nEC=%ERROR_CODE%\nET=%ERROR_TEXT%\nURL=%URL%\nH=%HOSTNAME%\nHB=%HTTP_BASE%\n"
                  "HSB=%HTTPS_BASE%\nR=%REFERER%\nBU=%BACK_URL%\nBN=%BACK_NAME%\nC=%CUSTOM%\nPU=%POST_URL%\n"
                  "CK=%COOKIES%\nB=%HTTP_BODY%\nOS=%OLDSESSION%\nM=%METHOD%\nP=%PROTOCOL%\nend\n");

        char pattern[] = "/tmp/zkn_pages_conf_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        kv_trace_init("kvsarnik");
        ZKNTraceRegistry::initialize();
        ZKNProxyTransaction::initializeTrace();
        config = dir + "/kvsarnik.conf";
        std::ofstream(config) << "[kvweb-plugins]\nvirtual-host = www\n"
                                 "[www]\nid = www-id\nprotocols = both\n"
                                 "[user-agent]\n*Legacy* = fr, utf-8\n*OldGerman* = de, iso-8859-1\n"
                              << extraConfig;
        EXPECT_EQ(configMgr.initialize(config.c_str()), 0u);
    }
    ~PagesWorld() {
        configMgr.shutdown();
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    }

    std::string root, pages, dir, config;
    ZKNConfigMgr configMgr;
};

/* One request: the raw text with the given header lines. */
struct PageRequest {
    std::vector<std::string> headers;
    std::string method = "GET";
    std::string uri = "/index.html";
    std::string body;
    bool secure = false;
    int port = 80;

    void apply(ProxyRig& rig) const {
        std::string raw = method + " " + uri + " HTTP/1.1\r\nHost: www.example.com\r\n";
        for (const std::string& h : headers) raw += h + "\r\n";
        if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        raw += "\r\n" + body;
        rig.plugin.request.http = raw;
        rig.plugin.request.method = method;
        rig.plugin.request.uri = uri;
        rig.plugin.server->port = port;
        if (secure) rig.secure("tls", false);
    }
};

inline bool hasCommand(const std::vector<std::string>& commands, const std::string& line) {
    for (const std::string& c : commands)
        if (c == line) return true;
    return false;
}

inline std::string headerOf(const std::vector<std::string>& commands, const std::string& name) {
    for (const std::string& c : commands) {
        const size_t at = c.find(" " + name + ": ");
        if (at != std::string::npos) return c.substr(at + name.size() + 3);
    }
    return "";
}

}  // namespace zkntest

#endif
