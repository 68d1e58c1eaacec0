// The shipped page trees of both daemons: every page is HTML that xmllint
// accepts and carries the one stylesheet, the proxy's pages show the status
// code and name themselves; every management page the shipped configuration
// names exists; the login page posts what the login form handler reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/chromium_session.h"
#include "kvtest/remove_at_exit.h"
#include "kvtest/shipped_pages.h"

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string source(const std::string& relative) {
    const char* top = std::getenv("KV_TEST_SOURCE_DIR");
    return std::string(top != nullptr ? top : ".") + "/" + relative;
}

// Every page file of a tree, in a stable order.
std::vector<std::string> pagesBelow(const std::string& tree) {
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (entry.is_regular_file()) pages.push_back(entry.path().string());
    std::sort(pages.begin(), pages.end());
    return pages;
}

// The page sets both daemons ship: the proxy's error and management pages
// and the authorization proxy's own pages, every language directory.
std::vector<std::string> bothDaemonsPages() {
    std::vector<std::string> pages;
    for (const std::string& tree : {kvtest::shipped_pages("errors"), kvtest::shipped_pages("html"),
                                    source("plugin/proxy/rh/pages/html")}) {
        const std::vector<std::string> some = pagesBelow(tree);
        pages.insert(pages.end(), some.begin(), some.end());
    }
    return pages;
}

// What xmllint says about a page read as HTML; empty when it accepts it.
std::string xmllintComplaints(const std::string& path) {
    const std::string command = "xmllint --html --noout '" + path + "' 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return "cannot run xmllint";
    std::string complaints;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) complaints += buffer;
    const int status = pclose(out);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && complaints.empty()) complaints = "xmllint failed";
    return complaints;
}

TEST(ShippedPages, EveryPageIsHtmlShowingItsCodeAndName) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xmllint (libxml2-utils)";
    int pages = 0;
    for (const std::string& path : bothDaemonsPages())
        EXPECT_EQ(xmllintComplaints(path), "") << path;
    for (const char* tree : {"errors", "html"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kvtest::shipped_pages(tree))) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            ++pages;
            const std::string text = read(path);
            EXPECT_NE(text.find("%ERROR_CODE%"), std::string::npos) << path;
            // The code alone tells a user nothing: its text goes with it.
            EXPECT_TRUE(text.find("%ERROR%") != std::string::npos || text.find("%ERROR_TEXT%") != std::string::npos)
                << path;
            EXPECT_TRUE(std::regex_search(text, std::regex("<meta name=\"vortane-page\" content=\"[a-z0-9-_]+\">")))
                << path;
        }
    }
    EXPECT_GT(pages, 20);
}

// One small inline stylesheet for every page of both daemons, as
// tools/page_style.html holds it (tools/apply_page_style.py puts it into a
// page): a viewport line, in the head, once; no script and nothing fetched
// from elsewhere, so a page shows the same with any policy and offline;
// and no "%" in the stylesheet, which the macro engines would read.
TEST(ShippedPages, BothDaemonsPagesCarryTheOneStylesheetAndNothingElse) {
    const std::string style = read(source("tools/page_style.html"));
    ASSERT_NE(style.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>\n"),
              std::string::npos);
    EXPECT_EQ(style.find('%'), std::string::npos);
    const std::vector<std::string> pages = bothDaemonsPages();
    ASSERT_FALSE(pages.empty());
    for (const std::string& path : pages) {
        const std::string text = read(path);
        const size_t at = text.find(style);
        EXPECT_NE(at, std::string::npos) << path << ": run tools/apply_page_style.py " << path;
        if (at == std::string::npos) continue;
        EXPECT_EQ(text.find(style, at + 1), std::string::npos) << path << ": twice";
        EXPECT_LT(at, text.find("</head>")) << path;
        EXPECT_EQ(text.find("<style"), text.rfind("<style")) << path << ": a stylesheet of its own";
        EXPECT_EQ(text.find("style=\""), std::string::npos) << path << ": a style of its own";
        std::string lower = text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The self-posting form page submits itself on load (its button is
        // the fall-back): that one handler, and nothing else, is allowed.
        if (std::filesystem::path(path).filename() == "form_redirect.html") {
            const std::string submit = "<body onload=\"document.forms[0].submit()\">";
            const size_t handler = lower.find(submit);
            EXPECT_NE(handler, std::string::npos) << path;
            if (handler != std::string::npos) lower.replace(handler, submit.size(), "<body>");
        }
        for (const char* fetched : {"<script", "<link", "<img", "<iframe", "<object", "<embed", "src=",
                                    "@import", "url(", "javascript:", " on"}) {
            if (std::string(fetched) == " on") {
                // No event handler attribute ("onload=", "onclick=" ...).
                EXPECT_FALSE(std::regex_search(lower, std::regex("<[^>]* on[a-z]+=")))
                    << path << ": an event handler";
                continue;
            }
            EXPECT_EQ(lower.find(fetched), std::string::npos) << path << ": " << fetched;
        }
    }
}

// The proxy's login pages: a heading for every section a configuration may
// offer, inside the section, so that a section that is off takes its
// heading with it; and every section is a form, so that each one the page
// shows has the same frame (the failed-login page shows them all).
TEST(ShippedPages, EveryLoginSectionHasItsHeading) {
    for (const char* page : {"login.html", "stepuplogin.html", "tokenlogin.html", "certlogin.html"}) {
        const std::string text = read(kvtest::shipped_pages("html") + "/C/" + page);
        for (const char* macro : {"%BASICAUTHN%", "%TOKENAUTHN%", "%CERTAUTHN%", "%EAIAUTHN%"}) {
            const size_t start = text.find(macro);
            ASSERT_NE(start, std::string::npos) << page << " " << macro;
            const std::string section = text.substr(start, text.find("<!-- -->", start) - start);
            EXPECT_TRUE(std::regex_search(section, std::regex("<h2>[^<]+</h2>"))) << page << " " << macro;
            EXPECT_TRUE(std::regex_search(section, std::regex("^%[A-Z]+%\\s*<form [^>]*>\\s*<h2>")))
                << page << " " << macro << ":\n" << section;
            EXPECT_NE(section.find("</form>"), std::string::npos) << page << " " << macro;
        }
    }
}

// One look for both daemons' pages: in a browser, every button of every
// page (a submit input of the proxy's or a button element of the
// authorization proxy's) is drawn as the proxy's login button is.
TEST(ShippedPages, EveryButtonOfBothDaemonsPagesLooksTheSame) {
    if (kvtest::HeadlessChromium::binaryPath().empty()) GTEST_SKIP() << "needs chromium (scripts/packages-test.txt)";
    char scratch[] = "/tmp/kv_page_looks.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    kvtest::removeAtExit(scratch);
    kvtest::ChromiumSession browser(scratch);
    ASSERT_TRUE(browser.started()) << browser.error();
    const char looks[] =
        "Array.from(document.querySelectorAll('button, input[type=submit]')).map(b => {"
        "  const s = getComputedStyle(b);"
        "  return [s.backgroundColor, s.color, s.fontFamily, s.fontSize, s.padding, s.borderRadius, s.borderStyle]"
        "    .join(' ');"
        "}).join('\\n')";
    ASSERT_TRUE(browser.navigate("file://" + kvtest::shipped_pages("html") + "/C/login.html")) << browser.error();
    const std::string onLogin = browser.evaluate(looks);
    const std::string reference = onLogin.substr(0, onLogin.find('\n'));
    ASSERT_FALSE(reference.empty());
    int buttons = 0;
    for (const std::string& path : bothDaemonsPages()) {
        const std::string text = read(path);
        if (text.find("<button") == std::string::npos && text.find("type=\"submit\"") == std::string::npos) continue;
        // It posts itself as it loads; its button is for browsers without
        // scripts.
        if (std::filesystem::path(path).filename() == "form_redirect.html") continue;
        ASSERT_TRUE(browser.navigate("file://" + path)) << path << ": " << browser.error();
        std::istringstream each(browser.evaluate(looks));
        for (std::string look; std::getline(each, look); ++buttons) EXPECT_EQ(look, reference) << path;
    }
    EXPECT_GT(buttons, 20);
}

TEST(ShippedPages, EveryConfiguredManagementPageExists) {
    const char* build = std::getenv("KV_TEST_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    std::ifstream config(std::string(build) + "/etc/vortaned-default.conf");
    ASSERT_TRUE(config.good());
    std::string line;
    std::string stanza;
    int named = 0;
    const std::regex entry("^[a-z-]+ *= *([A-Za-z0-9_.-]+\\.html) *$");
    while (std::getline(config, line)) {
        if (!line.empty() && line[0] == '[') stanza = line;
        std::smatch m;
        if (stanza == "[acnt-mgt]" && std::regex_match(line, m, entry)) {
            ++named;
            EXPECT_TRUE(std::filesystem::exists(kvtest::shipped_pages("html") + "/C/" + m[1].str())) << line;
        }
    }
    EXPECT_GE(named, 20);
    for (const char* code : {"default", "38cf0420", "38cf0421", "38cf0427", "38cf0428", "38cf042f", "38cf0432"}) {
        EXPECT_TRUE(std::filesystem::exists(kvtest::shipped_pages("errors") + "/C/" + code + ".html")) << code;
    }
    // The two redirect pages link to their target.
    for (const char* code : {"38cf0420", "38cf0421"}) {
        EXPECT_NE(read(kvtest::shipped_pages("errors") + "/C/" + code + ".html").find("href=\"%LOCATION%\""),
                  std::string::npos)
            << code;
    }
}

TEST(ShippedPages, LoginPagePostsEachSection) {
    const std::string login = read(kvtest::shipped_pages("html") + "/C/login.html");
    // Each section follows its macro and ends with the comment closer that a
    // "<!--" in the macro needs.
    for (const auto& [macro, type] : {std::pair<const char*, const char*>{"%BASICAUTHN%", "pwd"},
                                      std::pair<const char*, const char*>{"%TOKENAUTHN%", "token"}}) {
        const size_t start = login.find(macro);
        ASSERT_NE(start, std::string::npos) << macro;
        const size_t end = login.find("<!-- -->", start);
        ASSERT_NE(end, std::string::npos) << macro;
        const std::string section = login.substr(start, end - start);
        EXPECT_NE(section.find("action=\"/qzrvlogin.form\""), std::string::npos) << macro;
        EXPECT_NE(section.find("name=\"username\""), std::string::npos) << macro;
        EXPECT_NE(section.find("name=\"password\""), std::string::npos) << macro;
        EXPECT_NE(section.find(std::string("name=\"login-form-type\" value=\"") + type + "\""), std::string::npos)
            << macro;
        EXPECT_EQ(section.find("--", std::string(macro).size()), std::string::npos) << macro;
    }
    for (const char* macro : {"%CERTAUTHN%", "%EAIAUTHN%"}) {
        const size_t start = login.find(macro);
        ASSERT_NE(start, std::string::npos) << macro;
        EXPECT_NE(login.find("<!-- -->", start), std::string::npos) << macro;
    }
}

}  // namespace
