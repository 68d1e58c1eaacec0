#include "zkn/module/zkn_session_data_mgr.h"

#include <string>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_trace.h"
#include "zkn_session_data_names.h"

const ZKNStringRef ZKNSessionDataMgr::m_sessionListName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.session-data-objects");
const ZKNStringRef ZKNSessionDataMgr::m_sessionListInstance = ZKN_SESSION_DATA_NAME("session");

namespace {
constexpr uint32_t kSvcModule = 6;  // "kvsarnik.module"

const int primed =
    zkn_prime_session_data_names({&ZKNSessionDataMgr::m_sessionListName, &ZKNSessionDataMgr::m_sessionListInstance});

const char* textOf(const ZKNStringRef& name) {
    const char* text = name.getNullTermData();
    return text != nullptr ? text : "";
}

std::string copyOf(const char* text, int length) { return std::string(text, static_cast<size_t>(length)); }

void emptyElement(ZKNSessionDataMgr::Element& element) { element = {nullptr, true, false}; }
}  // namespace

ZKNSessionDataMgr::ZKNSessionDataMgr(ZKNSession* session, const ZKNSessionDataKeyManager* keys,
                                     ZKNAllocator* allocator)
    : m_dataElements(0),
      m_trace(nullptr),
      m_elements(nullptr),
      m_allocator(allocator),
      m_keyManager(keys),
      m_session(session),
      m_list(allocator),
      m_listValid(false) {
    int count = (keys != nullptr ? keys->getNextKey() : 0) + 1;
    m_elements = static_cast<Element*>(
        ZKNAllocator::allocate(allocator, static_cast<uint64_t>(count) * sizeof(Element)));
    if (m_elements == nullptr) return;
    m_dataElements = count;
    for (int i = 0; i < count; ++i) emptyElement(m_elements[i]);
}

ZKNSessionDataMgr::~ZKNSessionDataMgr() {
    if (m_elements == nullptr) return;
    for (int i = m_dataElements - 1; i >= 0; --i)
        if (m_elements[i].object != nullptr && m_elements[i].owned) m_elements[i].object->deleteMe();
    ZKNAllocator::deallocate(m_allocator, m_elements);
}

uint32_t ZKNSessionDataMgr::addDataObj(int key, ZKNSessionData* data, bool owned) {
    if (m_elements == nullptr) return DVZIC0012E;
    ZKN_ASSERT(key >= 0 && key < m_dataElements);
    Element& element = m_elements[key];
    if (data == nullptr) {
        if (element.object != nullptr) {
            element.deleted = true;
            m_listValid = false;
        }
        return 0;
    }
    data->setSession(m_session);
    bool wasAbsent = element.object == nullptr || element.deleted;
    if (element.object != nullptr && element.object != data && element.owned) element.object->deleteMe();
    element = {data, owned, false};
    if (wasAbsent) m_listValid = false;
    return 0;
}

ZKNSessionData* ZKNSessionDataMgr::getDataObj(int key) const {
    if (m_elements == nullptr) return nullptr;
    ZKN_ASSERT(key < m_dataElements && key >= 0);
    const Element& element = m_elements[key];
    return element.deleted ? nullptr : element.object;
}

bool ZKNSessionDataMgr::hasChanged() const {
    for (int i = 0; i < m_dataElements; ++i) {
        const Element& element = m_elements[i];
        if (element.object != nullptr && (element.deleted || element.object->hasChanged())) return true;
    }
    return false;
}

void ZKNSessionDataMgr::commitChange() {
    for (int i = 0; i < m_dataElements; ++i) {
        Element& element = m_elements[i];
        if (element.object == nullptr) continue;
        if (element.deleted) {
            if (element.owned) element.object->deleteMe();
            emptyElement(element);
        } else {
            element.object->commitChange();
        }
    }
}

uint32_t ZKNSessionDataMgr::clear() {
    if (m_elements == nullptr) return DVZIC0012E;
    for (int i = 0; i < m_dataElements; ++i) {
        Element& element = m_elements[i];
        if (element.object != nullptr && element.owned) element.object->deleteMe();
        emptyElement(element);
    }
    m_listValid = false;
    return 0;
}

uint32_t ZKNSessionDataMgr::moveSessionData(ZKNSessionDataMgr* target) {
    if (m_elements == nullptr || target == nullptr || target->m_elements == nullptr) return DVZIC0012E;
    if (target == this) return 0;
    // Objects past the end of a smaller target would have no place there.
    if (target->m_dataElements < m_dataElements) return DVZIC0053E;
    target->clear();
    for (int i = 0; i < m_dataElements; ++i) {
        Element& element = m_elements[i];
        target->m_elements[i] = element;
        if (element.object != nullptr) element.object->setSession(target->m_session);
        emptyElement(element);
    }
    m_listValid = false;
    return 0;
}

const ZKNString& ZKNSessionDataMgr::getDataObjects() const {
    if (m_listValid) return m_list;
    m_list.clear();
    bool complete = true;
    for (int i = 0; i < m_dataElements && complete; ++i) {
        const Element& element = m_elements[i];
        if (element.object == nullptr || element.deleted) continue;
        complete = m_list.append(element.object->getTypeName()) != 0 && m_list.append('\t') != 0 &&
                   m_list.append(element.object->getInstanceName()) != 0 && m_list.append('\n') != 0;
    }
    // A list cut short for want of memory would make a reader drop objects:
    // hand out none and build it again next time.
    if (!complete) {
        m_list.clear();
        return m_list;
    }
    m_listValid = true;
    return m_list;
}

uint32_t ZKNSessionDataMgr::marshal(ZKNSessionDataStrings* table, bool all) {
    ZKN_ASSERT(m_trace);
    if (m_elements == nullptr) return DVZIC0012E;
    ZKNSessionDataStrings removed(m_allocator);
    for (int i = 0; i < m_dataElements; ++i) {
        Element& element = m_elements[i];
        ZKNSessionData* object = element.object;
        if (object == nullptr) continue;
        m_trace->ftrace(5, __FILE__, __LINE__, "marshalling session data for %s:%s", textOf(object->getTypeName()),
                        textOf(object->getInstanceName()));
        uint32_t status = 0;
        if (element.deleted) {
            removed.m_currentPrefix = object->getInstanceName();
            removed.m_currentPriority = object->getReplicationPriority();
            status = object->getData(removed);
        } else if (all || object->hasChanged()) {
            table->m_currentPrefix = object->getInstanceName();
            table->m_currentPriority = object->getReplicationPriority();
            status = object->getData(*table);
        }
        if (status != 0) {
            m_trace->ftrace(4, __FILE__, __LINE__, "failure : %#x >>>marshal", status);
            table->m_currentPrefix = m_sessionListInstance;
            return status;
        }
    }
    if (table->getCount() > 0) {
        table->m_currentPrefix = m_sessionListInstance;
        table->m_currentPriority = ZKNSessionData::kReplicated;
        const ZKNString& list = getDataObjects();
        // The list goes with its terminating NUL byte.
        (void)table->addBase64String(m_sessionListName, ZKNBuffer(reinterpret_cast<const unsigned char*>(list.getData()),
                                                                  list.getLen() + 1));
    }
    removed.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
        table->m_currentPrefix = key.prefix();
        table->m_currentPriority = data.priority();
        (void)table->addString(key.name(), ZKNStringRef(""));
    });
    // The prefixes set above refer to texts that do not outlive this call.
    table->m_currentPrefix = m_sessionListInstance;
    return 0;
}

uint32_t ZKNSessionDataMgr::createListed(const char* text, int length) {
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length && text[end] != '\n' && text[end] != '\0') ++end;
        int p = pos;
        while (p < end && text[p] == ' ') ++p;
        int typeStart = p;
        while (p < end && text[p] != '\t') ++p;
        int typeLength = p - typeStart;
        int instanceStart = p, instanceLength = 0;
        if (p < end) {
            ++p;
            while (p < end && text[p] == ' ') ++p;
            instanceStart = p;
            while (p < end && text[p] != '\t') ++p;
            instanceLength = p - instanceStart;
        }
        pos = end + 1;
        if (typeLength == 0 && instanceLength == 0) break;
        if (typeLength == 0 || instanceLength == 0) {
            std::string whole = copyOf(text, length);
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1066E, textOf(m_sessionListName),
                       textOf(m_sessionListInstance), whole.c_str());
            return DVZIC0053E;
        }
        ZKNStringRef type(text + typeStart, typeLength);
        ZKNStringRef instance(text + instanceStart, instanceLength);
        bool held = false;
        for (int i = 0; i < m_dataElements && !held; ++i) {
            Element& element = m_elements[i];
            if (element.object != nullptr && element.object->matchType(type, instance)) {
                if (element.deleted) m_listValid = false;
                element.deleted = false;
                held = true;
            }
        }
        if (held) continue;
        ZKNSessionData* object = nullptr;
        int key = -1;
        uint32_t status = m_keyManager != nullptr ? m_keyManager->create(type, instance, &object, &key) : DVZIC0053E;
        // A kind registered after this manager was made has no place in it:
        // the data comes from outside, so it counts as an unknown kind.
        if (status == 0 && (key < 0 || key >= m_dataElements)) {
            if (object != nullptr) object->deleteMe();
            object = nullptr;
            status = DVZIC0053E;
        }
        if (status != 0) {
            std::string typeText = copyOf(type.getData(), typeLength);
            std::string instanceText = copyOf(instance.getData(), instanceLength);
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1056E, typeText.c_str(),
                       instanceText.c_str());
            return status;
        }
        if (object != nullptr) addDataObj(key, object, true);
    }
    return 0;
}

uint32_t ZKNSessionDataMgr::unmarshal(ZKNSessionDataStrings* table) {
    ZKN_ASSERT(m_trace);
    if (m_elements == nullptr) return DVZIC0012E;
    table->m_currentPrefix = m_sessionListInstance;
    table->m_currentPriority = ZKNSessionData::kReplicated;
    ZKNString received(m_allocator);
    uint32_t status = table->getBase64String(m_sessionListName, &received);
    if (status == 0) {
        m_trace->ftrace(5, __FILE__, __LINE__, "Unmarshalling session data - data objects specified in change");
        status = createListed(received.getData(), received.getLen());
        m_listValid = false;
    } else if (status == DVZIC0002E) {
        m_trace->ftrace(5, __FILE__, __LINE__, "Unmarshalling session data - data objects not specified in change");
        ZKNString own(m_allocator);
        const ZKNString& list = getDataObjects();
        if (own.set(list) == 0) return DVZIC0012E;
        status = createListed(own.getData(), own.getLen());
    } else {
        m_trace->ftrace(5, __FILE__, __LINE__, "Unmarshalling session data - couldn't check for data objects: %#x",
                        status);
        return status;
    }
    if (status != 0) return status;

    for (int i = 0; i < m_dataElements; ++i) {
        Element& element = m_elements[i];
        ZKNSessionData* object = element.object;
        if (object == nullptr || element.deleted) continue;
        table->m_currentPrefix = object->getInstanceName();
        table->m_currentPriority = ZKNSessionData::kNotReplicated;
        m_trace->ftrace(5, __FILE__, __LINE__, "Unmarshalling session data for %s:%s", textOf(object->getTypeName()),
                        textOf(object->getInstanceName()));
        status = object->setData(*table);
        if (status == 0) continue;
        if (status == DVZIC0002E || status == DVZIC0053E) {
            m_trace->ftrace(5, __FILE__, __LINE__, "ignoring invalid data : %#x", status);
            continue;
        }
        m_trace->ftrace(4, __FILE__, __LINE__, "unmarshal failure : %#x", status);
        table->m_currentPrefix = m_sessionListInstance;
        return status;
    }
    table->m_currentPrefix = m_sessionListInstance;
    return 0;
}

uint32_t ZKNSessionDataMgr::constructTraceString(ZKNString* out) const {
    for (int i = 0; i < m_dataElements; ++i) {
        const Element& element = m_elements[i];
        const ZKNSessionData* object = element.object;
        if (object == nullptr) continue;
        ZKNSessionDataStrings entries(m_allocator);
        entries.m_currentPrefix = object->getInstanceName();
        entries.m_currentPriority = object->getReplicationPriority();
        if (object->getData(entries) != 0) continue;
        out->append("Session Data: ", -1);
        out->append(object->getTypeName());
        out->append(" - ", -1);
        out->append(object->getInstanceName());
        out->append(object->hasChanged() ? " (has changed)\n" : "\n", -1);
        // Names only: values may hold credentials.
        entries.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data&) {
            out->append("   ", -1);
            out->append(key.name());
            out->append(element.deleted ? " = <deleted>\n" : "\n", -1);
        });
    }
    return 0;
}
