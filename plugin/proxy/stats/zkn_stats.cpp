/*
 * Ties a statistics component to the kv service and provides the timing and record helpers that
 * components share. initialize() registers the object and looks for its name in the settings,
 * finalize() switches it on if it was named, and shutdown() or the destructor unregisters it. The
 * service reaches the object through the static callbacks, which get it back as their context
 * pointer. m_on decides whether times are taken, and m_lock guards the totals that stopTiming()
 * updates.
 */
#include "zkn/zkn_stats.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <new>
#include <mutex>

#include "kv/kv_msg.h"
#include "kv/kv_trace.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_high_precision_timer.h"

ZKNStats::ZKNStats()
    : m_on(false),
      m_fixed(false),
      m_recordCount(-1),
      m_enabledAtStart(false),
      m_statsHandle(nullptr),
      m_registered(false) {
    pthread_rwlock_init(&m_lock, nullptr);
}

ZKNStats::~ZKNStats() {
    // The service holds this object as its context, so it must be unregistered before the memory
    // goes.
    if (m_registered) ZKNStats::unregisterComponent();
    pthread_rwlock_destroy(&m_lock);
}

bool ZKNStats::valueNames(const std::string& value, const std::string& name) {
    // A value shorter than the name compares unequal, so the index below stays within the value.
    if (value.compare(0, name.size(), name) != 0) return false;
    return value.size() == name.size() || isspace(static_cast<unsigned char>(value[name.size()]));
}

unsigned long ZKNStats::readStatsValues(ZKNConfigMgr& config, std::vector<std::string>* values) {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNStats");
    if (schema == nullptr) return DVZIC0012E;
    for (const char* key : {"stats", "logcfg"}) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            delete schema;
            return DVZIC0012E;
        }
        entry->set("aznapi-configuration", key, false, nullptr);
        schema->addEntry(entry);
    }
    if (const uint32_t status = config.registerSchema(schema, nullptr, false)) {
        // A schema that was not registered still belongs to this method; once registered it is not
        // deleted here, even if loading fails.
        delete schema;
        return status;
    }
    // Each line is one value: a "stats" value may go on after the name.
    ZKNConfigMVString stats, logcfg;
    stats.ignoreCommas = logcfg.ignoreCommas = true;
    ZKNConfigData* targets[] = {&stats, &logcfg};
    if (const uint32_t status = schema->loadData(targets, -1)) return status;
    stats.resetIterator();
    ZKNStringRef value;
    while (stats.next(&value)) values->emplace_back(value.getData(), static_cast<size_t>(value.getLen()));
    return 0;
}

unsigned long ZKNStats::initialize(ZKNConfigMgr& config) {
    // Registered first: if reading the settings then fails, the component stays registered until
    // shutdown() or the destructor.
    unsigned long status = registerComponent();
    if (status != 0) return status;
    std::vector<std::string> values;
    if ((status = readStatsValues(config, &values)) != 0) return status;
    takeStatsValues(values);
    return 0;
}

void ZKNStats::takeStatsValues(const std::vector<std::string>& values) {
    m_enabledAtStart = false;
    for (const std::string& value : values) {
        if (valueNames(value, m_name)) {
            m_enabledAtStart = true;
            break;
        }
    }
}

unsigned long ZKNStats::initialize(const std::vector<std::string>& statsValues) {
    unsigned long status = registerComponent();
    if (status != 0) return status;
    takeStatsValues(statsValues);
    return 0;
}

unsigned long ZKNStats::finalize() {
    // This only switches on; a component whose constructor set m_on is left as it is.
    if (m_enabledAtStart) statsOn();
    return 0;
}

unsigned long ZKNStats::shutdown() { return m_registered ? unregisterComponent() : 0; }

unsigned long ZKNStats::registerComponent() {
    // m_recordCount starts at -1, so a component that never set it is refused here.
    if (m_recordCount < 1 || m_name.size() < 9) return DVZIC0016E;
    if (m_registered) return DVZIC0015E;
    // A fixed component cannot be switched from outside.
    const kv_stats_descriptor_t record = {this,
                                          m_fixed ? nullptr : statisticsOn,
                                          m_fixed ? nullptr : statisticsOff,
                                          statisticsReset,
                                          statisticsGet,
                                          static_cast<uintptr_t>(m_recordCount),
                                          statisticsFreeString};
    kv_trace_component_public* handle = nullptr;
    unsigned long status = kv_trace_register_component(m_name.c_str(), &handle);
    // A name already known to tracing is no failure: its handle is looked up and the statistics
    // are attached to it.
    if (status == KV_TRACE_S_ALREADY_REGISTERED) status = kv_trace_get_handle(m_name.c_str(), &handle);
    if (status == 0) status = kv_stats_register_component(handle, &record);
    m_registered = status == 0;
    m_statsHandle = status == 0 ? handle : nullptr;
    return status;
}

unsigned long ZKNStats::unregisterComponent() {
    if (!m_registered) return DVZIC0016E;
    ZKN_ASSERT(m_statsHandle);
    unsigned long status = kv_stats_unregister_component(m_statsHandle);
    // On failure the object stays marked as registered, so the destructor tries again.
    if (status == 0) m_registered = false;
    return status;
}

void ZKNStats::statsFreeString(char* text) { free(text); }

namespace {

// The label's catalog text without its identifier, made once per label and
// kept for the process (the service prints with it, it never frees it).
const char* labelFormat(unsigned long label) {
    static std::mutex mutex;
    static std::map<unsigned long, std::string> formats;
    // The returned pointers outlive the lock: map nodes do not move on later inserts, and no entry
    // is erased or changed.
    std::lock_guard<std::mutex> guard(mutex);
    auto found = formats.find(label);
    if (found != formats.end()) return found->second.c_str();
    unsigned long status = 0;
    char* text = kv_msg_get_msg(label, &status);
    std::string format = text != nullptr ? text : "%ld";
    free(text);
    const size_t gap = format.find("   ");
    // A gap at index 10 follows a ten-character identifier, and 13 characters are cut. A gap
    // elsewhere is the label's own padding, such as index 18 in Session cache hits, and is left
    // alone.
    if (gap == 10) format.erase(0, gap + 3);
    return formats.emplace(label, format).first->second.c_str();
}

}  // namespace

void ZKNStats::numberRecord(kv_stats_record_t* record, unsigned long label, int64_t value) {
    record->kind = static_cast<uint32_t>(label);
    record->format = labelFormat(label);
    record->type = KV_STATS_VALUE_NUMBER;
    record->value = value;
}

void ZKNStats::startTiming(ZKNHighPrecisionTimer& timer) {
    if (m_on) timer.start();
}

bool ZKNStats::timingStopped(ZKNHighPrecisionTimer& timer, int64_t* elapsed) {
    *elapsed = 0;
    // The order matters: the timer is stopped only while the component is on, and the elapsed time
    // is read only after a successful stop. A timer that was not started adds nothing.
    return m_on && timer.stop() == 0 && timer.getElapsedTime(elapsed) == 0;
}

// The time is taken before the lock, so waiting for the lock is not counted. count may be null, as
// for authentication, where _result() does the counting.
void ZKNStats::stopTiming(ZKNHighPrecisionTimer& timer, int64_t& total, int64_t& maximum, int64_t* count) {
    int64_t elapsed = 0;
    if (!timingStopped(timer, &elapsed)) return;
    pthread_rwlock_wrlock(&m_lock);
    if (count != nullptr) ++*count;
    total += elapsed;
    if (elapsed > maximum) maximum = elapsed;
    pthread_rwlock_unlock(&m_lock);
}

void ZKNStats::textRecord(kv_stats_record_t* record, unsigned long label, const char* text) {
    record->kind = static_cast<uint32_t>(label);
    record->format = labelFormat(label);
    record->type = KV_STATS_VALUE_TEXT;
    // The address of the copy travels in the integer value; statisticsFreeString() is the callback
    // that releases it with free().
    record->value = static_cast<int64_t>(reinterpret_cast<intptr_t>(strdup(text != nullptr ? text : "")));
}

void ZKNStats::timeRecord(kv_stats_record_t* record, unsigned long label, int64_t milliseconds) {
    ZKNString text;
    ZKNHighPrecisionTimer::getFormattedTime(milliseconds, &text);
    textRecord(record, label, text.getData() != nullptr ? text.getData() : "");
}

// context is the this pointer given in registerComponent(); the same holds for the other
// callbacks.
void* ZKNStats::statisticsOn(void* context) {
    ZKN_ASSERT(context != nullptr && "arg");
    static_cast<ZKNStats*>(context)->statsOn();
    return nullptr;
}

void* ZKNStats::statisticsOff(void* context) {
    ZKN_ASSERT(context != nullptr && "arg");
    static_cast<ZKNStats*>(context)->statsOff();
    return nullptr;
}

void ZKNStats::statisticsReset(void* context) {
    ZKN_ASSERT(context != nullptr && "arg");
    static_cast<ZKNStats*>(context)->statsReset();
}

void ZKNStats::statisticsGet(void* context, kv_stats_record_t* records, int* count) {
    ZKN_ASSERT(context != nullptr && "arg");
    unsigned n = 0;
    static_cast<ZKNStats*>(context)->statsGet(records, &n);
    *count = static_cast<int>(n);
}

void ZKNStats::statisticsFreeString(void* context, char* text) {
    ZKN_ASSERT(context != nullptr && "arg");
    static_cast<ZKNStats*>(context)->statsFreeString(text);
}
