// The configuration manager: the file, the registered schemas, the dump.
#include <string.h>
#include <time.h>

#include "zkn/zkn_assert.h"
#include "zkn/zkn_config_mgr.h"

namespace {

constexpr const char kStars[] =
    "****************************************************************************";
constexpr const char kDashes[] =
    "----------------------------------------------------------------------------";
static_assert(sizeof kStars == 77 && sizeof kDashes == 77);

}  // namespace

ZKNConfigMgr::ZKNConfigMgr() : m_file(nullptr), m_schemas(nullptr, true) {}

ZKNConfigMgr::~ZKNConfigMgr() { shutdown(); }

uint32_t ZKNConfigMgr::initialize(const char* path) {
    if (m_file != nullptr) shutdown();
    m_path.set(path, -1);
    m_lcpPath.set("", 0);
    zkn_config_to_lcp(path, -1, m_lcpPath);
    uint32_t status = 0;
    m_file = zknStzFileOpen(m_lcpPath.getData(), ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED, &status);
    return m_file != nullptr ? 0 : status;
}

uint32_t ZKNConfigMgr::add(ZKNConfigSchema* schema, config_schemas_e kind, int* index, bool validateNow) {
    ZKN_ASSERT(m_file);
    schema->setStanzaFile(m_file);
    if (index != nullptr) *index = m_schemas.getCount();
    m_schemas.append(new SchemaEntry{schema, kind});
    if (validateNow) schema->setStatus(schema->validate());
    return 0;
}

uint32_t ZKNConfigMgr::registerSchema(ZKNConfigEntriesSchema* schema, int* index, bool validateNow) {
    return add(schema, ZKN_ENTRIES_SCHEMA, index, validateNow);
}

uint32_t ZKNConfigMgr::registerSchema(ZKNConfigStanzaSchemaT<ZKNString>* schema, int* index, bool validateNow) {
    return add(schema, ZKN_STANZA_SCHEMA, index, validateNow);
}

uint32_t ZKNConfigMgr::registerSchema(ZKNConfigStanzaSchemaT<ZKNLCPString>* schema, int* index, bool validateNow) {
    return add(schema, ZKN_LCP_STANZA_SCHEMA, index, validateNow);
}

uint32_t ZKNConfigMgr::findSchema(int index, ZKNConfigSchema** out) {
    ZKN_ASSERT(m_file);
    if (index < 0 || index >= m_schemas.getCount()) return ZKN_CONFIG_NOT_AVAILABLE;
    auto it = m_schemas.begin();
    while (it.index() < index) it.next();
    *out = it.element()->schema;
    return 0;
}

uint32_t ZKNConfigMgr::dump(FILE* out) const {
    const time_t now = time(nullptr);
    char when[64];
    fprintf(out, "%s\n%s%s\n\n", kStars, ctime_r(&now, when), kStars);
    for (auto it = m_schemas.begin(); it.valid(); it.next()) {
        const SchemaEntry* entry = it.element();
        // A schema registered again (each C interface call registers one)
        // is shown once.
        bool shown = false;
        for (auto earlier = m_schemas.begin(); !shown && earlier.index() < it.index(); earlier.next())
            shown = earlier.element()->kind == entry->kind && earlier.element()->schema->matches(entry->schema);
        if (shown) continue;
        const ZKNString& name = entry->schema->getName();
        fprintf(out, "\n---- Schema: %s %.*s\n", name.getData(), 61 - name.getLen(), kDashes);
        const uint32_t status = entry->schema->dumpSchema(out);
        if (status != 0) return status;
    }
    fprintf(out, "\n%s\n\n", kStars);
    fflush(out);
    return 0;
}

uint32_t ZKNConfigMgr::shutdown() {
    if (m_file == nullptr) return 0;
    while (!m_schemas.isEmpty()) {
        delete m_schemas.getHead()->element->schema;
        m_schemas.remove(m_schemas.getHead());
    }
    zknStzFileClose(m_file);
    m_file = nullptr;
    return 0;
}
