// The shipped page trees: every page is HTML that xmllint accepts, shows the
// status code and names itself; every management page the shipped
// configuration names exists; the login page posts what the login form
// handler reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "kvtest/shipped_pages.h"

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ShippedPages, EveryPageIsHtmlShowingItsCodeAndName) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xmllint (libxml2-utils)";
    int pages = 0;
    for (const char* tree : {"errors", "html"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kvtest::shipped_pages(tree))) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string();
            ++pages;
            const std::string command = "xmllint --html --noout '" + path + "' 2>&1";
            FILE* out = popen(command.c_str(), "r");
            ASSERT_NE(out, nullptr);
            std::string complaints;
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, out) != nullptr) complaints += buffer;
            const int status = pclose(out);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && complaints.empty())
                << path << ":\n" << complaints;
            const std::string text = read(path);
            EXPECT_NE(text.find("%ERROR_CODE%"), std::string::npos) << path;
            EXPECT_TRUE(std::regex_search(text, std::regex("<meta name=\"vortane-page\" content=\"[a-z0-9-_]+\">")))
                << path;
        }
    }
    EXPECT_GT(pages, 20);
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
