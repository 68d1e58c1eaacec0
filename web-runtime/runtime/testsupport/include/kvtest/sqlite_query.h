// A query of an SQLite database by the sqlite3 command-line tool, as the
// tests read back what an adapter wrote. The writer commits while the test
// reads: a read that finds the database locked waits for the commit (up to
// a minute) instead of reading nothing.
//
//   EXPECT_EQ(kvtest::sqlite(db, "SELECT COUNT(*) FROM t"), "3\n");
#ifndef KVTEST_SQLITE_QUERY_H
#define KVTEST_SQLITE_QUERY_H

#include <cstdio>
#include <string>

namespace kvtest {

// What the tool printed for the query, one row a line ("" on failure).
inline std::string sqlite(const std::string& db, const std::string& sql) {
    const std::string command =
        "sqlite3 -batch -noheader -cmd '.timeout 60000' '" + db + "' \"" + sql + "\" 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    pclose(p);
    return out;
}

}  // namespace kvtest

#endif
