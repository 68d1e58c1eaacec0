// Audit sinks: 0600 files, one record per line.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kv/kv_audit.h"

namespace {

using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(AuditSink, RecordsAreAppendedOnePerLineToAPrivateFile) {
    char templ[] = "/tmp/kvauditXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    setenv("KV_AUDIT_DIR", templ, 1);
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("stats.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(status, 0u);
    const std::string path = std::string(templ) + "/stats.test.log";
    EXPECT_EQ(kv_audit_sink_path(sink), path);

    kv_audit_event_t* event = DVAuditEventStart(sink, 120, 0, &status);
    DVAuditEventAddPerfInfo(event, "n\"ame", "line\nbreak", 3, "ms", 9, 3, 6, "average", &status);
    DVAuditEventSetNameValue(event, "dvtrc nameinapp", "[/app]", &status);
    KVLogEventCommit(event, 0, &status);
    EXPECT_EQ(status, 0u);
    event = KVLogEventStart(sink, 0, &status);
    KVLogEventAddData(event, 5, "hello world", &status);
    KVLogEventCommit(event, 0, &status);

    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::ContainsRegex("^\\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                   "[0-9]{2}\\.[0-9]{3}Z\",\"sink\":"));
    EXPECT_THAT(lines[0], HasSubstr("\"sink\":\"stats.test\",\"instance\":\"inst\",\"event\":120"));
    EXPECT_THAT(lines[0], HasSubstr("\"name\":\"n\\\"ame\",\"description\":\"line\\u000abreak\",\"count\":3,"
                                    "\"units\":\"ms\",\"max\":9,\"min\":3,\"value\":6,\"aggregation\":\"average\""));
    EXPECT_THAT(lines[0], HasSubstr("\"data\":{\"dvtrc nameinapp\":\"[/app]\"}"));
    EXPECT_THAT(lines[1], HasSubstr("\"text\":\"hello\""));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    DVAuditDetachSink(sink, &status);
    EXPECT_EQ(status, 0u);

    // Names that would leave the directory are refused; events need a sink.
    EXPECT_EQ(DVAuditAttachSink2("../escape", 0, 0, "UTF8", "inst", &status), nullptr);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(DVAuditEventStart(nullptr, 120, 0, &status), nullptr);
    KVLogEventCommit(nullptr, 0, &status);
    EXPECT_NE(status, 0u);
    std::system((std::string("rm -rf '") + templ + "'").c_str());
}

}  // namespace
