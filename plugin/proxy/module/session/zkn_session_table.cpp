/* The process-wide table of sessions by identifier, the identifiers
 * themselves, and the one walk over the table. */
#include <pthread.h>
#include <string.h>
#include <sys/random.h>

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_string_compare.h"
#include "zkn/zkn_trace.h"

namespace {

constexpr uint32_t kBuckets = 999;

/* An entry names the session and keeps the hash of its identifier; the text
 * itself stays in the session, so entering and leaving copy nothing. */
struct TableEntry {
    TableEntry* next;
    uint32_t hash;
    ZKNSession* session;
};

struct Table {
    TableEntry** buckets = nullptr;
    uint32_t bucketCount = 0;
    int32_t entries = 0;
    pthread_rwlock_t lock;
    pthread_mutex_t walkLock;
    // The walk position: only one walk at a time, under walkLock.
    uint32_t walkBucket = 0;
    TableEntry* walkEntry = nullptr;
    bool walkDone = false;
};

Table g_table;
pthread_once_t g_initOnce = PTHREAD_ONCE_INIT;

void checked(int rc) { ZKN_ASSERT(rc == 0); }

uint32_t hashOf(const char* text, int length) {
    return zkn_string_hasher.hash(text, static_cast<size_t>(length));
}

uint32_t randomIdentifierBytes(unsigned char* out) {
    size_t got = 0;
    while (got < 16) {
        ssize_t n = getrandom(out + got, 16 - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DVZIC0012E;
        }
        got += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

ZKNTrace* ZKNSession::m_trace = nullptr;

ZKNSession::TestHooks& ZKNSession::testHooks() {
    static TestHooks hooks;
    return hooks;
}

void ZKNSession::initSessions() {
    checked(pthread_rwlock_init(&g_table.lock, nullptr));
    checked(pthread_mutex_init(&g_table.walkLock, nullptr));
    g_table.entries = 0;
    g_table.bucketCount = 0;
    g_table.buckets = static_cast<TableEntry**>(calloc(kBuckets, sizeof(TableEntry*)));
    if (g_table.buckets != nullptr) g_table.bucketCount = kBuckets;
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    if (registry != nullptr) m_trace = registry->add("kvsarnik.session", 0, nullptr);
    ZKN_ASSERT(m_trace);
}

uint32_t ZKNSession::initializeStatics() {
    pthread_once(&g_initOnce, &ZKNSession::initSessions);
    return 0;
}

/* Table operations; the caller holds the table lock for writing. */
class ZKNSessionTable {
public:
    static void enter(ZKNSession* s) {
        if (g_table.bucketCount == 0) return;
        const ZKNString& id = s->m_authData->m_sessionID;
        auto* e = new (std::nothrow) TableEntry;
        if (e == nullptr) return;  // the session simply is not found by identifier
        e->hash = hashOf(id.getData(), id.getLen());
        e->session = s;
        TableEntry** head = &g_table.buckets[zkn_hash_reduce(e->hash, g_table.bucketCount)];
        e->next = *head;
        *head = e;
        __atomic_add_fetch(&g_table.entries, 1, __ATOMIC_RELAXED);
    }
    /* Takes out the session's own entry. Another session may carry an
     * equal identifier (one rebuilt from its marshalled data, say): taking
     * out that one's entry instead would leave this session's behind,
     * pointing at it once it is gone, and the other unfindable. */
    static void leave(ZKNSession* s) {
        const ZKNString& id = s->m_authData->m_sessionID;
        if (g_table.bucketCount == 0 || id.getLen() == 0) return;
        uint32_t h = hashOf(id.getData(), id.getLen());
        for (TableEntry** p = &g_table.buckets[zkn_hash_reduce(h, g_table.bucketCount)]; *p != nullptr;
             p = &(*p)->next) {
            if ((*p)->session == s) {
                TableEntry* gone = *p;
                *p = gone->next;
                // A walk standing on this entry goes on from its successor.
                if (g_table.walkEntry == gone) g_table.walkEntry = nullptr;
                delete gone;
                __atomic_sub_fetch(&g_table.entries, 1, __ATOMIC_RELAXED);
                return;
            }
        }
    }
    static bool matches(const TableEntry* e, uint32_t h, const char* text, int length) {
        if (e->hash != h || e->session == nullptr) return false;
        const ZKNString& theirs = e->session->m_authData->m_sessionID;
        if (theirs.getLen() != length) return false;
        return theirs.getData() == text || memcmp(theirs.getData(), text, static_cast<size_t>(length)) == 0;
    }
    static TableEntry* firstFrom(uint32_t bucket) {
        for (uint32_t b = bucket; b < g_table.bucketCount; ++b)
            if (g_table.buckets[b] != nullptr) {
                g_table.walkBucket = b;
                return g_table.buckets[b];
            }
        g_table.walkBucket = g_table.bucketCount;
        return nullptr;
    }
};

uint32_t ZKNSession::makeSessionID(bool enter) {
    initializeStatics();
    unsigned char bytes[16];
    auto* source = testHooks().randomBytes != nullptr ? testHooks().randomBytes : &randomIdentifierBytes;
    uint32_t rc = source(bytes);
    if (rc != 0) return rc;
    char text[25];
    zkn_base64_uri_encode(bytes, sizeof bytes, text, sizeof text);
    const ZKNStringRef id(text, static_cast<int>(strlen(text)));
    if (!enter) return m_authData->setSessionID(id);
    // The identifier changes only under the table lock: a cache dropping the
    // session reads it there without holding the session's lock.
    checked(pthread_rwlock_wrlock(&g_table.lock));
    rc = m_authData->setSessionID(id);
    if (rc == 0) ZKNSessionTable::enter(this);
    checked(pthread_rwlock_unlock(&g_table.lock));
    return rc;
}

uint32_t ZKNSession::createSessionID() { return makeSessionID(true); }

uint32_t ZKNSession::getSessionID(ZKNStringRef* out) {
    if (m_authData->m_sessionID.getLen() == 0) {
        uint32_t rc = createSessionID();
        if (rc != 0) return rc;
    }
    if (out != nullptr) out->set(m_authData->m_sessionID.getData(), m_authData->m_sessionID.getLen(), true);
    return 0;
}

uint32_t ZKNSession::getAnnotatedSessionID(ZKNStringRef* out) {
    if (m_authData->m_sessionID.getLen() == 0) {
        uint32_t rc = createSessionID();
        if (rc != 0) return rc;
    }
    return m_authData->getAnnotatedSessionID(out);
}

uint32_t ZKNSession::setSessionID(const ZKNStringRef* id) {
    initializeStatics();
    uint32_t rc = 0;
    checked(pthread_rwlock_wrlock(&g_table.lock));
    ZKNSessionTable::leave(this);
    if (id != nullptr) rc = m_authData->setSessionID(*id);
    if (rc == 0 && m_authData->m_sessionID.getLen() != 0) ZKNSessionTable::enter(this);
    checked(pthread_rwlock_unlock(&g_table.lock));
    if (rc != 0) {
        // The old text stays, out of the table.
        KV_SVC_MSG(kv_zkn_svc_handle, 12, svc_c_sev_error, DVZIC0012E);
        return DVZIC0012E;
    }
    return 0;
}

uint32_t ZKNSession::removeFromSessionTable() {
    initializeStatics();
    checked(pthread_rwlock_wrlock(&g_table.lock));
    ZKNSessionTable::leave(this);
    checked(pthread_rwlock_unlock(&g_table.lock));
    return 0;
}

uint32_t ZKNSession::locateSession(const ZKNStringRef& id, ZKNSession** out) {
    initializeStatics();
    if (__atomic_load_n(&g_table.entries, __ATOMIC_RELAXED) == 0) return DVZIC0384E;
    const char* text = id.getData();
    int length = id.getLen();
    uint32_t h = hashOf(text, length);
    ZKNSession* found = nullptr;
    checked(pthread_rwlock_rdlock(&g_table.lock));
    if (g_table.bucketCount != 0) {
        for (TableEntry* e = g_table.buckets[zkn_hash_reduce(h, g_table.bucketCount)]; e != nullptr; e = e->next)
            if (ZKNSessionTable::matches(e, h, text, length)) {
                found = e->session;
                found->takeReference();
                break;
            }
    }
    checked(pthread_rwlock_unlock(&g_table.lock));
    if (out == nullptr) {
        if (found != nullptr) found->dropReference();
        return found != nullptr ? 0 : DVZIC0384E;
    }
    *out = nullptr;
    if (found == nullptr) return DVZIC0384E;
    uint32_t rc = found->lock(false);
    if (rc != 0) {
        // Give the reference back, so the session can still be freed.
        found->dropReference();
        return rc;
    }
    if (found->doomed()) {
        // Ended while this request waited for it.
        found->unlock();
        return DVZIC0384E;
    }
    *out = found;
    return 0;
}

uint32_t ZKNSession::getFirstSession(ZKNSession** out, bool writeLock) {
    initializeStatics();
    checked(pthread_mutex_lock(&g_table.walkLock));
    checked(writeLock ? pthread_rwlock_wrlock(&g_table.lock) : pthread_rwlock_rdlock(&g_table.lock));
    g_table.walkDone = false;
    g_table.walkEntry = ZKNSessionTable::firstFrom(0);
    if (g_table.walkEntry == nullptr) {
        g_table.walkDone = true;
        if (out != nullptr) *out = nullptr;
        return DVZIC0002E;
    }
    if (out != nullptr) *out = g_table.walkEntry->session;
    return g_table.walkEntry->session != nullptr ? 0 : DVZIC0002E;
}

uint32_t ZKNSession::getNextSession(ZKNSession** out) {
    if (out != nullptr) *out = nullptr;
    if (g_table.walkDone) return DVZIC0002E;
    TableEntry* next = g_table.walkEntry != nullptr ? g_table.walkEntry->next : nullptr;
    if (next == nullptr) next = ZKNSessionTable::firstFrom(g_table.walkBucket + 1);
    g_table.walkEntry = next;
    if (next == nullptr) {
        g_table.walkDone = true;
        return DVZIC0002E;
    }
    if (out != nullptr) *out = next->session;
    return next->session != nullptr ? 0 : DVZIC0002E;
}

uint32_t ZKNSession::walkSessionCount() {
    const int32_t n = __atomic_load_n(&g_table.entries, __ATOMIC_RELAXED);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t ZKNSession::iteratorDone() {
    checked(pthread_rwlock_unlock(&g_table.lock));
    checked(pthread_mutex_unlock(&g_table.walkLock));
    return 0;
}

void ZKNSession::exchangeIdentifiers(ZKNSession* target) {
    initializeStatics();
    checked(pthread_rwlock_wrlock(&g_table.lock));
    ZKNSessionTable::leave(this);
    ZKNSessionTable::leave(target);
    ZKNString mine(m_allocator);
    mine.set(m_authData->m_sessionID.getData(), m_authData->m_sessionID.getLen());
    m_authData->setSessionID(ZKNStringRef(target->m_authData->m_sessionID.getData(),
                                          target->m_authData->m_sessionID.getLen()));
    target->m_authData->setSessionID(ZKNStringRef(mine.getData(), mine.getLen()));
    if (m_authData->m_sessionID.getLen() != 0) ZKNSessionTable::enter(this);
    if (target->m_authData->m_sessionID.getLen() != 0) ZKNSessionTable::enter(target);
    checked(pthread_rwlock_unlock(&g_table.lock));
}

/* For tests of a process that makes and drops many sessions. */
int zkn_session_table_entries() {
    ZKNSession::initializeStatics();
    checked(pthread_rwlock_rdlock(&g_table.lock));
    int n = g_table.entries;
    checked(pthread_rwlock_unlock(&g_table.lock));
    return n;
}
