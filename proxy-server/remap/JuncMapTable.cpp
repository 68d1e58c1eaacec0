// The junction mapping table. Request threads map paths under the read
// lock; loading, clearing and junction changes take the write lock. The
// junction table is listed before the write lock is taken: the table's own
// mutex comes before the map's lock, and a request thread holding the read
// lock must never wait for the table.
#include "remap/JuncMapTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dvweb/readin_file.h"
#include "kv/kv_svc.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

std::atomic<JuncMapTable*> JuncMapTable::instance_{nullptr};

namespace {

// Many request threads count hits at once while they share the read lock.
std::atomic<uint32_t> jmtHits{0};

// The longest word a mapping line may hold; a longer word makes the line
// malformed rather than being cut into a different junction or pattern.
constexpr std::size_t kMaxWord = 1023;

void statsHits(int32_t* value) { getJmtHits(value); }
void statsReset(void*) { resetJmtHits(); }

std::string lowerCase(const char* text) {
    char* lowered = dvw_utf8_strtolower(text);
    if (lowered == nullptr) return text;
    std::string out = lowered;
    std::free(lowered);
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first two blank-separated words of [begin, end); false when the line
// has fewer, or a word is too long.
bool twoWords(const char* begin, const char* end, std::string* first, std::string* second) {
    std::string* words[2] = {first, second};
    const char* p = begin;
    for (std::string* word : words) {
        while (p < end && isBlank(*p)) ++p;
        const char* start = p;
        while (p < end && !isBlank(*p)) ++p;
        if (p == start || static_cast<std::size_t>(p - start) > kMaxWord) return false;
        word->assign(start, p);
    }
    return true;
}

}  // namespace

uint32_t getJmtHits(int32_t* hits) {
    const uint32_t value = jmtHits.load();
    if (hits != nullptr) *hits = static_cast<int32_t>(value);
    return value;
}

void resetJmtHits() { jmtHits.store(0); }

JuncMapTable::JuncMapTable(JunctionTable* table) : table_(table) {
    if (kxcfg.junction_jmt_map != nullptr) fileName_ = kxcfg.junction_jmt_map;
    instance_.store(this);
    if (table_ != nullptr) table_->addJunctionTableListener(this);
    std::vector<std::string> points;
    const unsigned long listed = listPoints(&points);
    std::unique_lock<std::shared_mutex> hold(lock_);
    entries_.clear();
    count_ = 0;
    jmtHits.store(0);
    kx_stats_jmt_register_hits(statsHits);
    kx_stats_jmt_register_reset(statsReset);
    if (create() == 0 && count_ > 0) {
        if (listed != 0) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1219E, listed);
        } else {
            remarkFrom(points);
        }
    }
}

JuncMapTable::~JuncMapTable() {
    JunctionTable* table;
    {
        std::lock_guard<std::mutex> pointing(tableMutex_);
        table = table_;
        table_ = nullptr;
    }
    if (table != nullptr) table->removeJunctionTableListener(this);
    JuncMapTable* self = this;
    instance_.compare_exchange_strong(self, nullptr);
    std::unique_lock<std::shared_mutex> hold(lock_);
    entries_.clear();
    count_ = 0;
    jmtHits.store(0);
}

unsigned long JuncMapTable::listPoints(std::vector<std::string>* points) {
    JunctionTable* table;
    {
        std::lock_guard<std::mutex> pointing(tableMutex_);
        table = table_;
    }
    if (table == nullptr) return 0;
    return table->listJunctions(points);
}

unsigned long JuncMapTable::create() {
    // No file configured: nothing to map, and nothing to complain about.
    if (fileName_.empty()) {
        entries_.clear();
        count_ = 0;
        return 0;
    }
    struct stat attributes {};
    if (stat(fileName_.c_str(), &attributes) != 0 && errno == ENOENT) {
        KV_SVC_MSG_UTF8(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_notice, QNFWM1467I,
                        fileName_.c_str());
        return QNFWM1467I;
    }
    unsigned long st = 0;
    char* text = read_in_file(fileName_.c_str(), 0, nullptr, 0, &st);
    if (text == nullptr) {
        KV_SVC_MSG_UTF8(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_notice, QNFWM1468I,
                        fileName_.c_str());
        return QNFWM1461E;
    }
    int expected = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') ++expected;
    }
    std::vector<Entry> fresh;
    std::set<std::string> patterns;
    unsigned long result = 0;
    const char* line = text;
    for (const char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
        std::string point;
        std::string pattern;
        const bool complete = twoWords(line, end, &point, &pattern);
        // A comment line never fails the load, however many words it has.
        const char* first = line;
        while (first < end && isBlank(*first)) ++first;
        if (first < end && *first == '#') {
            --expected;
            continue;
        }
        if (!complete) {
            if (expected == 1) {
                KV_SVC_MSG_UTF8(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_notice, QNFWM1466I,
                                fileName_.c_str());
                result = QNFWM1464I;
                break;
            }
            --expected;
            continue;
        }
        Entry entry;
        entry.pattern = lowerCase(pattern.c_str());
        entry.point = point;
        if (!patterns.insert(entry.pattern).second) {
            KV_SVC_MSG_UTF8(webmisc_svc_handle, wwm_s_cfg, svc_c_sev_notice, QNFWM1465I,
                            fileName_.c_str());
            result = QNFWM1469I;
            break;
        }
        fresh.push_back(std::move(entry));
    }
    free_readin_file(text);
    if (result != 0) return result;
    entries_.swap(fresh);
    count_ = static_cast<int>(entries_.size());
    return 0;
}

void JuncMapTable::remarkFrom(const std::vector<std::string>& points) {
    const std::set<std::string> existing(points.begin(), points.end());
    for (Entry& entry : entries_) entry.valid = existing.count(entry.point) != 0;
}

void JuncMapTable::remarkValidJunctions() {
    if (count_ == 0) return;
    std::vector<std::string> points;
    const unsigned long st = listPoints(&points);
    if (st != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1219E, st);
        return;
    }
    remarkFrom(points);
}

void JuncMapTable::junctionTableChanged(JunctionTable* table) {
    followTable(table, &table_, tableMutex_);
    std::vector<std::string> points;
    const unsigned long st = listPoints(&points);
    std::unique_lock<std::shared_mutex> hold(lock_);
    if (count_ == 0) return;
    if (st != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1219E, st);
        return;
    }
    remarkFrom(points);
}

bool JuncMapTable::getJunctionName(const char* path, char** junction) {
    const std::string lowered = lowerCase(path);
    for (const Entry& entry : entries_) {
        if (entry.valid && wildmat(lowered.c_str(), entry.pattern.c_str()) == 1) {
            *junction = strdup(entry.point.c_str());
            if (*junction == nullptr) return false;
            jmtHits.fetch_add(1);
            return true;
        }
    }
    return false;
}

bool JuncMapTable::mapRequest(const char* path, char** junction) {
    *junction = nullptr;
    JuncMapTable* table = instance_.load();
    if (table == nullptr || path == nullptr || table->count_.load(std::memory_order_acquire) == 0) return false;
    std::shared_lock<std::shared_mutex> hold(table->lock_);
    return table->getJunctionName(path, junction);
}

bool JuncMapTable::junctionInTable(const char* point) {
    JuncMapTable* table = instance_.load();
    if (table == nullptr || point == nullptr || table->count_.load(std::memory_order_acquire) == 0) return false;
    std::shared_lock<std::shared_mutex> hold(table->lock_);
    for (const Entry& entry : table->entries_) {
        if (entry.valid && entry.point == point) return true;
    }
    return false;
}

void JuncMapTable::clear() {
    JuncMapTable* table = instance_.load();
    if (table == nullptr) return;
    std::unique_lock<std::shared_mutex> hold(table->lock_);
    table->entries_.clear();
    table->count_ = 0;
}

unsigned long JuncMapTable::reload() {
    JuncMapTable* table = instance_.load();
    if (table == nullptr) return 0;
    std::vector<std::string> points;
    const unsigned long listed = table->listPoints(&points);
    std::unique_lock<std::shared_mutex> hold(table->lock_);
    const unsigned long st = table->create();
    if (st != 0) return st;
    if (table->count_ == 0) return 0;
    if (listed != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1219E, listed);
        return 0;
    }
    table->remarkFrom(points);
    return 0;
}
