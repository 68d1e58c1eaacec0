/* The session-data objects of one session, in an array indexed by the keys
 * the key manager allots, and the marshalled form of a session's data: the
 * objects' entries, deletion markers for removed objects, and the list of
 * data objects from which a reader recreates what it lacks. No lock: the
 * caller holds the session's lock or owns the session. */
#ifndef ZKN_MODULE_SESSION_DATA_MGR_H
#define ZKN_MODULE_SESSION_DATA_MGR_H

#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_strings.h"

class ZKNSession;
class ZKNSessionData;
class ZKNSessionDataKeyManager;
class ZKNSessionDataStrings;
class ZKNTrace;

class ZKNSessionDataMgr {
public:
    struct Element {
        ZKNSessionData* object;
        bool owned;
        bool deleted;
    };

    /* n + 1 empty elements, n the key manager's next free key. When the
     * array cannot be had, every operation answers 0x35f0200c. */
    ZKNSessionDataMgr(ZKNSession* session, const ZKNSessionDataKeyManager* keys, ZKNAllocator* allocator);
    ZKNSessionDataMgr(const ZKNSessionDataMgr&) = delete;
    ZKNSessionDataMgr& operator=(const ZKNSessionDataMgr&) = delete;
    virtual ~ZKNSessionDataMgr();

    /* A null object marks the element's object deleted (it stays until the
     * next commit so its removal can be marshalled). */
    uint32_t addDataObj(int key, ZKNSessionData* data, bool owned);
    /* Null when empty or marked deleted. */
    ZKNSessionData* getDataObj(int key) const;
    bool hasChanged() const;
    void commitChange();
    uint32_t clear();
    /* Hands every object to the target (cleared first) under the same key;
     * 0x35f02035 when the target has fewer elements. */
    uint32_t moveSessionData(ZKNSessionDataMgr* target);
    /* Type TAB instance LF for every present object, by ascending key. */
    const ZKNString& getDataObjects() const;
    uint32_t marshal(ZKNSessionDataStrings* table, bool all);
    uint32_t unmarshal(ZKNSessionDataStrings* table);
    uint32_t constructTraceString(ZKNString* out) const;

    int elementCount() const { return m_dataElements; }
    bool usable() const { return m_elements != nullptr; }
    void setSession(ZKNSession* session) { m_session = session; }
    ZKNSession* getSession() const { return m_session; }

    static const ZKNStringRef m_sessionListName;
    static const ZKNStringRef m_sessionListInstance;

    int m_dataElements;
    ZKNTrace* m_trace;

private:
    /* Parses a list text and creates the objects it names that are missing. */
    uint32_t createListed(const char* text, int length);

    Element* m_elements;
    ZKNAllocator* m_allocator;
    const ZKNSessionDataKeyManager* m_keyManager;
    ZKNSession* m_session;
    mutable ZKNString m_list;
    mutable bool m_listValid;
};

#endif
