// vortaned with a junction mapping file: a request without the junction
// prefix reaches the junction's back end, by the mapping table or by the
// junction cookie the page script sets.
#include <gtest/gtest.h>

#include <string>

#include "../../daemon/tests/jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;

class JctJmtE2e : public jct_e2e::JunctionTest {};

TEST_F(JctJmtE2e, UnprefixedRequestsReachTheJunctionsBackEnd) {
    jct_e2e::Backend& a = addBackend("a");
    junction("/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, a.port())}));
    // Relative to the server root, as the configuration resolves it.
    daemon_test::write_file(instance_.home() + "/jmt.conf", "# pages the back end builds itself\n/jct /app.html\n");
    instance_.set("junction", "jmt-map", "jmt.conf");
    // The root junction never serves before the search had its say.
    instance_.set("server", "process-root-requests", "never");
    ASSERT_TRUE(startDaemon()) << log();

    const Response mapped = jct_e2e::get(port(), "/app.html");
    ASSERT_EQ(mapped.status, 200) << mapped.describe() << log();
    EXPECT_EQ(mapped.header("x-backend"), "a");
    EXPECT_EQ(Echo(mapped.body).requestLine, "GET /app.html HTTP/1.1");

    const Response byCookie = jct_e2e::get(port(), "/other.html?x=1", "cookie: YT_JCT=%2Fjct\r\n");
    ASSERT_EQ(byCookie.status, 200) << byCookie.describe() << log();
    EXPECT_EQ(Echo(byCookie.body).requestLine, "GET /other.html?x=1 HTTP/1.1");

    const Response unmapped = jct_e2e::get(port(), "/unmapped.html");
    EXPECT_EQ(unmapped.status, 404) << unmapped.describe();
    for (const std::string& line : a.requests()) {
        EXPECT_EQ(line.find("/unmapped.html"), std::string::npos) << line;
    }
}

}  // namespace
