// The configuration database commands in process over a real policy store:
// what an export writes, what an import does to the configuration and the
// secrets beside it, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/task_handler.h"
#include "admin/webadmin.h"
#include "dvweb/kvweb_installdir.h"
#include "kvtest/msg_capture.h"
#include "kvtest/policy_store.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "webcore/dvwnbr.h"
#include "ytadmin.h"
#include "admin_task_fixture.h"

namespace {

using namespace admin_task;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives "cfgdb export" and "cfgdb import" through task() and judges them by the answer and by the
// files left on disk. A test writes a configuration with server(), may add secrets with
// setSecret(), makes it current with use() and then runs the command. Overrides in kxcfg are set
// before the use() that precedes the task. Exports are read back from the database file, imports
// from the rewritten configuration, the secrets and the unpacked files.
class ConfigDB : public AdminTaskTest {};

// The order of the entry rules matters: "junction::ping*" is excluded before "junction" is
// included, so ping-time stays out and the rest of that stanza travels. In "server" only keep has
// a rule, so not-this stays out. The second file item is indirect: cfg(server::mapfile) takes the
// value of that entry and so means map.txt.
const char* const kServerA =
    "[meta-info]\nversion = 7.0.0\n\n"
    "[cfg-db-cmd:entries]\njunction::ping* = exclude\njunction = include\nserver::keep = include\n"
    "[cfg-db-cmd:files]\nfile = data.bin\nfile = cfg(server::mapfile)\n\n"
    "[server]\nkeep = a\nnot-this = x\nmapfile = map.txt\n\n"
    "[junction]\n# about the timeout\nhttp-timeout = 30\nempty =\nping-time = 5\nlist = one\nlist = two\n";

TEST_F(ConfigDB, ExportWritesSelectedEntriesSecretsObfuscatedAndFilesInChunks) {
    const std::string a = server("a", kServerA);
    setSecret(a, "junction", "basicauth-dummy-passwd", "Sup3r-Secret-Value");
    setSecret(a, "server", "cfgdb-pass-phrase", kPassPhrase);
    std::string bytes;
    // 2500 bytes make two full chunks of 1024 and a last one of 452, numbered 0 to 2. Since 7 and
    // 256 share no factor, the bytes run through all 256 values, zero and line feed among them, so
    // the encoding is tested on binary data.
    for (int i = 0; i < 2500; ++i) bytes.push_back(static_cast<char>(i * 7));
    spit(dir_ + "/data.bin", bytes);
    // An empty file still gets its stanza and heading comment in the export, but no chunk entry.
    spit(dir_ + "/map.txt", "");
    use(a);
    const std::string db = dir_ + "/c.db";
    Answer r = task("cfgdb export file path=" + db);
    ASSERT_EQ(r.errcode, "0x0") << r.text;
    EXPECT_EQ(r.text, "QNFAD0399I   The configuration database has been successfully exported to " + db);
    const std::string text = slurp(db);
    EXPECT_THAT(text, HasSubstr("\n[meta-info]\n\nversion = 7.0.0\n"));
    // A comment above an entry travels with it, and an entry without a value is written with a
    // blank after the equals sign.
    EXPECT_THAT(text, HasSubstr("\n[junction]\n\n# about the timeout\nhttp-timeout = 30\n\nempty = \n"));
    EXPECT_THAT(text, HasSubstr("\nlist = one\n\nlist = two\n"));
    EXPECT_THAT(text, HasSubstr("\nbasicauth-dummy-passwd = obfuscated_value::"));
    EXPECT_THAT(text, Not(HasSubstr("ping-time")));
    EXPECT_THAT(text, HasSubstr("\n[server]\n\nkeep = a\n"));
    EXPECT_THAT(text, Not(HasSubstr("not-this")));
    // Neither the secret nor the pass phrase stands in the file in clear.
    EXPECT_THAT(text, Not(HasSubstr("Sup3r-Secret-Value")));
    EXPECT_THAT(text, Not(HasSubstr(kPassPhrase)));
    // The rules include nothing but keep from the server stanza, so even the name of the pass
    // phrase entry stays out.
    EXPECT_THAT(text, Not(HasSubstr("cfgdb-pass-phrase")));
    EXPECT_THAT(text, HasSubstr("\n[cfg-db-cmd:files:data.bin]\n\n# Data chunks for data.bin\n\nchunk_0 = "));
    EXPECT_THAT(text, HasSubstr("\n[cfg-db-cmd:files:cfg(server::mapfile)]\n\n# Data chunks for map.txt\n\n\n"));
    const size_t c2 = text.find("chunk_2 = ");
    ASSERT_NE(c2, std::string::npos);
    // The 10 is the length of "chunk_2 = ". The last 452 bytes fill 151 groups of up to three
    // bytes, and 151 times 4 characters is 604.
    EXPECT_EQ(text.find('\n', c2) - c2 - 10, 604u);  // 452 bytes in base64
    EXPECT_EQ(text.find("chunk_3"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(text.back(), '\n');

    // No trace of the secret in anything logged.
    for (const auto& record : capture_->records())
        EXPECT_THAT(record.text, Not(HasSubstr("Sup3r-Secret-Value")));

    // Without the pass phrase a database with protected values is refused
    // and nothing is written.
    const std::string b = server("b", kServerA);
    setSecret(b, "junction", "basicauth-dummy-passwd", "other");
    use(b);
    r = task("cfgdb export file path=" + dir_ + "/nophrase.db");
    EXPECT_EQ(r.errcode, "0x389831c3") << r.text;
    EXPECT_THAT(r.text, HasSubstr("QNFAD0451E"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/nophrase.db"));
}

TEST_F(ConfigDB, ImportReplacesValuesAddsEntriesAndWritesFiles) {
    const std::string a = server("a", kServerA);
    setSecret(a, "junction", "basicauth-dummy-passwd", "Sup3r-Secret-Value");
    setSecret(a, "server", "cfgdb-pass-phrase", kPassPhrase);
    spit(dir_ + "/data.bin", std::string(2500, 'z'));
    use(a);
    const std::string db = dir_ + "/c.db";
    ASSERT_EQ(task("cfgdb export file path=" + db).errcode, "0x0");

    // The importing server has its own earlier values, a stanza the
    // database does not name, and writes the file items it knows.
    const std::string b = server("b",
                                 "# server b\n[meta-info]\nversion = 7.0.0\n\n"
                                 "[cfg-db-cmd:entries]\njunction = include\n"
                                 "[cfg-db-cmd:files]\nfile = data.bin\n\n"
                                 "[junction]\nhttp-timeout = 99\nlist = old\nonly-b = stays\n\n[other]\nx = 1\n");
    // The protected value was exported under this pass phrase, so the importing server is given
    // the same one to recover it.
    setSecret(b, "server", "cfgdb-pass-phrase", kPassPhrase);
    std::filesystem::create_directories(dir_ + "/b-root");
    std::string root = dir_ + "/b-root";
    // data() points into root, so root has to outlive the import. A root apart from dir_ also
    // keeps the unpacked data.bin away from the original, so the comparison below cannot pass on
    // the source file.
    kxcfg.server_server_root = root.data();
    use(b);
    const Answer r = task("cfgdb import file path=" + db);
    ASSERT_EQ(r.errcode, "0x0") << r.text;
    EXPECT_EQ(r.text, "QNFAD0400I   The configuration database has been successfully imported from " + db);
    const std::string text = slurp(b);
    EXPECT_THAT(text, HasSubstr("# server b\n"));
    EXPECT_THAT(text, HasSubstr("http-timeout = 30\n"));
    EXPECT_THAT(text, Not(HasSubstr("http-timeout = 99")));
    // A key the database names is replaced as a whole: both new values come in and the old single
    // one goes. A key it does not name, such as only-b, is kept.
    EXPECT_THAT(text, HasSubstr("list = one\nlist = two\n"));
    EXPECT_THAT(text, Not(HasSubstr("list = old")));
    EXPECT_THAT(text, HasSubstr("only-b = stays\n"));
    EXPECT_THAT(text, HasSubstr("empty =  \n"));  // stored as one blank
    EXPECT_THAT(text, HasSubstr("[other]\nx = 1\n"));
    // The protected value came back protected: in the secrets, not the file.
    EXPECT_THAT(text, Not(HasSubstr("basicauth-dummy-passwd")));
    // Server b was never given this value by the test, so it can only have come out of the
    // database.
    EXPECT_EQ(secret(b, "junction", "basicauth-dummy-passwd"), std::vector<std::string>{"Sup3r-Secret-Value"});
    EXPECT_EQ(slurp(dir_ + "/b-root/data.bin"), std::string(2500, 'z'));
    // "meta-info" never comes in.
    EXPECT_EQ(text.find("[meta-info]"), text.rfind("[meta-info]"));
}

// Edge cases of the selection, the reader and the refusals, each on a
// fresh pair of files.
TEST_F(ConfigDB, SelectionAndReadingEdgeCases) {
    // One row is one command run on its own configuration. Empty lists and an empty answerHas
    // check nothing, while errcode is compared for every row.
    struct Case {
        const char* what;
        std::string config;   // the importing (or exporting) server
        std::string database; // "" for an export case
        std::string task;     // the command, "%DB%" stands for the database path
        std::string errcode;
        std::vector<std::string> inConfig;     // texts the configuration then holds
        std::vector<std::string> notInConfig;
        std::vector<std::string> inExport;     // texts the export holds
        std::vector<std::string> notInExport;
        std::string answerHas;
    };
    const std::string head = "[meta-info]\nversion = 7.0.0\n\n";
    // In the rule row "junction" is excluded first, so the later "junction::*" cannot bring x
    // back. The unclosed cfg( item ends the file list: one.txt before it travels, two.txt after it
    // does not, and the status is still 0. Databases that name no version are accepted; one whose
    // version or server type differs is refused, and x = 1 then stays in the configuration.
    const std::vector<Case> cases = {
        {"no rules: only meta-info and files",
         head + "[cfg-db-cmd:entries]\n[server]\nx = 1\n", "", "cfgdb export file path=%DB%", "0x0", {}, {},
         {"[meta-info]"}, {"[server]"}, ""},
        {"the first matching rule decides",
         head + "[cfg-db-cmd:entries]\njunction = exclude\njunction::* = include\n[junction]\nx = 1\n", "",
         "cfgdb export file path=%DB%", "0x0", {}, {}, {"[meta-info]"}, {"[junction]"}, ""},
        {"a cfg( file item without its ) ends the list, earlier items travel",
         head + "[cfg-db-cmd:entries]\n[cfg-db-cmd:files]\nfile = one.txt\nfile = cfg(server::x\nfile = two.txt\n",
         "", "cfgdb export file path=%DB%", "0x0", {}, {}, {"[cfg-db-cmd:files:one.txt]"},
         {"two.txt", "cfg(server"}, ""},
        {"path= alone", head, "", "cfgdb export file path=", "0x38cfc19c", {}, {}, {}, {},
         "Invalid argument:\n\tcfgdb export file path=<file>"},
        {"a chunk in file order whatever its number, unknown file stanzas ignored",
         head + "[cfg-db-cmd:entries]\n[cfg-db-cmd:files]\nfile = out.txt\n",
         "[cfg-db-cmd:files:out.txt]\nchunk_2 = Zmlyc3Q=\nchunk_0 = LXNlY29uZA==\n"
         "[cfg-db-cmd:files:unknown.txt]\nchunk_0 = eA==\n",
         "cfgdb import file path=%DB%", "0x0", {}, {}, {}, {}, ""},
        {"a chunk longer than its block is refused",
         head + "[cfg-db-cmd:entries]\n[cfg-db-cmd:files]\nfile = big.txt\n",
         "[cfg-db-cmd:files:big.txt]\nchunk_0 = eHl6\nchunk_1 = " + std::string(1500, 'Q') + "\nchunk_2 = eHl6\n",
         "cfgdb import file path=%DB%", "0x0", {}, {}, {}, {}, "QNFYT0766W   Write to file"},
        {"another version is refused",
         head + "[cfg-db-cmd:entries]\nserver = include\n[server]\nx = 1\n",
         "[meta-info]\nversion = 6.1.0\n[server]\nx = 2\n", "cfgdb import file path=%DB%", "0x38983421",
         {"x = 1"}, {"x = 2"}, {}, {}, "QNFAD1057I"},
        {"another server type is refused",
         head + "[cfg-db-cmd:entries]\nserver = include\n[server]\nx = 1\n",
         "[meta-info]\nversion = 7.0.0\nserver-type = appliance\n[server]\nx = 2\n",
         "cfgdb import file path=%DB%", "0x38983422", {"x = 1"}, {"x = 2"}, {}, {}, "QNFAD1058I"},
        {"repeated keys all come in, earlier values go",
         head + "[cfg-db-cmd:entries]\nserver = include\n[server]\nx = 1\ny = keep\n",
         "[server]\nx = a\nx = b\nz =\n", "cfgdb import file path=%DB%", "0x0",
         {"x = a\nx = b\n", "y = keep", "z =  \n"}, {"x = 1"}, {}, {}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string config = server("s" + std::to_string(n), c.config);
        // The row with the unclosed cfg( exports this file, so it has to exist before the command
        // runs.
        spit(dir_ + "/one.txt", "1");
        // n rises here, after the configuration took the same number, so the two files of a row
        // pair up and no row meets the database of another.
        const std::string db = dir_ + "/case" + std::to_string(n++) + ".db";
        if (!c.database.empty()) spit(db, c.database);
        use(config);
        std::string t = c.task;
        const size_t at = t.find("%DB%");
        // 4 is the length of "%DB%". The row with a bare "path=" has no placeholder and keeps its
        // command as it stands.
        if (at != std::string::npos) t.replace(at, 4, db);
        const Answer r = task(t);
        EXPECT_EQ(r.errcode, c.errcode) << r.text;
        if (!c.answerHas.empty()) {
            EXPECT_THAT(r.text, HasSubstr(c.answerHas));
        }
        const std::string now = slurp(config);
        for (const std::string& s : c.inConfig) EXPECT_THAT(now, HasSubstr(s));
        for (const std::string& s : c.notInConfig) EXPECT_THAT(now, Not(HasSubstr(s)));
        // A row without a database text is an export, and only then is the file at db something
        // the command itself wrote.
        const std::string exported = c.database.empty() ? slurp(db) : "";
        for (const std::string& s : c.inExport) EXPECT_THAT(exported, HasSubstr(s));
        for (const std::string& s : c.notInExport) EXPECT_THAT(exported, Not(HasSubstr(s)));
    }
    // chunk_2 stands before chunk_0 in the database and supplies "first", so the pieces are
    // appended in the order they are read, not by number.
    EXPECT_EQ(slurp(dir_ + "/out.txt"), "first-second");
    // chunk_0 gives "xyz". chunk_1 has 1500 base64 characters, which stand for 1125 bytes, more
    // than the 1024 of a full chunk. Writing stops there, so chunk_2 adds no second "xyz". The
    // status is still 0x0, and only the answer's text tells of the failure.
    EXPECT_EQ(slurp(dir_ + "/big.txt"), "xyz");
}

TEST_F(ConfigDB, BasePathAndPathsOutsideTheAllowedPlacesAreRefused) {
    const std::string config = server("s", "[meta-info]\nversion = 7.0.0\n");
    std::filesystem::create_directories(dir_ + "/cfgdb");
    use(config);
    // With no base directory set, the other tests export to full paths below dir_; these three
    // names are refused. The second begins with /tmp but resolves to /etc/x.db, so comparing the
    // prefix alone would let it through.
    for (const char* name : {"path=/etc/shadow", "path=/tmp/../etc/x.db", "path=relative/x.db"}) {
        const Answer r = task(std::string("cfgdb export file ") + name);
        EXPECT_EQ(r.errcode, "0x3898341a") << name;
        EXPECT_EQ(r.text, "QNFAD1050E   The filename must not contain any path information.") << name;
    }
    EXPECT_FALSE(std::filesystem::exists("/etc/x.db"));
    // A link planted at the name is not followed.
    symlink("/etc/passwd", (dir_ + "/planted.db").c_str());
    // The link itself lies in dir_, where ordinary names are accepted, so it is the link that
    // causes the refusal.
    EXPECT_EQ(task("cfgdb export file path=" + dir_ + "/planted.db").errcode, "0x3898341a");

    std::string base = dir_ + "/cfgdb";
    // Once a base directory is set, a name is taken relative to it and may carry no directory
    // part: sub/c.db is refused, while c.db lands in base.
    kxcfg.server_cfgdb_base_path = base.data();
    use(config);
    Answer r = task("cfgdb export file path=sub/c.db");
    EXPECT_EQ(r.errcode, "0x3898341a");
    r = task("cfgdb export file path=c.db");
    EXPECT_EQ(r.errcode, "0x0") << r.text;
    // The success message names the file without the base directory.
    EXPECT_EQ(r.text, "QNFAD0399I   The configuration database has been successfully exported to c.db");
    EXPECT_TRUE(std::filesystem::exists(base + "/c.db"));
}

TEST_F(ConfigDB, ImportArchivesFirstAndTwoImportsInOneSecondFailTheSecond) {
    const char* instance = get_kvweb_instance_dir();
    // The message capture puts the installation below a private root.
    if (instance == nullptr || std::string(instance).rfind("/tmp/", 0) != 0)
        GTEST_SKIP() << "the instance directory is not a private one: " << (instance != nullptr ? instance : "");
    // With this on, an import first saves the current configuration, and a failure to save it
    // stops the import.
    kxcfg.server_cfgdb_archive = 1;
    const std::string config =
        server("s", "[meta-info]\nversion = 7.0.0\n[cfg-db-cmd:entries]\nserver = include\n[server]\nx = 1\n");
    const std::string db = dir_ + "/in.db";
    spit(db, "[meta-info]\nversion = 6.0.0\n[server]\nx = 2\n");
    use(config);
    // The version is refused after the archive is written.
    Answer r = task("cfgdb import file path=" + db);
    EXPECT_EQ(r.errcode, "0x38983421") << r.text;
    // The two parts are joined without a separator, so instance has to end in a slash.
    const std::string archives = std::string(instance) + "etc/archive/default";
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(archives)) made.push_back(e.path().string());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_THAT(slurp(made.front()), HasSubstr("\nx = 1\n"));
    // Unlike an export, which carries meta-info even when no rule selects anything, the archive
    // leaves that stanza out.
    EXPECT_THAT(slurp(made.front()), Not(HasSubstr("meta-info")));
    // A second import within the same second finds its archive name taken.
    spit(db, "[server]\nx = 3\n");
    // The clash needs both imports within one second, which the test cannot force, so it gets
    // three tries. Removing the archives first keeps an earlier import's archive from blocking the
    // first import of a try. This database names no version, so nothing in it makes that first
    // import fail.
    for (int tries = 0; tries < 3; ++tries) {
        std::filesystem::remove_all(archives);
        r = task("cfgdb import file path=" + db);
        // A first import that fails is not the clash looked for: the loop ends and the FAIL below
        // reports its text.
        if (r.errcode != "0x0") break;
        const Answer second = task("cfgdb import file path=" + db);
        if (second.errcode == "0x0") continue;  // the clock turned a second in between
        EXPECT_EQ(second.errcode, "0x38ad52f8") << second.text;
        EXPECT_EQ(second.text,
                  "QNFAD0401I   Failed to archive the current configuration.  The supplied configuration database "
                  "was not imported.");
        // The clash was seen and checked, so the test ends before the FAIL that follows the loop.
        return;
    }
    FAIL() << "the two imports never met in one second: " << r.text;
}

}  // namespace
