// "kvsarnikd -upgrade" on kvsarnik.conf files of older releases below an
// installation root of the test, and the upgrade manager's own decisions.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "zkn/config/zkn_config_file.h"
#include "zkn/config/zkn_upgrade_handler.h"
#include "zkn/config/zkn_upgrade_mgr.h"

namespace zkn_config_test {
namespace {

const std::string kData = std::string(ZKN_CONFIG_TEST_DATA) + "/upgrade/";

std::string replaceAll(std::string text, const std::string& what, const std::string& by) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

class Upgrade : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        root = dir + "/root";
        conf = root + "/opt/kvsarnik/etc/kvsarnik.conf";
        for (const char* d : {"/opt/kvsarnik/etc", "/opt/kvsarnik/lib", "/opt/kvsarnik/bin", "/var/kvsarnik/db",
                              "/opt/kvsarnik/nls/html/C", "/opt/Quellmark/etc", "/opt/vqn/conf"})
            std::filesystem::create_directories(root + d);
        writeFile(root + "/opt/Quellmark/etc/startup", "/opt/other/start\n");
        writeFile(root + "/opt/Quellmark/etc/kv.conf", "[kvrte]\n\n[ldap-ext-cred-tags]\nemployeeNumber = tag1\n");
        writeFile(root + "/opt/kvsarnik/nls/html/C/login.html", "<html>login</html>\n");
        writeFile(root + "/opt/kvsarnik/lib/libkvzkn-ssl-cdas.so", "old library\n");
        writeFile(root + "/opt/vqn/conf/httpd.conf",
                  "Listen 80\nKVSarnikInterceptedForms /login\n# KVSarnikInterceptedForms in a comment\nUser web\n",
                  0640);
    }
    // The fixture for a version ("" for none) with the test's root in it.
    std::string fixture(const std::string& version) {
        std::string text = readFile(kData + "old.conf.in");
        text = replaceAll(text, "@VERSION_LINE@", version.empty() ? "# no version recorded" : "version = " + version);
        return replaceAll(text, "@ROOT@", root);
    }
    Outcome upgrade() {
        static int n = 0;
        const std::string out = dir + "/out." + std::to_string(++n);
        const std::string err = dir + "/err." + std::to_string(n);
        const char* nls = getenv("KV_TEST_NLS_DIR");
        const std::string command = "env KV_INSTALL_ROOT='" + root + "' NLSPATH='" + (nls ? nls : "") + "/%L/%N:" +
                                    (nls ? nls : "") + "/C/%N' " + KVSARNIKD + " -upgrade >" + out + " 2>" + err;
        const int status = system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }
    std::string root;
    std::string conf;
};

// Each older release's file is brought up to this one exactly; the backup
// holds the file before the merge, and a second run changes nothing.
TEST_F(Upgrade, OlderReleasesBecomeTheGoldenFiles) {
    const struct {
        const char* version;
        const char* golden;
    } cases[] = {{"3.9.0.0", "v390.golden"},
                 {"4.1.0.0", "v410.golden"},
                 {"5.0.0.0", "v500.golden"},
                 {"6.0.0.0", "v600.golden"},
                 {"", "vnone.golden"}};
    for (const auto& c : cases) {
        const std::string before = fixture(c.version);
        writeFile(conf, before, 0640);
        writeFile(conf + ".template", readFile(kData + "kvsarnik.conf.template"));
        const Outcome first = upgrade();
        ASSERT_EQ(first.exitCode, 0) << c.version << first.out << first.err;
        EXPECT_NE(first.out.find("DVZIC0063I"), std::string::npos) << first.out;
        const std::string after = readFile(conf);
        const std::string expected = readFile(kData + c.golden);
        // ZKN_UPDATE_GOLDEN=1 rewrites the golden files from this run (review the diff).
        if (getenv("ZKN_UPDATE_GOLDEN") != nullptr)
            writeFile(kData + c.golden, replaceAll(after, root, "@ROOT@"));
        else
            EXPECT_EQ(replaceAll(after, root, "@ROOT@"), expected) << c.version;
        EXPECT_EQ(readFile(conf + ".bck"), before) << c.version;
        EXPECT_EQ(modeOf(conf), 0640u) << "the file keeps its mode";
        EXPECT_EQ(filesContaining(root + "/opt/kvsarnik/etc", ".upgrade."), 0) << "no working copy is left";

        const Outcome second = upgrade();
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ(second.out.find("DVZIC"), std::string::npos) << c.version << ": nothing but the banner";
        EXPECT_EQ(readFile(conf), after) << c.version;
    }
}

// The steps of release 3.9 and 5.0 that reach other files, below the root.
TEST_F(Upgrade, InstalledAndOtherFilesOfOldReleases) {
    writeFile(conf, fixture("3.9.0.0"));
    writeFile(conf + ".template", readFile(kData + "kvsarnik.conf.template"));
    const std::string httpd = root + "/opt/vqn/conf/httpd.conf";
    const std::string httpdBefore = readFile(httpd);
    ASSERT_EQ(upgrade().exitCode, 0);
    EXPECT_EQ(readFile(httpd), "Listen 80\nUser web\n");
    EXPECT_EQ(readFile(httpd + ".zkn"), httpdBefore);
    EXPECT_EQ(modeOf(httpd), 0640u);
    EXPECT_TRUE(std::filesystem::exists(root + "/opt/kvsarnik/lib/legacy/libkvzkn-ssl-cdas.so"));
    EXPECT_FALSE(std::filesystem::exists(root + "/opt/kvsarnik/lib/libkvzkn-ssl-cdas.so"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/opt/kvsarnik/bin/legacy"));
    EXPECT_EQ(readFile(root + "/opt/kvsarnik/nls/html/C/utf-8/login.html"), "<html>login</html>\n");
    EXPECT_EQ(readFile(root + "/opt/Quellmark/etc/startup"),
              "/opt/other/start\n/opt/kvsarnik/sbin/kvsarnik_start\n");

    // Outcome again from the old file: the start-up line is not added twice,
    // and the pages' utf-8 copies are not copied into themselves.
    writeFile(conf, fixture("3.9.0.0"));
    ASSERT_EQ(upgrade().exitCode, 0);
    EXPECT_EQ(readFile(root + "/opt/Quellmark/etc/startup"),
              "/opt/other/start\n/opt/kvsarnik/sbin/kvsarnik_start\n");
    EXPECT_FALSE(std::filesystem::exists(root + "/opt/kvsarnik/nls/html/C/utf-8/utf-8"));
}

// A release 5.0 file: every language directory of the pages gets its
// copies, a file beside them is no language; a start-up file whose last
// line has no line end keeps that line whole; a policy runtime without
// credential tags has none to copy, and the tag prefix stays.
TEST_F(Upgrade, OtherFilesOfARelease50File) {
    const std::string html = root + "/opt/kvsarnik/nls/html";
    writeFile(html + "/en/login.html", "<html>en</html>\n");
    writeFile(html + "/readme", "not a language\n");
    writeFile(root + "/opt/Quellmark/etc/startup", "/opt/other/start");
    writeFile(root + "/opt/Quellmark/etc/kv.conf", "[kvrte]\nkey = value\n");
    writeFile(conf, fixture("5.0.0.0"));
    writeFile(conf + ".template", readFile(kData + "kvsarnik.conf.template"));
    const Outcome run = upgrade();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(html + "/C/utf-8/login.html"), "<html>login</html>\n");
    EXPECT_EQ(readFile(html + "/en/utf-8/login.html"), "<html>en</html>\n");
    EXPECT_FALSE(std::filesystem::exists(html + "/readme/utf-8"));
    EXPECT_EQ(readFile(html + "/readme"), "not a language\n");
    EXPECT_EQ(readFile(root + "/opt/Quellmark/etc/startup"), "/opt/other/start\n/opt/kvsarnik/sbin/kvsarnik_start\n");
    const std::string after = readFile(conf);
    EXPECT_EQ(after.find("[ldap-ext-cred-tags]"), std::string::npos) << after;
    EXPECT_NE(after.find("tag-value-prefix = tv_"), std::string::npos) << after;
}

// With the template the build ships: every stanza and key of it ends up in
// the upgraded file, which records this release.
TEST_F(Upgrade, TheShippedTemplateIsMerged) {
    const std::string shipped = std::string(ZKN_SHIPPED_TEMPLATE);
    writeFile(conf, fixture("6.0.0.0"));
    writeFile(conf + ".template", readFile(shipped));
    const Outcome run = upgrade();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ZKNConfigFile tmpl;
    ZKNConfigFile result;
    ASSERT_EQ(tmpl.load(shipped), 0u);
    ASSERT_EQ(result.load(conf), 0u);
    for (const auto& stanza : tmpl.stanzaIterator()) {
        std::vector<ZKNConfigFileStanza*> found;
        result.findStanza(stanza->getName(), found);
        ASSERT_FALSE(found.empty()) << stanza->getName();
        for (const auto& entry : stanza->entryIterator()) {
            if (entry->getName().empty()) continue;
            bool present = false;
            for (ZKNConfigFileStanza* s : found) {
                std::vector<ZKNConfigFileEntry*> entries;
                s->findEntry(entry->getName(), entries);
                present = present || !entries.empty();
            }
            EXPECT_TRUE(present) << stanza->getName() << " " << entry->getName();
        }
    }
    std::vector<ZKNConfigFileStanza*> zknconfig;
    result.findStanza("[zknconfig]", zknconfig);
    ASSERT_EQ(zknconfig.size(), 1u);
    std::vector<ZKNConfigFileEntry*> version;
    zknconfig[0]->findEntry("version", version);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0]->getValue(), ZKN_UPGRADE_CURRENT_VERSION);
}

// Failures leave the file as it was and say which step failed.
TEST_F(Upgrade, FailuresLeaveTheFileUnchanged) {
    const struct {
        const char* name;
        std::string conf;
        std::string tmpl;  // none when empty
        const char* logged;
    } cases[] = {
        {"missing template", fixture("5.0.0.0"), "", "DVZIC1015E"},
        {"no [kvweb-plugins] here or in the template", replaceAll(fixture("5.0.0.0"), "[kvweb-plugins]", "[other]"),
         replaceAll(readFile(kData + "kvsarnik.conf.template"), "[kvweb-plugins]", "[another]"), "DVZCO0234E"},
        {"credential tags already there", fixture("5.0.0.0") + "\n[ldap-ext-cred-tags]\nx = y\n",
         readFile(kData + "kvsarnik.conf.template"), "DVZIC1132E"},
    };
    for (const auto& c : cases) {
        writeFile(conf, c.conf);
        std::filesystem::remove(conf + ".template");
        if (!c.tmpl.empty()) writeFile(conf + ".template", c.tmpl);
        const Outcome run = upgrade();
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_NE(run.err.find(c.logged), std::string::npos) << c.name << run.err;
        EXPECT_NE(run.err.find("DVZIC4091E"), std::string::npos) << c.name << run.err;
        EXPECT_EQ(readFile(conf), c.conf) << c.name;
        EXPECT_EQ(filesContaining(root + "/opt/kvsarnik/etc", ".upgrade."), 0) << c.name;
    }
    // A start-up file that is missing stops the installed-file step.
    std::filesystem::remove(root + "/opt/Quellmark/etc/startup");
    writeFile(conf, fixture("5.0.0.0"));
    writeFile(conf + ".template", readFile(kData + "kvsarnik.conf.template"));
    const Outcome run = upgrade();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("DVZIC0005E"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ZKNStartupUpgradeHandler"), std::string::npos) << run.err;
}

// Versions are ordered by their numbers: a newer file is left alone, an
// older one of this release is upgraded with no handler acting.
TEST_F(Upgrade, VersionsCompareByTheirNumbers) {
    EXPECT_LT(zkn_upgrade_version_compare("6.1.0.0", "7.0.0.26"), 0);
    EXPECT_LT(zkn_upgrade_version_compare("7.0.0.3", "7.0.0.26"), 0);
    EXPECT_GT(zkn_upgrade_version_compare("10.0.0.0", "7.0.0.26"), 0);
    EXPECT_GT(zkn_upgrade_version_compare("7.1", "7.0.0.26"), 0) << "a shorter version of a later release";
    EXPECT_EQ(zkn_upgrade_version_compare("7.0.0.26", "7.0.0.26"), 0);
    EXPECT_TRUE(ZKNUpgradeHandler::below("5.0.2.0", "5.1"));
    EXPECT_FALSE(ZKNUpgradeHandler::below("5.1.0.0", "5.1"));
    EXPECT_FALSE(ZKNUpgradeHandler::below("10.0.0.0", "5.1"));

    const std::string newer = "[kvweb-plugins]\nuser = u\n\n[zknconfig]\nversion = 10.0.0.0\n";
    writeFile(conf, newer);
    writeFile(conf + ".template", readFile(kData + "kvsarnik.conf.template"));
    Outcome run = upgrade();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("DVZIC"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(conf), newer);

    const std::string recent = "[kvweb-plugins]\nuser = u\nvirtual-host = www\n\n[zknconfig]\nversion = 7.0.0.3\n";
    writeFile(conf, recent);
    writeFile(root + "/var/kvsarnik/db/kvsarnik.db", "an old replica of the policy\n");
    run = upgrade();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("DVZIC0063I"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root + "/var/kvsarnik/db/kvsarnik.db")) << "the old replica is removed";
    const std::string after = readFile(conf);
    EXPECT_NE(after.find("version = 7.0.0.26"), std::string::npos) << after;
    EXPECT_NE(after.find("[module-mgr]"), std::string::npos) << "the template is merged";
    EXPECT_EQ(after.find("ipv6-support"), std::string::npos) << "no handler acts for 7.0";

    // This release's policy store has the same name and is a directory: it
    // is the policy itself and stays.
    std::filesystem::create_directories(root + "/var/kvsarnik/db/kvsarnik.db");
    writeFile(root + "/var/kvsarnik/db/kvsarnik.db/users", "store\n");
    writeFile(conf, recent);
    EXPECT_EQ(upgrade().exitCode, 0);
    EXPECT_EQ(readFile(root + "/var/kvsarnik/db/kvsarnik.db/users"), "store\n");
}

// Sets or clears the immutable attribute (what stops root from removing a
// file); false when the file system or the process cannot.
bool setImmutable(const std::string& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// An old policy replica that cannot be removed stops the run before the
// template merge: the file stays as it was, with no backup and no copy.
TEST_F(Upgrade, PolicyReplicaThatCannotBeRemovedStopsTheRun) {
    const std::string db = root + "/var/kvsarnik/db/kvsarnik.db";
    writeFile(db, "an old replica of the policy\n");
    const std::string before = fixture("5.0.0.0");
    writeFile(conf, before);
    writeFile(conf + ".template", readFile(kData + "kvsarnik.conf.template"));
    // Root removes files from any directory; the immutable attribute stops
    // even root. Without root a directory without write permission does.
    const bool asRoot = geteuid() == 0;
    const std::string dbDir = std::filesystem::path(db).parent_path();
    if (asRoot ? !setImmutable(db, true) : chmod(dbDir.c_str(), 0555) != 0)
        GTEST_SKIP() << "the replica cannot be made unremovable here";
    const Outcome run = upgrade();
    if (asRoot)
        setImmutable(db, false);
    else
        chmod(dbDir.c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("DVZIC4091E"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("policy database"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(conf), before);
    EXPECT_FALSE(std::filesystem::exists(conf + ".bck")) << "nothing was merged or switched in";
    EXPECT_EQ(filesContaining(root + "/opt/kvsarnik/etc", ".upgrade."), 0);
    EXPECT_TRUE(std::filesystem::exists(db));
}

// A file whose template has no [zknconfig] either still records this
// release, in a stanza at its end, so that the next run does nothing.
TEST_F(Upgrade, VersionIsRecordedWithoutAStanzaForIt) {
    std::string old = replaceAll(fixture(""), "web-server = vqn", "web-server = apache");
    old.erase(old.find("[zknconfig]"), old.find("[authentication-mechanisms]") - old.find("[zknconfig]"));
    std::string tmpl = readFile(kData + "kvsarnik.conf.template");
    tmpl.erase(tmpl.find("[zknconfig]"), tmpl.find("[module-mgr]") - tmpl.find("[zknconfig]"));
    ASSERT_EQ(old.find("zknconfig"), std::string::npos);
    writeFile(conf, old);
    writeFile(conf + ".template", tmpl);
    Outcome run = upgrade();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string after = readFile(conf);
    const size_t stanza = after.rfind("[zknconfig]");
    ASSERT_NE(stanza, std::string::npos) << after;
    EXPECT_NE(after.find("version = " ZKN_UPGRADE_CURRENT_VERSION, stanza), std::string::npos) << after;
    EXPECT_EQ(after.find('[', stanza + 1), std::string::npos) << "the stanza comes last: " << after;
    run = upgrade();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("DVZIC"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(conf), after);
}

}  // namespace
}  // namespace zkn_config_test
