// The test tree's statistics adapter "libqpxstats.so": the three entry
// points of the appliance's adapter over SQLite, one table per record
// family. A commit of a bucket (or interval) already written replaces its
// row, so an early commit of a bucket's counts so far is overwritten by the
// bucket's full counts when it ends.
//
//   ixe_buckets(bucket_start, bucket_interval, dropped, blocked, ignored, audited)
//   flow_data(interval_start, junction, user_agent, count, is_new)
//   rsp_times(interval_start, junction, count, total_ms, averages)
//   commits(family, interval_start, at)        one row per endCommit
//
// Built once more without "endCommit", for the tests of an incomplete one.
#include <sqlite3.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "tarnel/qpxstats.h"

namespace {

std::mutex g_mutex;
std::map<int, sqlite3*> g_db;  // per record family
std::map<int, int> g_interval;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS ixe_buckets(bucket_start INTEGER PRIMARY KEY, bucket_interval INTEGER,"
    " dropped INTEGER, blocked INTEGER, ignored INTEGER, audited INTEGER);"
    "CREATE TABLE IF NOT EXISTS flow_data(interval_start INTEGER, junction TEXT, user_agent TEXT,"
    " count INTEGER, is_new INTEGER, PRIMARY KEY(interval_start, junction, user_agent));"
    "CREATE TABLE IF NOT EXISTS rsp_times(interval_start INTEGER, junction TEXT, count REAL,"
    " total_ms REAL, averages TEXT, PRIMARY KEY(interval_start, junction));"
    "CREATE TABLE IF NOT EXISTS commits(family INTEGER, interval_start INTEGER, at INTEGER);";

sqlite3* db_of(int family) {
    auto found = g_db.find(family == QPXSTATS_RSPTIME ? QPXSTATS_FLOW : family);
    return found != g_db.end() ? found->second : nullptr;
}

int run(sqlite3* db, const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return 1;
    bind(statement);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? 0 : 1;
}

}  // namespace

extern "C" {

int initialize(int family, const char* databasePath, int timeout, int interval, int64_t) {
    std::lock_guard<std::mutex> hold(g_mutex);
    if (databasePath == nullptr || *databasePath == '\0') return 1;
    if (family == QPXSTATS_RSPTIME) family = QPXSTATS_FLOW;
    if (g_db.count(family) != 0) {
        sqlite3_close(g_db[family]);
        g_db.erase(family);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, timeout > 0 ? timeout * 1000 : 5000);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 1;
    }
    g_db[family] = db;
    g_interval[family] = interval;
    return 0;
}

int commitRecord(int family, const void* record, int64_t start) {
    std::lock_guard<std::mutex> hold(g_mutex);
    sqlite3* db = db_of(family);
    if (db == nullptr || record == nullptr) return 1;
    if (family == QPXSTATS_IXE) {
        const auto* counts = static_cast<const uint32_t*>(record);
        const int interval = g_interval[QPXSTATS_IXE];
        return run(db,
                   "INSERT OR REPLACE INTO ixe_buckets VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                   [&](sqlite3_stmt* s) {
                       sqlite3_bind_int64(s, 1, start);
                       sqlite3_bind_int(s, 2, interval);
                       for (int i = 0; i < 4; ++i) sqlite3_bind_int64(s, 3 + i, counts[i]);
                   });
    }
    if (family == QPXSTATS_FLOW) {
        const auto* flow = static_cast<const qpx_flow_record_t*>(record);
        return run(db, "INSERT OR REPLACE INTO flow_data VALUES(?1, ?2, ?3, ?4, ?5)", [&](sqlite3_stmt* s) {
            sqlite3_bind_int64(s, 1, start);
            sqlite3_bind_text(s, 2, flow->junction, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, flow->userAgent, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(flow->count));
            sqlite3_bind_int(s, 5, flow->isNew);
        });
    }
    if (family == QPXSTATS_RSPTIME) {
        const auto* rsp = static_cast<const qpx_rsptime_record_t*>(record);
        std::string averages;
        for (size_t i = 0; i < rsp->averageCount; ++i) {
            if (i > 0) averages += ",";
            averages += std::to_string(rsp->averages[i]);
        }
        return run(db, "INSERT OR REPLACE INTO rsp_times VALUES(?1, ?2, ?3, ?4, ?5)", [&](sqlite3_stmt* s) {
            sqlite3_bind_int64(s, 1, start);
            sqlite3_bind_text(s, 2, rsp->junction, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(s, 3, rsp->count);
            sqlite3_bind_double(s, 4, rsp->totalMillis);
            sqlite3_bind_text(s, 5, averages.c_str(), -1, SQLITE_TRANSIENT);
        });
    }
    return 1;
}

#ifndef QPXSTATS_NO_END_COMMIT
int endCommit(int family, int64_t start) {
    std::lock_guard<std::mutex> hold(g_mutex);
    sqlite3* db = db_of(family);
    if (db == nullptr) return 1;
    return run(db, "INSERT INTO commits VALUES(?1, ?2, ?3)", [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, family);
        sqlite3_bind_int64(s, 2, start);
        sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(std::time(nullptr)));
    });
}
#endif

}  // extern "C"
