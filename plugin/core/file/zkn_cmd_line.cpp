// The command line and response-file options of the configuration program.
#include "zkn/zkn_cmd_line.h"

#include <string.h>

#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_stanza_file.h"

namespace {

constexpr unsigned long kAlreadyInitialized = 0x35f0200ful;  // DVZIC0015E
constexpr unsigned long kNotInitialized = 0x35f02010ul;      // DVZIC0016E
constexpr unsigned long kNoData = 0x35f02002ul;              // DVZIC0002E
constexpr unsigned long kNoMemory = 0x35f0200cul;            // DVZIC0012E
constexpr uint32_t kBuckets = 29;

unsigned long toUTF8(const char* text, int length, ZKNString& out) {
    ZKNCPToUTF8Converter converter(zknsvc_get_local_code_page());
    return converter.doAppend(out, text, length);
}

unsigned long toLCP(const char* text, int length, ZKNLCPString& out) {
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    return converter.doAppend(out, text, length);
}

bool fillLocal(ZKNCmdLine::Option& o, const char* value, int length, const char* file, const char* stanza) {
    return o.value.append(value, length) != 0 && o.sourceFile.append(file, -1) != 0 &&
           o.sourceStanza.append(stanza, -1) != 0;
}

bool fillUTF8(ZKNCmdLine::OptionUTF8& o, const char* value, int length, const char* file, const char* stanza) {
    return toUTF8(value, length, o.value) == 0 && toUTF8(file, -1, o.sourceFile) == 0 &&
           toUTF8(stanza, -1, o.sourceStanza) == 0;
}

}  // namespace

ZKNCmdLine::ZKNCmdLine()
    : m_initialized(false),
      m_hasCmdName(false),
      m_options(nullptr, 0, true),
      m_optionsUTF8(nullptr, 0, true),
      m_duplicates(nullptr, 0, true),
      m_duplicatesUTF8(nullptr, 0, true),
      m_invalid(nullptr, 0, false),
      m_invalidUTF8(nullptr, 0, false),
      m_invalidBuilt(false),
      m_invalidUTF8Built(false) {}

ZKNCmdLine::~ZKNCmdLine() {
    // The invalid tables point at records the option tables own.
    m_invalid.delEntries();
    m_invalidUTF8.delEntries();
}

unsigned long ZKNCmdLine::add(const char* name, int nameLength, const char* value, int valueLength,
                              const char* file, const char* stanza) {
    ZKNLCPString lookup(name, nameLength);
    const Option* present = m_options.find(lookup);
    if (present != nullptr) {
        const bool same = present->value.getLen() == valueLength &&
                          (valueLength == 0 || memcmp(present->value.getData(), value, valueLength) == 0);
        // The first value given wins; the same value again changes nothing.
        if (same) return 0;
    }
    auto* key = new (nullptr) ZKNLCPString(name, nameLength);
    auto* record = new (nullptr) Option;
    auto* keyUTF8 = new (nullptr) ZKNString;
    auto* recordUTF8 = new (nullptr) OptionUTF8;
    if (key == nullptr || record == nullptr || keyUTF8 == nullptr || recordUTF8 == nullptr ||
        !fillLocal(*record, value, valueLength, file, stanza) ||
        !fillUTF8(*recordUTF8, value, valueLength, file, stanza) || toUTF8(name, nameLength, *keyUTF8) != 0) {
        delete key;
        delete record;
        delete keyUTF8;
        delete recordUTF8;
        return kNoMemory;
    }
    OptionTable& local = present != nullptr ? m_duplicates : m_options;
    OptionTableUTF8& utf8 = present != nullptr ? m_duplicatesUTF8 : m_optionsUTF8;
    if (local.add(key, record) != 0) {
        delete key;
        delete record;
        delete keyUTF8;
        delete recordUTF8;
        return kNoMemory;
    }
    if (utf8.add(keyUTF8, recordUTF8) != 0) {
        delete keyUTF8;
        delete recordUTF8;
        return kNoMemory;
    }
    return 0;
}

unsigned long ZKNCmdLine::initialize(int argc, char** argv) {
    if (m_initialized) return kAlreadyInitialized;
    m_initialized = true;
    if (!m_options.setup(kBuckets) || !m_optionsUTF8.setup(kBuckets) || !m_duplicates.setup(kBuckets) ||
        !m_duplicatesUTF8.setup(kBuckets) || !m_invalid.setup(kBuckets) || !m_invalidUTF8.setup(kBuckets))
        return kNoMemory;
    int i = 0;
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '-') {
        m_hasCmdName = true;
        if (m_cmdName.append(argv[0], -1) == 0 || toUTF8(argv[0], -1, m_cmdNameUTF8) != 0) return kNoMemory;
        i = 1;
    }
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '-') continue;
        const char* value = "";
        if (i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') value = argv[++i];
        if (unsigned long st = add(arg + 1, static_cast<int>(strlen(arg + 1)), value,
                                   static_cast<int>(strlen(value)), "", ""))
            return st;
    }
    return 0;
}

unsigned long ZKNCmdLine::loadRspFile(const ZKNLCPStringRef& path, const ZKNLCPStringRef& stanza) {
    if (!m_initialized) return kNotInitialized;
    const char* file = path.getNullTermData();
    const char* name = stanza.getNullTermData();
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(file, ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) return status != 0 ? status : ZKN_STZ_OPEN_FAILED;
    unsigned long result = 0;
    if (zknStzMoveStanza(f, name) != 1) {
        result = f->status;
    } else {
        for (int more = zknStzMoveFirstEntry(f); more == 1 && f->key != nullptr; more = zknStzMoveNextEntry(f)) {
            const char* value = f->value != nullptr ? f->value : "";
            result = add(f->key, static_cast<int>(strlen(f->key)), value, static_cast<int>(strlen(value)), file,
                         name);
            if (result != 0) break;
        }
        if (result == 0) result = f->status;
    }
    zknStzFileClose(f);
    return result;
}

unsigned long ZKNCmdLine::loadRspFile(const ZKNStringRef& path, const ZKNStringRef& stanza) {
    ZKNLCPString localPath, localStanza;
    if (toLCP(path.getData(), path.getLen(), localPath) != 0 ||
        toLCP(stanza.getData(), stanza.getLen(), localStanza) != 0)
        return kNoMemory;
    return loadRspFile(ZKNLCPStringRef(localPath.getNullTermData()), ZKNLCPStringRef(localStanza.getNullTermData()));
}

unsigned long ZKNCmdLine::findOption(const ZKNString& name, ZKNStringRef& value) const {
    if (!m_initialized) return kNotInitialized;
    const OptionUTF8* o = m_optionsUTF8.find(name);
    if (o == nullptr) return kNoData;
    value.set(o->value.getData(), o->value.getLen(), true);
    return 0;
}

unsigned long ZKNCmdLine::findOption(const ZKNLCPString& name, ZKNLCPStringRef& value) const {
    if (!m_initialized) return kNotInitialized;
    const Option* o = m_options.find(name);
    if (o == nullptr) return kNoData;
    value.set(o->value.getData(), o->value.getLen(), true);
    return 0;
}

unsigned long ZKNCmdLine::findOptionSource(const ZKNString& name, ZKNStringRef& file) const {
    if (!m_initialized) return kNotInitialized;
    const OptionUTF8* o = m_optionsUTF8.find(name);
    if (o == nullptr) return kNoData;
    file.set(o->sourceFile.getData(), o->sourceFile.getLen(), true);
    return 0;
}

void ZKNCmdLine::markLocal(const char* name, int length) {
    ZKNLCPString local(name, length);
    if (Option* o = m_options.find(local)) o->validated = true;
    ZKNString utf8;
    if (toUTF8(name, length, utf8) != 0) return;
    if (OptionUTF8* o = m_optionsUTF8.find(utf8)) o->validated = true;
}

void ZKNCmdLine::markUTF8(const char* name, int length) {
    ZKNString utf8(name, length);
    if (OptionUTF8* o = m_optionsUTF8.find(utf8)) o->validated = true;
    ZKNLCPString local;
    if (toLCP(name, length, local) != 0) return;
    if (Option* o = m_options.find(local)) o->validated = true;
}

void ZKNCmdLine::validated(const ZKNString& name) {
    if (m_initialized) markUTF8(name.getData(), name.getLen());
}
void ZKNCmdLine::validated(const ZKNLCPString& name) {
    if (m_initialized) markLocal(name.getData(), name.getLen());
}
void ZKNCmdLine::validated(const ZKNStringRef& name) {
    if (m_initialized) markUTF8(name.getData(), name.getLen());
}
void ZKNCmdLine::validated(const ZKNLCPStringRef& name) {
    if (m_initialized) markLocal(name.getData(), name.getLen());
}

const ZKNCmdLine::OptionTable& ZKNCmdLine::invalidOptions() {
    if (!m_invalidBuilt) {
        m_invalidBuilt = true;
        m_options.forEach([this](ZKNLCPString& key, Option* o) {
            if (!o->validated) m_invalid.add(&key, o);
        });
    }
    return m_invalid;
}

const ZKNCmdLine::OptionTableUTF8& ZKNCmdLine::invalidOptionsUTF8() {
    if (!m_invalidUTF8Built) {
        m_invalidUTF8Built = true;
        m_optionsUTF8.forEach([this](ZKNString& key, OptionUTF8* o) {
            if (!o->validated) m_invalidUTF8.add(&key, o);
        });
    }
    return m_invalidUTF8;
}

unsigned long ZKNCmdLine::getNumOptions() const {
    if (!m_initialized) return kNotInitialized;
    return static_cast<unsigned long>(m_options.getCount());
}

unsigned long ZKNCmdLine::getCmdName(ZKNLCPStringRef& name) const {
    if (!m_initialized) return kNotInitialized;
    if (!m_hasCmdName) return kNoData;
    name.set(m_cmdName.getData(), m_cmdName.getLen(), true);
    return 0;
}

unsigned long ZKNCmdLine::getCmdName(ZKNStringRef& name) const {
    if (!m_initialized) return kNotInitialized;
    if (!m_hasCmdName) return kNoData;
    name.set(m_cmdNameUTF8.getData(), m_cmdNameUTF8.getLen(), true);
    return 0;
}
