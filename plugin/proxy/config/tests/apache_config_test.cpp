// The httpd.conf reader, parser, writer and model on files the tests write,
// and on a copy of this machine's Debian Apache configuration that a real
// "apache2 -t" checks after the plug-in's lines were added.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "zkn/config/zkn_apache_config_file_parsed.h"
#include "zkn/config/zkn_apache_config_file_raw.h"
#include "zkn/config/zkn_apache_configuration.h"

namespace zkn_config_test {
namespace {

class ApacheConfig : public TempDir {};

struct Line {
    std::string text;
    std::string file;
    int64_t number;
};

std::vector<Line> readAll(const std::string& main) {
    ZKNApacheConfigFileRaw raw(main, std::filesystem::path(main).parent_path().string() + "/");
    std::vector<Line> lines;
    char buffer[256];
    while (raw.getLine(buffer, sizeof buffer) == 0) {
        const std::string* file = nullptr;
        int64_t number = 0;
        raw.getCurrentPosition(file, number);
        lines.push_back({buffer, *file, number});
    }
    return lines;
}

// Include of a directory with a subdirectory and of a file, a 300-character
// line, CRLF lines, comments: the stream and its positions.
TEST_F(ApacheConfig, FileSetStreamAndPositions) {
    const std::string longLine = "# " + std::string(298, 'x') + "\n";
    writeFile(path("httpd.conf"), "Listen 80\r\nInclude conf.d\n" + longLine + "Include extra.conf\nUser web\n");
    writeFile(path("conf.d/b.conf"), "B 1\n");
    writeFile(path("conf.d/a.conf"), "A 1\nA 2\n");
    writeFile(path("conf.d/sub/y.conf"), "Y 1\n");
    writeFile(path("conf.d/sub/x.conf"), "X 1\n");
    writeFile(path("extra.conf"), "# extra\n\nE 3\n");
    writeFile(path("missing-is-fine.conf"), "");
    const std::vector<Line> lines = readAll(path("httpd.conf"));
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"httpd.conf", 1}, {"conf.d/a.conf", 1}, {"conf.d/a.conf", 2}, {"conf.d/b.conf", 1},
        {"conf.d/sub/x.conf", 1}, {"conf.d/sub/y.conf", 1}, {"httpd.conf", 3}, {"httpd.conf", 4},
        {"extra.conf", 1}, {"extra.conf", 2}, {"extra.conf", 3}, {"httpd.conf", 6}};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(std::filesystem::path(lines[i].file).lexically_normal(),
                  std::filesystem::path(path(expected[i].first)).lexically_normal())
            << i;
        EXPECT_EQ(lines[i].number, expected[i].second) << i;
    }
    EXPECT_EQ(lines[0].text, "Listen 80\r\n");
    EXPECT_EQ(lines[6].text.size(), 255u) << "a 300-character line is read in two pieces";
    EXPECT_EQ(lines[7].text, std::string(45, 'x') + "\n");

    ZKNApacheConfigFileParsed parsed;
    parsed.registerDirective("Listen", false);
    parsed.registerDirective("E", true);
    parsed.setConfigFile(path("httpd.conf"));
    ASSERT_EQ(parsed.parseFile(), 0u);
    ZKNApacheConfigFileNode* node = nullptr;
    parsed.iterReset();
    ASSERT_TRUE(parsed.iterNext(node));
    EXPECT_EQ(node->value(), "80") << "the carriage return is white space";
    ASSERT_TRUE(parsed.iterNext(node));
    const std::string* file = nullptr;
    int64_t number = 0;
    ASSERT_EQ(node->getPosition(file, number), 0u);
    EXPECT_EQ(number, 3);
    int64_t eof = 0;
    ASSERT_EQ(parsed.getEOFLineNumber(eof), 0u);
    EXPECT_EQ(eof, 7);
}

TEST_F(ApacheConfig, IncludeCyclesStopWithAnError) {
    auto& messages = capture();
    writeFile(path("self.conf"), "Listen 80\nInclude self.conf\n");
    writeFile(path("loop/a.conf"), "A 1\n");
    std::filesystem::create_directory_symlink(path("loop"), path("loop/again"));
    writeFile(path("dirs.conf"), "Include loop\n");
    for (const char* main : {"self.conf", "dirs.conf"}) {
        messages.clear();
        ZKNApacheConfigFileParsed parsed;
        parsed.setConfigFile(path(main));
        EXPECT_EQ(parsed.parseFile(), 0x35f02ffcu) << main;
        EXPECT_NE(messages.textOf(0x35f02ffc).find("DVZIC4092E"), std::string::npos) << main;
    }
}

// One insert and one delete queued and written: the result byte for byte,
// the backup, the mode, no temporary file.
TEST_F(ApacheConfig, WriterEditsWithABackup) {
    const std::string original = "# head\nListen 80\n<VirtualHost *:80>\n  ServerName a\n</VirtualHost>\n";
    writeFile(path("httpd.conf"), original, 0640);
    ZKNApacheConfigWriter writer;
    EXPECT_FALSE(writer.hasChanges());
    ASSERT_EQ(writer.insertLine(path("httpd.conf"), 5, "  KVSarnikVHostId a"), 0u);
    ASSERT_EQ(writer.deleteLine(path("httpd.conf"), 2), 0u);
    ASSERT_EQ(writer.insertLine(path("httpd.conf"), 6, "KVSarnikServerId /x"), 0u);
    ASSERT_EQ(writer.write(), 0u);
    EXPECT_EQ(readFile(path("httpd.conf")),
              "# head\n<VirtualHost *:80>\n  ServerName a\n  KVSarnikVHostId a\n</VirtualHost>\n\nKVSarnikServerId /x\n");
    EXPECT_EQ(readFile(path("httpd.conf.zkn")), original);
    EXPECT_EQ(modeOf(path("httpd.conf")), 0640u);
    EXPECT_EQ(modeOf(path("httpd.conf.zkn")), 0640u);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 2) << "no temporary file remains";
}

// Lines appended by a configuration (each run after a line break of its
// own) and deleted again by the removal: the file comes back byte for byte,
// its own blank lines kept, and neither its copy of before nor one of the
// configured file stays.
TEST_F(ApacheConfig, TheRemovalTakesTheAppendedBreakAndTheCopies) {
    struct Case {
        const char* name;
        std::string original;
        std::vector<std::vector<std::string>> appended;  // one configuration run each
        std::string addedLater;                          // by the administrator, after the runs
        std::string expected;                            // after the removal
    };
    const std::vector<Case> cases = {
        {"one run", "Listen 80\n", {{"KVSarnikServerId /x", "KVSarnikPostProcessURL /p"}}, "", "Listen 80\n"},
        {"a blank line of its own at the end", "Listen 80\n\n", {{"KVSarnikServerId /x"}}, "", "Listen 80\n\n"},
        {"two runs", "Listen 80\n", {{"KVSarnikServerId /x"}, {"KVSarnikVHostId main"}}, "", "Listen 80\n"},
        {"lines after them", "Listen 80\n", {{"KVSarnikServerId /x"}}, "ServerName b\n", "Listen 80\n\nServerName b\n"},
        {"an empty file", "", {{"KVSarnikServerId /x"}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string conf = path("httpd.conf");
        writeFile(conf, c.original);
        std::filesystem::remove(conf + ".zkn");
        for (const std::vector<std::string>& run : c.appended) {
            ZKNApacheConfigWriter configure;
            for (const std::string& line : run)
                ASSERT_EQ(configure.insertLine(conf, std::numeric_limits<int64_t>::max(), line), 0u);
            ASSERT_EQ(configure.write(), 0u);
        }
        writeFile(conf, readFile(conf) + c.addedLater);
        ASSERT_TRUE(std::filesystem::exists(conf + ".zkn"));
        // The removal deletes the plug-in's lines, as the reader found them.
        ZKNApacheConfigWriter removal;
        int64_t number = 0;
        std::istringstream lines(readFile(conf));
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (line.rfind("KVSarnik", 0) == 0) ASSERT_EQ(removal.deleteLine(conf, number), 0u);
        }
        ASSERT_EQ(removal.deleteBreaksBeforeDeletedEnd(), 0u);
        ASSERT_EQ(removal.write(ZKNApacheConfigWriter::Backup::remove), 0u);
        EXPECT_EQ(readFile(conf), c.expected);
        EXPECT_FALSE(std::filesystem::exists(conf + ".zkn"));
        EXPECT_EQ(filesContaining(dir, "httpd.conf"), 1) << "no copy, no temporary file";
    }
}

TEST_F(ApacheConfig, ModelVersionsIdsAndPositions) {
    const std::string common = "User web\nDocumentRoot /srv/main\nServerName main.example\n";
    const struct {
        const char* name;
        std::string text;
        int version;
    } versions[] = {
        {"1.3", "ClearModuleList\nAddModule mod_so.c\nPort 80\n" + common, 1},
        {"2.x", "<IfModule prefork.c>\nMaxSpareThreads 5\n</IfModule>\n" + common, 2},
        {"mixed", "Port 80\n<IfModule worker.c>\n</IfModule>\n" + common, 0},
    };
    for (const auto& v : versions) {
        writeFile(path("v.conf"), v.text);
        ZKNApacheConfiguration model;
        ASSERT_EQ(model.initialize(path("v.conf"), true), 0u) << v.name;
        int version = -1;
        model.getApacheVersion(&version);
        EXPECT_EQ(version, v.version) << v.name;
    }

    // Port choice and document-root twins.
    writeFile(path("h.conf"), "LoadModule other_module x.so\n" + common +
                                  "<VirtualHost *:80>\nServerName main.example\n</VirtualHost>\n"
                                  "<VirtualHost *:443 *:8443>\nServerName main.example\nSSLEngine on\n"
                                  "DocumentRoot /srv/secure\n</VirtualHost>\n"
                                  "<VirtualHost *:8080>\nServerName alt.example\n</VirtualHost>\n"
                                  "<VirtualHost *>\nServerName fixed.example\nKVSarnikVHostId fixed\n</VirtualHost>\n");
    ZKNApacheConfiguration model;
    ASSERT_EQ(model.initialize(path("h.conf"), true), 0u);
    std::vector<std::string> ids;
    ASSERT_EQ(model.getVHostIdList(ids), 0u);
    EXPECT_EQ(ids, (std::vector<std::string>{"main.example", "main.example:443", "alt.example:8080", "fixed"}));
    ZKNApacheConfigWriter writer;
    ASSERT_EQ(model.updateLoadModuleDirective(writer, "/lib/libkvzkn-apache20.so"), 0u);
    ASSERT_EQ(model.registerVHostIdDirectives(writer), 0u);
    ASSERT_EQ(writer.write(), 0u);
    const std::string written = readFile(path("h.conf"));
    EXPECT_EQ(written.rfind("LoadModule kvsarnik_module /lib/libkvzkn-apache20.so\n", 0), 0u) << written;
    EXPECT_NE(written.find("ServerName alt.example\nKVSarnikVHostId alt.example:8080\n</VirtualHost>"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("DocumentRoot /srv/secure\nKVSarnikVHostId main.example:443\n</VirtualHost>"),
              std::string::npos);

    ZKNApacheConfiguration again;
    ASSERT_EQ(again.initialize(path("h.conf"), true), 0u);
    bool loaded = false;
    again.isLoadModuleConfigured(loaded);
    EXPECT_TRUE(loaded);
    ZKNApacheConfigWriter none;
    ASSERT_EQ(again.updateLoadModuleDirective(none, "/lib/libkvzkn-apache20.so"), 0u);
    ASSERT_EQ(again.registerVHostIdDirectives(none), 0u);
    EXPECT_FALSE(none.hasChanges()) << "a second model over the written files queues nothing";
}

// The load line goes right after the 1.3 family's module markers, counted
// as the writer counts lines, also after lines longer than 127 bytes.
TEST_F(ApacheConfig, LoadLineFollowsTheModuleMarkers) {
    const std::string common = "User web\nDocumentRoot /srv/main\nServerName main.example\n";
    const std::string longComment = "# " + std::string(200, 'x') + "\n";
    const std::string load = "LoadModule kvsarnik_module /lib/libkvzkn-apache.so\n";
    const struct {
        const char* name;
        std::string text;
        std::string after;  // the line the load line must follow
    } cases[] = {
        {"after AddModule mod_so.c", longComment + "ClearModuleList\n" + longComment + "AddModule mod_so.c\nPort 80\n",
         "AddModule mod_so.c\n"},
        {"after the last ClearModuleList", "ClearModuleList\n" + longComment + "ClearModuleList\nPort 80\n",
         longComment + "ClearModuleList\n"},
    };
    for (const auto& c : cases) {
        writeFile(path("m.conf"), c.text + common);
        ZKNApacheConfiguration model;
        ASSERT_EQ(model.initialize(path("m.conf"), false), 0u) << c.name;
        ZKNApacheConfigWriter writer;
        ASSERT_EQ(model.updateLoadModuleDirective(writer, "/lib/libkvzkn-apache.so"), 0u) << c.name;
        ASSERT_EQ(writer.write(), 0u) << c.name;
        const std::string written = readFile(path("m.conf"));
        EXPECT_NE(written.find(c.after + load + "Port 80\n"), std::string::npos) << c.name << ":\n" << written;
    }
}

TEST_F(ApacheConfig, BadConfigurations) {
    const struct {
        const char* name;
        const char* text;
        uint32_t status;
    } cases[] = {
        {"closing line without opening", "User u\nDocumentRoot /d\nServerName s\n</VirtualHost>\n", 0x35e1e0ecu},
        {"no user", "DocumentRoot /d\nServerName s\n", 0x35e1e0ecu},
        {"no document root anywhere", "User u\nServerName s\n", 0x35e1e0ecu},
        {"empty server name", "User u\nDocumentRoot /d\nServerName\n", 0x35f02035u},
    };
    for (const auto& c : cases) {
        writeFile(path("bad.conf"), c.text);
        ZKNApacheConfiguration model;
        EXPECT_EQ(model.initialize(path("bad.conf"), true), c.status) << c.name;
    }
    ZKNApacheConfiguration model;
    EXPECT_EQ(model.initialize("", true), 0x35f02002u);
}

// Debian's own layout: apache2.conf, envvars, IncludeOptional, the sites.
TEST_F(ApacheConfig, DebianConfigurationStillLoads) {
    if (!std::filesystem::exists("/etc/apache2/apache2.conf") || !std::filesystem::exists("/usr/sbin/apache2") ||
        std::string(ZKN_GLUE_MODULE).empty())
        GTEST_SKIP() << "no Apache on this machine";
    const std::string copy = path("apache2");
    std::filesystem::copy("/etc/apache2", copy,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& e : std::filesystem::recursive_directory_iterator(copy))
        if (e.is_regular_file()) before.emplace_back(e.path().string(), readFile(e.path().string()));

    ZKNApacheConfiguration model;
    ASSERT_EQ(model.initialize(copy + "/apache2.conf", true), 0u);
    std::vector<std::string> ids;
    ASSERT_EQ(model.getVHostIdList(ids), 0u);
    ASSERT_FALSE(ids.empty());
    ZKNApacheVHostConfiguration* main = nullptr;
    ASSERT_EQ(model.getVHostConfiguration(ids[0], main), 0u);
    std::string user;
    std::string root;
    main->getUserName(user);
    main->getDocumentRoot(root);
    EXPECT_EQ(user, "www-data") << "from envvars";
    EXPECT_FALSE(root.empty()) << "from the enabled site";

    ZKNApacheConfigWriter writer;
    ASSERT_EQ(model.updateLoadModuleDirective(writer, ZKN_GLUE_MODULE), 0u);
    std::string eofFile;
    int64_t eofLine = 0;
    ASSERT_EQ(model.getEOFPosition(eofFile, eofLine), 0u);
    ASSERT_EQ(writer.insertLine(eofFile, eofLine, "KVSarnikServerId " + path("ipc")), 0u);
    ASSERT_EQ(model.registerVHostIdDirectives(writer), 0u);
    ASSERT_EQ(writer.write(), 0u);

    const std::string run = path("run");
    std::filesystem::create_directories(run);
    const std::string env = "env APACHE_CONFDIR='" + copy + "' APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data" +
                            " APACHE_PID_FILE='" + run + "/apache2.pid' APACHE_RUN_DIR='" + run +
                            "' APACHE_LOCK_DIR='" + run + "' APACHE_LOG_DIR='" + run + "' ";
    const std::string out = path("apache2-t.out");
    const int status = system((env + "/usr/sbin/apache2 -t -d '" + copy + "' -f '" + copy + "/apache2.conf' >" + out +
                               " 2>&1").c_str());
    const std::string said = readFile(out);
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("Syntax OK"), std::string::npos) << said;
    EXPECT_NE(readFile(copy + "/apache2.conf").find("LoadModule kvsarnik_module"), std::string::npos);

    // Unconfigure: every line the plug-in added goes again.
    ZKNApacheConfigFileParsed parsed;
    for (const char* name : {"LoadModule", "KVSarnikServerId", "KVSarnikVHostId"}) parsed.registerDirective(name, true);
    parsed.setConfigFile(copy + "/apache2.conf");
    ASSERT_EQ(parsed.parseFile(), 0u);
    ZKNApacheConfigWriter undo;
    ZKNApacheConfigFileNode* node = nullptr;
    while (parsed.iterNext(node)) {
        if (node->name() == "LoadModule" && node->value().rfind("kvsarnik_module", 0) != 0) continue;
        const std::string* file = nullptr;
        int64_t line = 0;
        ASSERT_EQ(node->getPosition(file, line), 0u);
        undo.deleteLine(*file, line);
    }
    ASSERT_EQ(undo.write(), 0u);
    const auto withoutBlankLines = [](std::string text) {
        std::string out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (line.find_first_not_of(" \t\r") != std::string::npos) out += line + "\n";
            at = end + 1;
        }
        return out;
    };
    for (const auto& [file, text] : before)
        EXPECT_EQ(withoutBlankLines(readFile(file)), withoutBlankLines(text)) << file;
}

}  // namespace
}  // namespace zkn_config_test
