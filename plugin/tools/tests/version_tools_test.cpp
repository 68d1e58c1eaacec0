// kvzkn-version and kvzkn-info over an installation made of the build's
// programs and libraries: every one of them carries a version record the
// tool finds, listed by directory and looked up by name; and what the
// information tool tells an installer.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exit = -1;
    std::string out;
};

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class VersionTools : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvzkn-version-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* d : {"bin", "sbin", "lib", "plugin/lib", "etc"})
            fs::create_directories(root_ + "/opt/kvsarnik/" + d);
        fs::create_directories(root_ + "/work");
        for (const char* program : {KVSARNIKD, KVSARNIKMGRD, KVZKN_VERSION, KVZKN_INFO})
            fs::copy_file(program, bin() + fs::path(program).filename().string());
        for (const auto& e : fs::directory_iterator(ZKN_MODULE_LIBRARY_DIR))
            if (e.path().extension() == ".so") fs::copy_file(e.path(), lib() + e.path().filename().string());
        for (const char* library : {ZKN_PROXY_LIBRARY, ZKN_PLUGIN_LIBRARY})
            fs::copy_file(library, lib() + fs::path(library).filename().string());
        if (std::string(ZKN_APACHE_MODULE).size() > 0)
            fs::copy_file(ZKN_APACHE_MODULE, root_ + "/opt/kvsarnik/plugin/lib/" +
                                                 fs::path(ZKN_APACHE_MODULE).filename().string());
        std::ofstream(lib() + "notes.txt") << "no record here\n";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string bin() const { return root_ + "/opt/kvsarnik/bin/"; }
    std::string lib() const { return root_ + "/opt/kvsarnik/lib/"; }

    ToolRun run(const std::vector<std::string>& args, const std::string& cwd = "") {
        const std::string out = root_ + "/work/out." + std::to_string(++runs_);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
            setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
            std::vector<std::string> argv = args;
            std::vector<char*> a;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            execve(a[0], a.data(), environ);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out)};
    }
    std::string tool() const { return bin() + "kvzkn-version"; }

    std::string root_;
    int runs_ = 0;
};

const std::regex kRecord(R"(\d+\.\d+\.\d+\.\d+ \(\d{6}[a-z]\))");

TEST_F(VersionTools, EveryProgramAndLibraryOfTheBuildCarriesItsRecord) {
    const ToolRun listed = run({tool(), "-l"});
    ASSERT_EQ(listed.exit, 0) << listed.out;
    std::set<std::string> found;
    for (const std::string& l : lines(listed.out)) {
        const size_t blank = l.find(' ');
        ASSERT_NE(blank, std::string::npos) << l;
        EXPECT_TRUE(std::regex_match(l.substr(blank + 1), kRecord)) << l;
        found.insert(l.substr(0, blank));
    }
    std::set<std::string> expected;
    for (const std::string& dir : {bin(), lib(), root_ + "/opt/kvsarnik/plugin/lib/"})
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "notes.txt") expected.insert(dir + e.path().filename().string());
    EXPECT_EQ(found, expected) << listed.out;
    EXPECT_GE(expected.size(), 12u) << "the programs, the proxy's libraries, the modules, the service";
    EXPECT_EQ(found.count(lib() + "libkvzkn_admin_svc.so"), 1u);
    EXPECT_EQ(found.count(lib() + "libkvzkn-forms-module.so"), 1u);

    // "-V" first, then the list; no banner.
    const ToolRun both = run({tool(), "-V", "-l"});
    const std::vector<std::string> first = lines(both.out);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(std::regex_match(first[0], std::regex(R"(kvzkn-version \d+\.\d+\.\d+\.\d+ \(\d{6}[a-z]\))")))
        << first[0];
    EXPECT_EQ(first.size(), found.size() + 1);
    EXPECT_EQ(both.out.find("Kvsarnik Web Plug-in"), std::string::npos);
    // Alone, the banner.
    const ToolRun banner = run({tool()});
    EXPECT_EQ(banner.out.find("Kvsarnik Web Plug-in 7.0.0\n\nkvzkn-version 7.0.0.0 ("), 0u) << banner.out;
}

TEST_F(VersionTools, NamesAreLookedUpWithPrefixesAndSuffixes) {
    // Inside the program directory the daemon is found once.
    const ToolRun inside = run({tool(), "kvsarnikd"}, bin());
    EXPECT_EQ(lines(inside.out).size(), 1u) << inside.out;
    EXPECT_EQ(inside.out.find(bin() + "kvsarnikd "), 0u) << inside.out;
    // Elsewhere the current directory comes first: "lib" + name + ".so".
    const std::string here = root_ + "/work/";
    fs::copy_file(lib() + "libkvzkn-proxy.so", here + "libkvzkn-proxy.so");
    const ToolRun proxy = run({tool(), "kvzkn-proxy"}, here);
    const std::vector<std::string> got = lines(proxy.out);
    ASSERT_EQ(got.size(), 2u) << proxy.out;
    EXPECT_EQ(got[0].find("libkvzkn-proxy.so "), 0u) << proxy.out;
    EXPECT_EQ(got[1].find(lib() + "libkvzkn-proxy.so "), 0u) << proxy.out;
    // A name with a slash is taken as given, and only once.
    const ToolRun given = run({tool(), "./libkvzkn-proxy.so"}, here);
    EXPECT_EQ(lines(given.out).size(), 1u) << given.out;
    // A marker on its own (its NUL follows) is no record; a later one is.
    std::ofstream(here + "bare.bin", std::ios::binary)
        << std::string("xx@@@ Version @@@ Version Full @@@ \0yy", 38) << "@@@ Version Full @@@ 1.2.3.4 (010101z)"
        << std::string(1, '\0') << "@@@ Version Full @@@ 9.9.9.9 (999999z)";
    std::ofstream(here + "none.bin", std::ios::binary) << std::string("@@@ Version Full @@@ \0", 22);
    EXPECT_EQ(run({tool(), "bare.bin", "none.bin", "missing"}, here).out, "bare.bin 1.2.3.4 (010101z)\n");
}

TEST_F(VersionTools, OptionsOfTheVersionTool) {
    const ToolRun unknown = run({tool(), "-x"});
    EXPECT_EQ(unknown.exit, 1);
    EXPECT_EQ(unknown.out, "DVZIC0577E   kvzkn-version: The command line option '-x' is not recognized.\n"
                           "DVZIC0576I   Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n");
    // The words a user types for help or, as the daemons take it, for the
    // version: answered with the usage (which names "-V"), not read as
    // letters the tool does not know.
    for (const char* word : {"-h", "-help", "--help", "-version"}) {
        const ToolRun help = run({tool(), word});
        EXPECT_EQ(help.exit, 0) << word;
        EXPECT_EQ(help.out, "DVZIC0576I   Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n") << word;
    }
    EXPECT_TRUE(std::regex_match(run({tool(), "-V"}).out, std::regex(R"(kvzkn-version \S+ \(\d{6}[a-z]\)\n)")));
}

TEST_F(VersionTools, TheInformationTool) {
    const std::string info = bin() + "kvzkn-info";
    const std::string usage = "DVZIC0973I   Usage:\n    kvzkn-info [-status] [-name]\n\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {info}, {info, "-stat"}, {info, "-status", "-name"}, {info, "status"}}) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.exit, 1) << args.size();
        EXPECT_EQ(r.out, usage);
    }
    EXPECT_EQ(run({info, "-status"}).exit, 0) << "not configured";
    std::ofstream(root_ + "/opt/kvsarnik/etc/kvsarnik.conf") << "[kvweb-plugins]\n";
    EXPECT_EQ(run({info, "-status"}).exit, 3) << "configured";
    const ToolRun name = run({info, "-name"});
    EXPECT_EQ(name.exit, 0);
    EXPECT_EQ(name.out, "Kvsarnik Web Plug-in\n");
}

}  // namespace
