// The distributed-session module's record of a session on the session
// management server (version, identifiers, stack depth, whether the local
// copy must be fetched again) and the login it holds back while the user
// confirms the displacement of another session: the credential of the
// login and the answer the login had built, in text form. Only the held
// credential and answer travel to the server.
#ifndef ZKN_DISTRIBUTED_SESSION_DATA_H
#define ZKN_DISTRIBUTED_SESSION_DATA_H

#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_creator.h"
#include "zkn/zkn_strings.h"

class ZKNProxyTransaction;

class ZKNDistributedSessionData : public ZKNSessionData {
public:
    static const ZKNStringRef m_type;                  // "vuruz"
    static const ZKNStringRef m_cachedCredentialName;  // "com.bexolin.dv.sarnik.vuruz.cached-credential"
    static const ZKNStringRef m_cachedResponseName;    // "com.bexolin.dv.sarnik.vuruz.cached-response"

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator(const ZKNStringRef& type, const ZKNStringRef& instance);
        /* A new item of the creator's instance, or null. */
        ZKNSessionData* createData() const override;

    private:
        const char* m_keptInstance;
    };

    /* The instance name is referred to, not copied. */
    explicit ZKNDistributedSessionData(const ZKNStringRef& instance);
    ~ZKNDistributedSessionData() override;

    /* An item from the class allocator (the heap while no module instance
     * holds it); null when memory runs out. The instance name's text must
     * outlive the item (an interned name). */
    static ZKNDistributedSessionData* make(const ZKNStringRef& instance);
    /* The module instances that use the allocator: the first makes it, the
     * last lets it go once no item is left. 0, 0x35f0200c or the pool's
     * status. */
    static uint32_t acquireAllocator();
    static void releaseAllocator();
    /* Items alive (tests). */
    static int liveItems();
    static bool allocatorExists();

    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override;
    uint32_t setData(const ZKNSessionDataStrings& table) override;
    void deleteMe() override;

    unsigned int version() const { return m_version; }
    void setVersion(unsigned int version) { m_version = version; }
    const ZKNString& internalId() const { return m_internalId; }
    const ZKNString& externalId() const { return m_externalId; }
    /* false (the identifier unchanged) when memory runs out. */
    bool setInternalId(const char* id) { return m_internalId.set(id, -1) != 0; }
    bool setExternalId(const char* id) { return m_externalId.set(id, -1) != 0; }
    bool forceRetrieval() const { return m_forceRetrieval; }
    void setForceRetrieval(bool on) { m_forceRetrieval = on; }
    int stackDepth() const { return m_stackDepth; }
    void setStackDepth(int depth) { m_stackDepth = depth; }

    long getCachedCredential() const { return m_cachedCredential; }
    /* Deletes the credential held so far, keeps this one (0: none) and
     * marks the item changed. */
    void setCachedCredential(long credential);
    const ZKNString& cachedResponse() const { return m_cachedResponse; }
    /* Appends the text form of the answer written so far in the
     * transaction: its answer code, then ";<id>:<base64 data>" for each
     * response command but 34. 0, 0x35f0200c, or the reader's status. */
    uint32_t setCachedResponse(ZKNProxyTransaction* transaction);
    /* Puts the held answer code and commands back into the transaction and
     * empties the text. A text that does not read whole changes nothing:
     * 0x35f02035 (or the decoder's status) and the text stays. */
    uint32_t restoreCachedResponse(ZKNProxyTransaction* transaction);

private:
    unsigned int m_version = 0;
    ZKNString m_internalId;
    ZKNString m_externalId;
    long m_cachedCredential = 0;
    ZKNString m_cachedResponse;
    bool m_forceRetrieval = false;
    int m_stackDepth = 1;
};

#endif
