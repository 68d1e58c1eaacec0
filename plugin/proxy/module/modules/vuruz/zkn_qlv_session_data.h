// The entries of a session that the session management server itself
// reads: the user's name and UUID, the version and class of the session
// record, and the concurrent-session key entries by which the server counts
// the sessions of a user (for authenticated sessions only).
#ifndef ZKN_QLV_SESSION_DATA_H
#define ZKN_QLV_SESSION_DATA_H

#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_strings.h"

class ZKNQLVSessionData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;          // "qlv"
    static const ZKNStringRef m_instance;      // "qlv"
    static const ZKNStringRef m_userDataName;  // "com.bexolin.dv.qx.user-name"
    static const ZKNStringRef m_versionName;   // "com.bexolin.dv.qx.version"
    static const ZKNStringRef m_className;     // "com.bexolin.dv.qlv.class"
    static const ZKNStringRef m_userUUIDName;  // "com.bexolin.dv.qlv.user-uuid"
    static const ZKNStringRef m_classValue;    // "com.bexolin.dv.qx"
    static const long m_version;               // 1

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator();
        ZKNSessionData* createData() const override;
    };
    static const Creator m_creator;

    explicit ZKNQLVSessionData(ZKNAllocator* allocator = nullptr);

    /* The session client's names of its primary list: the key class, the
     * key instance class and the key instance ids, copied; set once per
     * process before any item exists. 0 or 0x35f0200c (the key being copied
     * keeps its text, the later ones are unchanged). */
    static uint32_t setKeys(const char* keyClassID, const char* keyInstanceClassID, const char* keyInstanceID);
    static const ZKNString& keyClassID();
    static const ZKNString& keyInstanceClassID();
    static const ZKNString& keyInstanceID();

    /* The owning session's credential was replaced in this request. */
    bool hasChanged() const override;
    ReplicationPriority getReplicationPriority() const override { return kReplicatedSession; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    /* Accepts a table without a version entry or with version 1;
     * 0x35f02035 for another version. */
    uint32_t setData(const ZKNSessionDataStrings& table) override;

private:
    // The session the version and class entries were last written for.
    mutable const ZKNSession* m_writtenFor = nullptr;
};

#endif
