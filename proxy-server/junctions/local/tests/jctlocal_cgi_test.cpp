// CGI programs under a local junction, run for real: the environment they
// see (request data, identity, passed variables, headers and cookies), the
// request body on their input, and how their output becomes the response.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "azn.h"
#include "jctlocal_support.h"
#include "junctions/LocalResource.h"
#include "../../framework/tests/jctfw_creds.h"

namespace {

using jctfw_test::makeCreds;

using jctlocal::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

// Prints its environment as "NAME=value" lines after a CGI header block,
// then a copy of its input.
constexpr const char* kEnvScript =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\nX-From-Script: yes\\r\\n\\r\\n'\n"
    "env\n"
    "echo '--input--'\n"
    "cat\n";

// Turns the script's output back into a map for the checks. Reading stops at the "--input--"
// marker, so a posted "a=b" is not mistaken for a variable, and a name that appears twice keeps
// its last value.
std::map<std::string, std::string> envOf(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(start, end - start);
        if (line == "--input--") break;
        const size_t equals = line.find('=');
        // Splits at the first equals sign only, so "QUERY_STRING=a=1&b=2" keeps "a=1&b=2" as its
        // value. Lines without one are skipped.
        if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return out;
}

// Gives each test a fresh env.sh under the document root and releases any credential that the test
// stored in h_.
class LocalCgiTest : public jctlocal::LocalJunctionTest {
  protected:
    void SetUp() override {
        LocalJunctionTest::SetUp();
        // The execute bits matter: without them the junction would treat the script as a plain
        // file and not run it.
        writeFile(docs_ + "/cgi/env.sh", kEnvScript, 0755);
    }
    void TearDown() override {
        // Runs before the base class tears down. Tests that set no credential leave the handle at
        // 0 and skip the call.
        if (h_.client_ident.creds != 0) azn_creds_delete(&h_.client_ident.creds);
        LocalJunctionTest::TearDown();
    }
};

TEST_F(LocalCgiTest, ProgramSeesTheRequestAsCgiVariables) {
    setenv("JCTLOCAL_PASSED", "passed value", 1);
    // Cleared explicitly so that a value inherited from the shell running the tests cannot change
    // the result. A listed but unset variable is expected to arrive as a single space.
    unsetenv("JCTLOCAL_UNSET");
    jctlocal::Stanza passed(&kxcfg.cgi_environment_variables_stanza,
                            {{"env", "JCTLOCAL_PASSED"}, {"env", "JCTLOCAL_UNSET"}});
    kxcfg.server_web_host_name = const_cast<char*>("www.example");

    // The request mixes ordinary headers with forged identity headers and a DVWEBJCT_ cookie. The
    // expected cookie value drops that one and joins the other two with a bare ";". The body
    // "posted=data" is 11 bytes, matching CONTENT_LENGTH.
    const auto out = serve("POST", "/files/cgi/env.sh?a=1&b=%20x",
                           "content-type: application/x-www-form-urlencoded\r\n"
                           "x-custom-thing: custom\r\n"
                           "yt-creds: forged\r\n"
                           "yt-user: mallory\r\n"
                           "authorization: Basic Zm9vOmJhcg==\r\n"
                           "cookie: session=abc; DVWEBJCT_x=hidden; theme=dark\r\n",
                           "posted=data");
    ASSERT_EQ(out.status, 0u);
    EXPECT_EQ(out.permission, LOCAL_PERM_EXECUTE);
    EXPECT_EQ(out.code, 200u);
    EXPECT_STREQ(out.header("content-type"), "text/plain");
    EXPECT_STREQ(out.header("x-from-script"), "yes");
    // The body must end exactly with the posted bytes, which shows that the program's input
    // stopped where the request body did.
    EXPECT_THAT(out.body, ::testing::EndsWith("--input--\nposted=data"));

    auto env = envOf(out.body);
    const std::map<std::string, std::string> expected = {
        {"REQUEST_METHOD", "POST"},
        {"QUERY_STRING", "a=1&b=%20x"},
        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
        {"CONTENT_LENGTH", "11"},
        {"SERVER_NAME", "www.example"},
        {"SERVER_PORT", "8080"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SOFTWARE", "Vortane/7.0.0.0 (Build 121024)"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SCRIPT_NAME", docs_ + "/cgi/env.sh"},
        {"REMOTE_USER", "Unauthenticated"},
        {"YT_USER", "Unauthenticated"},
        {"HTTP_YT_USER", "Unauthenticated"},
        {"YT_GROUPS", "Unauthenticated"},
        {"HTTP_YT_GROUPS", "Unauthenticated"},
        {"YT_CREDS", ""},
        {"HTTP_YT_CREDS", ""},
        {"JCTLOCAL_PASSED", "passed value"},
        {"JCTLOCAL_UNSET", " "},
        {"HTTP_X_CUSTOM_THING", "custom"},
        {"HTTP_HOST", "proxy.example"},
        {"HTTP_COOKIE", "session=abc;theme=dark"},
    };
    for (const auto& [name, value] : expected) {
        // The count is checked first because env[name] inserts an empty entry for a missing name,
        // which would let the variables expected to be empty pass unnoticed.
        EXPECT_EQ(env.count(name), 1u) << name;
        EXPECT_EQ(env[name], value) << name;
    }
    // The client's copies of identity headers never reach the program.
    EXPECT_EQ(env.count("HTTP_AUTHORIZATION"), 0u);
    // Searches the whole output instead of single variables, so a forged value is caught under
    // whatever name it might appear.
    EXPECT_THAT(out.body, Not(HasSubstr("forged")));
    EXPECT_THAT(out.body, Not(HasSubstr("mallory")));
    // The program runs in its own directory.
    EXPECT_EQ(env["PWD"], docs_ + "/cgi");
}

// Two chunks of 5 and 6 bytes must arrive as "hello world" without the chunk framing. The request
// declares no length, so CONTENT_LENGTH must be absent and not merely empty.
TEST_F(LocalCgiTest, ChunkedBodyReachesTheProgramDecoded) {
    const auto out = serve("POST", "/files/cgi/env.sh", "transfer-encoding: chunked\r\n",
                           "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    ASSERT_EQ(out.status, 0u);
    EXPECT_THAT(out.body, ::testing::EndsWith("--input--\nhello world"));
    EXPECT_EQ(envOf(out.body).count("CONTENT_LENGTH"), 0u);
}

TEST_F(LocalCgiTest, IdentityOfAUserWithoutGroups) {
    // The credential has a name and an address but no group entries. The space in "al ice" shows
    // the difference between the plain variable and the _UTF8 one, where it becomes %20.
    h_.client_ident.creds = makeCreds({{azn_cred_mech_id, "KV_LDAP"},
                                       {azn_cred_principal_name, "al ice"},
                                       {azn_cred_ip_family, "AF_INET"},
                                       {azn_cred_network_address_str, "198.51.100.4"}});
    const auto out = serve("GET", "/files/cgi/env.sh");
    ASSERT_EQ(out.status, 0u);
    auto env = envOf(out.body);
    EXPECT_EQ(env["REMOTE_USER"], "al ice");
    EXPECT_EQ(env["REMOTE_USER_UTF8"], "al%20ice");
    EXPECT_EQ(env["YT_GROUPS"], "Unauthenticated");
    // Without groups the two forms differ: YT_GROUPS holds "Unauthenticated", while HTTP_YT_GROUPS
    // is present but empty. The count has to come before the lookup, which would create the entry.
    EXPECT_EQ(env.count("HTTP_YT_GROUPS"), 1u);
    EXPECT_EQ(env["HTTP_YT_GROUPS"], "");
    EXPECT_EQ(env["HTTP_YT_GROUPS_UTF8"], "");
    EXPECT_EQ(env["REMOTE_ADDR"], "198.51.100.4");
    // With an address family of AF_INET only REMOTE_ADDR is set.
    EXPECT_EQ(env.count("REMOTE_ADDR6"), 0u);
    // The authorization runtime is not started here, so the credential
    // cannot be serialised: both variables are there and empty.
    EXPECT_EQ(env.count("YT_CREDS"), 1u);
    EXPECT_EQ(env["YT_CREDS"], "");
    EXPECT_EQ(env["HTTP_YT_CREDS"], "");
}

// Each row becomes a small script whose printf turns the escaped \r\n into real line ends. A
// Status line needs a reason and a code that is not too low, Location alone means 302, and the
// nph- script supplies its own full status line.
TEST_F(LocalCgiTest, OutputHeadersDecideTheStatus) {
    const struct {
        const char* name;
        const char* output;
        unsigned long status;
        uint32_t code;
        const char* reason;
        const char* body;
    } cases[] = {
        {"notfound.sh", "Status: 404 Not Found\\r\\n\\r\\nnope", 0, 404, "Not Found", "nope"},
        {"moved.sh", "Location: http://elsewhere/\\r\\n\\r\\n", 0, 302, "Found", ""},
        {"plain.sh", "X-A: b\\r\\n\\r\\nbody", 0, 200, "OK", "body"},
        {"bare.sh", "Status: 404\\r\\n\\r\\n", QNFWA1962W, 0, "", ""},
        {"small.sh", "Status: 99 Too Low\\r\\n\\r\\n", QNFWA1962W, 0, "", ""},
        {"nph-raw.sh", "HTTP/1.0 203 Partial Thing\\r\\nX-Raw: 1\\r\\n\\r\\nraw", 0, 203,
         "Partial Thing", "raw"},
    };
    for (const auto& c : cases) {
        writeFile(docs_ + "/cgi/" + c.name, std::string("#!/bin/sh\nprintf '") + c.output + "'\n", 0755);
        const auto out = serve("GET", std::string("/files/cgi/") + c.name);
        EXPECT_EQ(out.status, c.status) << c.name;
        // For rows that expect an error the remaining columns are only fillers, so they are not
        // compared.
        if (c.status != 0) continue;
        EXPECT_EQ(out.code, c.code) << c.name;
        EXPECT_EQ(out.reason, c.reason) << c.name;
        EXPECT_EQ(out.body, c.body) << c.name;
        // The Status header steers the response and must not be passed on to the client.
        EXPECT_EQ(out.header("status"), nullptr) << c.name;
    }
    // Without a content type of its own the output gets the default.
    EXPECT_STREQ(serve("GET", "/files/cgi/plain.sh").header("content-type"), "application/octet-stream");
    // HEAD runs the program but sends no body.
    const auto head = serve("HEAD", "/files/cgi/plain.sh");
    ASSERT_EQ(head.status, 0u);
    // The header comes from the script's output, so its presence shows that the program ran even
    // though the body is empty.
    EXPECT_STREQ(head.header("x-a"), "b");
    EXPECT_EQ(head.body, "");
}

TEST_F(LocalCgiTest, FailingOrDisabledProgramsGiveAnError) {
    // Three ways to fail: no output and a non-zero exit, output that is not a header block, and an
    // interpreter that does not exist. The test asks only for some error, not a particular code.
    writeFile(docs_ + "/cgi/silent.sh", "#!/bin/sh\nexit 3\n", 0755);
    writeFile(docs_ + "/cgi/garbage.sh", "#!/bin/sh\necho 'no header line here'\n", 0755);
    writeFile(docs_ + "/cgi/noexec.sh", "#!/no/such/interpreter\n", 0755);
    for (const char* name : {"silent.sh", "garbage.sh", "noexec.sh"}) {
        EXPECT_NE(serve("GET", std::string("/files/cgi/") + name).status, 0u) << name;
    }

    // Switched off after the failing cases so that those still try to run. The script requested
    // next is valid, so the error can only come from the setting.
    kxcfg.junction_enable_local_junction_scripts = 0;
    EXPECT_EQ(serve("GET", "/files/cgi/env.sh").status, QNFWA1072E);
}

// Puts command substitution, backticks and a semicolon into the query and a header. Each would
// create the marker file if a shell evaluated the text.
TEST_F(LocalCgiTest, RequestDataNeverReachesAShell) {
    const std::string marker = top_ + "/pwned";
    const auto out = serve("GET", "/files/cgi/env.sh?x=$(touch%20" + marker + ")",
                           "x-evil: `touch " + marker + "`; touch " + marker + "\r\n");
    // The program must have run successfully, otherwise a missing marker would prove nothing.
    ASSERT_EQ(out.status, 0u);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
