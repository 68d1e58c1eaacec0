// Memory debugging as stanza "debug" of the configuration sets it.
#include <new>

#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_config_mgr.h"

namespace {

// Reads the memory settings through a configuration schema and passes them to configure(). The
// enumerators are the positions shared by the table of keys and the array of values, so index 3 is
// both "memory-stats-period" and the period variable; a new key needs its place in all three.
// Nothing is configured unless loading succeeds.
enum { kOn, kOff, kStats, kPeriod, kKeys };

}  // namespace

unsigned long ZKNMemDebug::initialize(ZKNConfigMgr* mgr) {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNMemDebug");
    if (schema == nullptr) return ZKN_CONFIG_NO_MEMORY;
    static const struct {
        const char* key;
        const char* fallback;
    } kEntries[kKeys] = {{"memory-on", nullptr}, {"memory-off", nullptr}, {"memory-stats", "false"},
                         {"memory-stats-period", nullptr}};
    for (const auto& e : kEntries) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            delete schema;
            return ZKN_CONFIG_NO_MEMORY;
        }
        entry->set("debug", e.key, false, e.fallback);
        schema->addEntry(entry);
    }
    // From here on this function no longer deletes the schema, not even when loading fails.
    mgr->registerSchema(schema, nullptr, false);

    ZKNConfigMVString on, off;
    ZKNConfigBoolean stats;
    ZKNConfigInt period;
    ZKNConfigData* values[kKeys] = {&on, &off, &stats, &period};
    const uint32_t status = schema->loadData(values, -1);
    if (status != 0) return status;

    ZKNList<ZKNString> on_names(nullptr, true), off_names(nullptr, true);
    ZKNStringRef name;
    for (auto [value, names] : {std::pair{&on, &on_names}, std::pair{&off, &off_names}}) {
        value->resetIterator();
        while (value->next(&name)) names->append(new (nullptr) ZKNString(name.getData(), name.getLen()));
    }
    // A missing, zero or negative period becomes 0, which configure() takes as leaving the period
    // unchanged.
    const uint32_t seconds = period.hasValue() && period.getValue() > 0 ? static_cast<uint32_t>(period.getValue()) : 0;
    configure(on_names, off_names, stats.getValue(), seconds);
    return 0;
}
