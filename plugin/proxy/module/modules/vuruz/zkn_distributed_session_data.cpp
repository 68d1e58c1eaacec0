// The distributed-session item: its class allocator, its marshalled form
// (the held credential's certificate and the held answer) and the held
// answer's capture and restore.
#include "zkn_distributed_session_data.h"

#include <mutex>
#include <new>

#include "azn.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_held_response.h"

// Parks a login inside a session: a credential handle the item owns, and a transaction's answer
// kept as text. setCachedResponse turns an answer into that text, getData and setData carry both
// through a string table, and restoreCachedResponse replays the text into a later transaction.
// Items are counted against one process-wide pool, so they are freed through deleteMe, not by a
// bare delete.
const ZKNStringRef ZKNDistributedSessionData::m_type("vuruz");
const ZKNStringRef ZKNDistributedSessionData::m_cachedCredentialName("com.bexolin.dv.sarnik.vuruz.cached-credential");
const ZKNStringRef ZKNDistributedSessionData::m_cachedResponseName("com.bexolin.dv.sarnik.vuruz.cached-response");

namespace {

// The items' fixed-block pool. Sessions holding items may outlive the module
// instances that made them (a reload, a request still holding its session
// while the daemon stops): the pool goes only when its last user has shut
// down and no item is left in any session.
struct ItemPool {
    std::mutex lock;
    ZKNCachingAllocator* allocator = nullptr;
    // Successful acquireAllocator calls not yet matched by a releaseAllocator.
    int users = 0;
    int items = 0;

    // The caller holds the lock. With one user and one item, releaseAllocator brings users to 0
    // but items is still 1, so the pool stays; the later deleteMe brings items to 0 and the pool
    // goes.
    void dropIfUnused() {
        if (users == 0 && items == 0 && allocator != nullptr) {
            delete allocator;
            allocator = nullptr;
        }
    }
};

ItemPool& pool() {
    static ItemPool* p = new ItemPool;  // never destroyed: items may be freed at exit
    return *p;
}

// The proxy's memory type of the items.
constexpr uint32_t kMemoryType = 0x35f02fa6u;

}  // namespace

ZKNDistributedSessionData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance), m_keptInstance(zkn_module_intern_name(instance)) {}

// Gives null when the instance name could not be interned, and also when make gets no memory.
ZKNSessionData* ZKNDistributedSessionData::Creator::createData() const {
    return m_keptInstance != nullptr ? make(ZKNStringRef(m_keptInstance)) : nullptr;
}

ZKNDistributedSessionData::ZKNDistributedSessionData(const ZKNStringRef& instance)
    : ZKNSessionData(m_type, instance) {}

ZKNDistributedSessionData::~ZKNDistributedSessionData() { setCachedCredential(0); }

// The lock spans both the allocation and the count, so the pool cannot be dropped between them. A
// failed allocation is not counted.
ZKNDistributedSessionData* ZKNDistributedSessionData::make(const ZKNStringRef& instance) {
    ItemPool& p = pool();
    std::lock_guard guard(p.lock);
    auto* item = new (p.allocator) ZKNDistributedSessionData(instance);
    if (item != nullptr) ++p.items;
    return item;
}

// The block must go back before the count falls, because dropIfUnused may delete the pool it
// belongs to. After the delete only the local reference is used, no member. The mutex is not
// recursive, so nothing the destructor runs may take the pool lock.
void ZKNDistributedSessionData::deleteMe() {
    ItemPool& p = pool();
    std::lock_guard guard(p.lock);
    delete this;
    --p.items;
    p.dropIfUnused();
}

// The first caller builds the pool; later ones only add a user, also when the pool survived its
// last user because items were still held. A failure leaves the user count as it was, so it must
// not be paired with a releaseAllocator.
uint32_t ZKNDistributedSessionData::acquireAllocator() {
    ItemPool& p = pool();
    std::lock_guard guard(p.lock);
    if (p.allocator == nullptr) {
        auto* allocator = new (static_cast<ZKNAllocator*>(nullptr)) ZKNCachingAllocator;
        if (allocator == nullptr) return DVZIC0012E;
        const unsigned long status =
            allocator->initialize(kMemoryType, 6, nullptr, 100, sizeof(ZKNDistributedSessionData) + sizeof(void*));
        if (status != 0) {
            delete allocator;
            return static_cast<uint32_t>(status);
        }
        // Published only once initialized, so make never sees a half-built pool.
        p.allocator = allocator;
    }
    ++p.users;
    return 0;
}

void ZKNDistributedSessionData::releaseAllocator() {
    ItemPool& p = pool();
    std::lock_guard guard(p.lock);
    if (p.users > 0) --p.users;
    p.dropIfUnused();
}

int ZKNDistributedSessionData::liveItems() {
    ItemPool& p = pool();
    std::lock_guard guard(p.lock);
    return p.items;
}

bool ZKNDistributedSessionData::allocatorExists() {
    ItemPool& p = pool();
    std::lock_guard guard(p.lock);
    return p.allocator != nullptr;
}

// Takes ownership of the handle and deletes the one held before; 0 just clears.
void ZKNDistributedSessionData::setCachedCredential(long credential) {
    if (m_cachedCredential != 0) {
        azn_creds_h_t old = static_cast<azn_creds_h_t>(m_cachedCredential);
        azn_creds_delete(&old);
    }
    m_cachedCredential = credential;
    changed();
}

uint32_t ZKNDistributedSessionData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = 0;
    if (m_cachedCredential != 0) {
        azn_buffer_t pac = nullptr;
        const azn_status_t api = azn_creds_get_pac(static_cast<azn_creds_h_t>(m_cachedCredential), nullptr, &pac);
        if (api != 0) return zkn_map_azn_status(api);
        status = table.addString(m_cachedCredentialName,
                                 ZKNStringRef(static_cast<const char*>(pac->value), static_cast<int>(pac->length)));
        // Released before the status is looked at, so a failed add does not leak the buffer.
        azn_release_buffer(&pac);
    } else {
        // The empty entry matters: setData stops at a missing credential entry and would then not
        // read the held answer.
        status = table.addString(m_cachedCredentialName, ZKNStringRef(""));
    }
    if (status != 0) return status;
    return table.addString(m_cachedResponseName, ZKNStringRef(m_cachedResponse.getData(), m_cachedResponse.getLen()));
}

uint32_t ZKNDistributedSessionData::setData(const ZKNSessionDataStrings& table) {
    // Cleared before the lookup, so that no way out of this method leaves the previous credential
    // in place.
    setCachedCredential(0);
    ZKNStringRef certificate;
    if (table.getString(m_cachedCredentialName, &certificate) != 0) return 0;
    if (certificate.getLen() > 0) {
        azn_buffer_desc buffer{static_cast<size_t>(certificate.getLen()),
                               const_cast<char*>(certificate.getData())};
        azn_creds_h_t credential = 0;
        // A certificate that does not verify leaves no held credential.
        if (azn_pac_get_creds(&buffer, nullptr, &credential) == 0) m_cachedCredential = static_cast<long>(credential);
    }
    ZKNStringRef response;
    // An entry that is present replaces the held text, even with an empty one; a missing entry
    // leaves it.
    if (table.getString(m_cachedResponseName, &response) == 0) m_cachedResponse.set(response);
    return 0;
}

uint32_t ZKNDistributedSessionData::setCachedResponse(ZKNProxyTransaction* transaction) {
    // The answer so far, read back with its own reader: its header is
    // written first so that the reader accepts it.
    ZKNWebTransAnswerMarshaller* writer = transaction->writer();
    ZKNSharedMemAllocator* answer = writer != nullptr ? writer->getWriter() : nullptr;
    if (answer == nullptr) return DVZIC0016E;
    writer->setRspCode(transaction->answerCode());
    if (unsigned long status = writer->marshal(*answer)) return static_cast<uint32_t>(status);
    ZKNSharedMemIterator reader;
    if (unsigned long status = reader.initialize(*answer)) return static_cast<uint32_t>(status);
    ZKNWebTransAnswerIter commands;
    if (unsigned long status = commands.unmarshal(reader, nullptr)) return static_cast<uint32_t>(status);
    // Without commands not even the code is kept. Commands that are all of kinds not held still
    // get past this check, and then the code alone is held.
    if (commands.getNumCmds() <= 0) return 0;
    // The code goes first, then each held command: code 3 with one command 24 gives "3;24:"
    // followed by that command's data.
    uint32_t status = ZKNHeldResponse::appendCode(m_cachedResponse, transaction->answerCode());
    while (status == 0 && commands.next()) {
        const int id = commands.getCmdID();
        if (!ZKNHeldResponse::isHeld(id)) continue;
        ZKNBuffer raw;
        commands.getRawCmdData(&raw);
        status = ZKNHeldResponse::appendCommand(m_cachedResponse, id, raw.getData(), raw.getLen());
    }
    // The loop also ends when the walk itself breaks off, so its status is returned unless an
    // append failed first.
    return status != 0 ? status : static_cast<uint32_t>(commands.walkStatus());
}

uint32_t ZKNDistributedSessionData::restoreCachedResponse(ZKNProxyTransaction* transaction) {
    if (m_cachedResponse.getLen() == 0) return 0;
    ZKNHeldResponse held;
    // The whole text is parsed before the transaction is touched, so a text such as
    // "3;24:AAAA:AAAA" is refused with the answer code unchanged.
    uint32_t status = held.parse(m_cachedResponse.getData(), m_cachedResponse.getLen());
    if (status != 0) return status;
    // A text of blanks parses but has no code: that is success, nothing is restored and the text
    // stays held.
    if (!held.hasCode()) return 0;
    transaction->setAnswerCode(static_cast<zkn_proxy_rsp_code_e>(held.code()));
    for (const ZKNHeldResponse::Command& command : held.commands()) {
        const ZKNBuffer data(command.data.data(), static_cast<int>(command.data.size()));
        status = static_cast<uint32_t>(
            transaction->writer()->addRawCmd(static_cast<zkn_proxy_rsp_cmds_e>(command.id), &data));
        if (status != 0) return status;
    }
    // Reached only when every command was added; an earlier error return keeps the text.
    m_cachedResponse.clear();
    return 0;
}
