/* What every module library is made of beside its kinds: the exported
 * factories, the version data the installation's version tool finds in the
 * file, the "initialized" flag of kinds that hold state, reading the module
 * instance's configuration from its stanza (qualified by the virtual host),
 * the class-wide allocators of the library's session-data classes, and the
 * registration of its session-data types.
 *
 * A library's source file typically reads:
 *
 *     ZKN_MODULE_VERSION_DATA()
 *     ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNMyModule)
 *     ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNMyAuthModule)
 */
#ifndef ZKN_MODULE_LIBRARY_H
#define ZKN_MODULE_LIBRARY_H

#include <stdint.h>

#include <new>
#include <string>
#include <vector>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"
#include "zkn/zkn_version.h"

class ZKNCachingAllocator;
class ZKNConfigMgr;
class ZKNConfigData;
class ZKNConfigEntriesSchema;

/* Defines the exported factory `symbol`, whose argument is a Base** and
 * which makes a Class over the C heap: 0, or 0x35f0200c without memory. */
#define ZKN_MODULE_FACTORY(symbol, Base, Class)                                      \
    ZKN_MODULE_EXPORT uint32_t symbol(Base** out) {                                  \
        Class* object = new (static_cast<ZKNAllocator*>(nullptr)) Class;            \
        if (out != nullptr) *out = object;                                           \
        return object != nullptr ? 0u : 0x35f0200cu;                                 \
    }

/* The version record (zkn/zkn_version.h): four marker strings and four
 * exported pointers to the values past their markers. The values are build
 * settings. */
#define ZKN_MODULE_VERSION_DATA() ZKN_LIBRARY_VERSION_DATA()

/* A terminated copy of the text that lives until the process ends, one
 * per distinct text; null when memory runs out. Session data refer to
 * their instance names, and a session may outlive the module instance that
 * made its data (a reload). */
const char* zkn_module_intern_name(const ZKNStringRef& text);

/* The "initialized" flag of a kind that holds state of its own. */
class ZKNModuleInitFlag {
public:
    /* 0 and set; 0x35f0200f (nothing changes) when already set. */
    uint32_t begin();
    /* An initialize that failed after begin, and shutdown. */
    void clear() { m_initialized = false; }
    bool initialized() const { return m_initialized; }

private:
    bool m_initialized = false;
};

/* The configuration of one module instance: keys declared in the stanza
 * named after the instance, qualified by the virtual host, so that
 * "[<instance>:<host>]" wins over "[<instance>]", which wins over the
 * default. Keys of other stanzas (such as "kvweb-plugins") may be added
 * unqualified. Values are read in one load. */
class ZKNModuleConfig {
public:
    /* kMultiString: a key that may be given several times; every value is
     * kept whole (commas and all), in the file's order. */
    enum value_kind_e { kString = 0, kBoolean = 1, kInteger = 2, kEnum = 3, kMultiString = 4 };
    /* How a missing key is reported. */
    enum report_e {
        /* Required: DVZIC0222E, load answers 0x35f020dc. Defaulted: DVZIC0223W. */
        kInstanceMessages = 0,
        /* Required: DVZIC0211E, load answers 0x35f020d6. Defaulted: DVZIC0221W. */
        kStanzaMessages = 1,
    };

    /* For the kind's or the module object's instance. */
    explicit ZKNModuleConfig(const ZKNModuleIF& kind, report_e report = kInstanceMessages);
    explicit ZKNModuleConfig(const ZKNModule& module, report_e report = kInstanceMessages);
    ZKNModuleConfig(const ZKNModuleConfig&) = delete;
    ZKNModuleConfig& operator=(const ZKNModuleConfig&) = delete;
    ~ZKNModuleConfig();

    /* Declares a key of the instance's stanza; defaultText null: none.
     * words: the enumeration's words (null-terminated list) for kEnum.
     * required: a missing value fails the load. warnDefault: a default
     * applied is warned. The key's index (order of declaration) or -1
     * without memory. */
    int add(const char* key, value_kind_e kind, const char* defaultText, bool required = false,
            bool warnDefault = false, const char** words = nullptr);
    /* A key of another stanza, qualified by the host like the instance's
     * own ("[<stanza>:<host>]" before "[<stanza>]"). */
    int addQualified(const char* stanza, const char* key, value_kind_e kind, const char* defaultText);
    /* A key of another stanza, not qualified by the host. */
    int addGlobal(const char* stanza, const char* key, value_kind_e kind, const char* defaultText,
                  bool warnDefault = false);

    /* Registers the schema (validating it when asked) and loads every key;
     * reports missing required keys and applied defaults. 0 or a status. */
    uint32_t load(bool validate = false);

    bool hasValue(int index) const;
    bool isFromDefault(int index) const;
    /* null when unset. */
    const char* string(int index) const;
    bool boolean(int index) const;
    int32_t integer(int index) const;
    /* The index of the matched word, -1 when unset. */
    int enumIndex(int index) const;
    /* The values of a kMultiString key in order (a single one for the
     * other kinds that hold text); empty when unset. */
    std::vector<std::string> strings(int index) const;

private:
    struct Impl;

    ZKNConfigMgr* m_configMgr;
    ZKNString m_instance;
    ZKNString m_vhost;
    report_e m_report;
    Impl* m_impl;
};

/* The class-wide fixed-block allocator of a session-data class and the
 * count of the kinds that use it. The first user makes it, the last one
 * destroys it; making an object without it is a programming error. */
class ZKNSessionDataClassAllocator {
public:
    /* memory type 0x35f02f94, flags 6, 100 blocks of blockSize. */
    explicit ZKNSessionDataClassAllocator(uint64_t blockSize) : m_blockSize(blockSize) {}
    ZKNSessionDataClassAllocator(const ZKNSessionDataClassAllocator&) = delete;
    ZKNSessionDataClassAllocator& operator=(const ZKNSessionDataClassAllocator&) = delete;
    ~ZKNSessionDataClassAllocator();

    /* 0, 0x35f0200c, or the pool's creation status. */
    uint32_t acquire();
    void release();
    /* Asserts that the allocator exists. */
    ZKNAllocator* get() const;
    int users() const { return m_users; }

private:
    uint64_t m_blockSize;
    ZKNCachingAllocator* m_allocator = nullptr;
    int m_users = 0;
};

/* One session-data type of a module instance: its creator, made with the
 * type name and the instance name, and the key the framework gives the
 * pair. Kinds use the key with the session's data; the framework uses the
 * creator to rebuild the data from its marshalled form. Registered in
 * initialize, released in shutdown. */
template <class Creator>
class ZKNModuleSessionDataType {
public:
    ZKNModuleSessionDataType() = default;
    ZKNModuleSessionDataType(const ZKNModuleSessionDataType&) = delete;
    ZKNModuleSessionDataType& operator=(const ZKNModuleSessionDataType&) = delete;
    ~ZKNModuleSessionDataType() { release(); }

    /* 0, 0x35f0200f when registered already, 0x35f0200c, or the key
     * manager's status (nothing is kept then). */
    uint32_t registerFor(ZKNModule& module, const char* typeName) {
        if (m_creator != nullptr) return 0x35f0200fu;
        const ZKNStringRef type(typeName);
        const ZKNStringRef instance(module.name().getData(), module.name().getLen());
        m_creator = new (std::nothrow) Creator(type, instance);
        if (m_creator == nullptr) return 0x35f0200cu;
        const uint32_t status = module.createSessionDataKey(type, instance, &m_key, m_creator);
        if (status != 0) release();
        return status;
    }
    void release() {
        delete m_creator;
        m_creator = nullptr;
        m_key = -1;
    }
    int key() const { return m_key; }
    const Creator* creator() const { return m_creator; }

private:
    Creator* m_creator = nullptr;
    int m_key = -1;
};

#endif
