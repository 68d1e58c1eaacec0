#include "zkn/zkn_stats_mgr.h"

#include <string.h>

#include "webcore/kvw_stanza.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_stats_threads.h"

ZKNStatsMgr* ZKNStatsMgr::m_statsMgrRef = nullptr;
ZKNStatsThreads ZKNStatsMgr::c_statsThreads("kvsarnik.threads");

ZKNStatsMgr::ZKNStatsMgr() {
    ZKN_ASSERT(m_statsMgrRef == NULL);
    m_statsMgrRef = this;
}

// Counting code that runs after the manager went stops at its assertion
// instead of reaching a dangling manager.
ZKNStatsMgr::~ZKNStatsMgr() {
    shutdown();
    m_statsMgrRef = nullptr;
}

std::vector<std::string> ZKNStatsMgr::readStatsValues(const char* configFile) {
    std::vector<std::string> values;
    unsigned long status = 0;
    stanzaFile* reader = configFile != nullptr ? stzFileOpen(configFile, STZ_FLAG_READ, &status) : nullptr;
    if (reader == nullptr) return values;
    if (stzMoveStanza(reader, "aznapi-configuration")) {
        stzMoveFirstEntry(reader);
        while (reader->key != nullptr) {
            if (strcmp(reader->key, "stats") == 0) values.emplace_back(reader->value != nullptr ? reader->value : "");
            if (!stzMoveNextEntry(reader)) break;
        }
    }
    stzFileClose(reader);
    return values;
}

unsigned long ZKNStatsMgr::initialize(const char* configFile) {
    if (m_initialized) return 0;
    m_initialized = true;
    const std::vector<std::string> values = readStatsValues(configFile);
    unsigned long st = c_statsThreads.initialize(values);
    const unsigned long error_status_ok = 0;
    ZKN_ASSERT(st==error_status_ok);
    return 0;
}

unsigned long ZKNStatsMgr::finalize() {
    if (!m_initialized || m_finalized) return 0;
    m_finalized = true;
    unsigned long st = c_statsThreads.finalize();
    const unsigned long error_status_ok = 0;
    ZKN_ASSERT(st==error_status_ok);
    return 0;
}

unsigned long ZKNStatsMgr::shutdown() {
    if (m_shutdown) return 0;
    m_shutdown = true;
    if (!m_initialized) return 0;
    unsigned long st = c_statsThreads.shutdown();
    const unsigned long error_status_ok = 0;
    ZKN_ASSERT(st==error_status_ok);
    return 0;
}
