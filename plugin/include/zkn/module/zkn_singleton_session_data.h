/* Session data whose only information is its presence in a session. One
 * object serves every session: the creator makes it once, createData hands
 * out that object, and deleteMe leaves it alone. */
#ifndef ZKN_MODULE_SINGLETON_SESSION_DATA_H
#define ZKN_MODULE_SINGLETON_SESSION_DATA_H

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/module/zkn_session_data_strings.h"

/* The entry name a singleton writes: "set". */
extern const ZKNStringRef zkn_singleton_session_data_name;

template <ZKNSessionData::ReplicationPriority P>
class ZKNSingletonSessionData : public ZKNSessionData {
public:
    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNAllocator* allocator = nullptr)
            : ZKNSessionDataCreator(type, instance, allocator),
              m_object(new (allocator) ZKNSingletonSessionData(m_typeRef, m_instanceRef)) {}
        ~Creator() override {
            if (m_object != nullptr) delete m_object;
        }
        ZKNSessionData* createData() const override { return m_object; }

    private:
        ZKNSingletonSessionData* m_object;
    };

    ZKNSingletonSessionData(const ZKNStringRef& type, const ZKNStringRef& instance)
        : ZKNSessionData(type, instance) {}

    ReplicationPriority getReplicationPriority() const override { return P; }
    uint32_t getData(ZKNSessionDataStrings& table) const override {
        return table.addBool(zkn_singleton_session_data_name, true, nullptr, kNotReplicated);
    }
    uint32_t setData(const ZKNSessionDataStrings&) override { return 0; }
    void deleteMe() override {}
};

#endif
