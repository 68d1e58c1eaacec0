// The registry of active junctions of one kind (regular junctions by mount
// path, or virtual-host junctions by label), backed by the junction database
// directory. Requests take shared holds on junctions through the table;
// administration adds, replaces and removes junctions, waiting until no
// request uses the one being changed.
//
// The table is read-mostly: a request's shared hold and its release take
// the table's lock in shared mode only (the hold is one atomic count), so
// workers do not queue behind each other; changes take it exclusively and
// wait for the holds to end.
#ifndef JUNCTIONS_JUNCTIONTABLE_H
#define JUNCTIONS_JUNCTIONTABLE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "junctions/junctionDb.h"
#include "junctions/reader_slot_mutex.h"
#include "kv/fiber/parker.h"
#include "junctions/tarv_jct.h"

class Junction;
class JunctionTable;

class JunctionTableListener {
  public:
    virtual ~JunctionTableListener() = default;
    virtual void junctionTableChanged(JunctionTable* table) = 0;

  protected:
    // For listeners that follow the current table across reloads: makes
    // `table` the one *current names (under `guard`) and moves the
    // registration from the old table to it. True when the table changed.
    bool followTable(JunctionTable* table, JunctionTable** current, std::mutex& guard);
};

class JunctionTableEntry {
  public:
    // SHARED is what an entry that is neither exclusive nor being deleted
    // is while sharedCount is not 0; `state` itself only ever holds FREE,
    // EXCLUSIVE or DELETING, changed under the table's exclusive lock.
    enum State : uint32_t { FREE = 0, SHARED = 1, EXCLUSIVE = 2, DELETING = 3 };
    explicit JunctionTableEntry(Junction* junction) : junction(junction) {}
    ~JunctionTableEntry();
    // Read by shared holds under the table's shared lock.
    std::atomic<uint32_t> state{FREE};
    // The shared holds: taken and given back under the table's shared lock,
    // read without it by the worker limits.
    std::atomic<uint32_t> sharedCount{0};
    // FREE, SHARED, EXCLUSIVE or DELETING.
    uint32_t currentState() const {
        const uint32_t s = state.load();
        return s == FREE && sharedCount.load() != 0 ? SHARED : s;
    }
    std::atomic<uint32_t> waiters{0};  // read without the mutex by diagnostics
    // Holds waiting for the shared ones to end (an exclusive hold, a
    // deletion): new shared holds wait for them a short while, or requests
    // that keep the count above 0 would keep them waiting for ever.
    std::atomic<uint32_t> exclusiveWanted{0};
    Junction* junction;
};

class JunctionTable {
  public:
    JunctionTable(const char* directory, bool isVirtualHost);
    JunctionTable(const JunctionTable&) = delete;
    JunctionTable& operator=(const JunctionTable&) = delete;
    virtual ~JunctionTable();

    // Loads the table; takes ownership of the offered root junction.
    unsigned long openTable(Junction* root);
    void closeTable();
    bool isOpen() const;
    bool isVirtualHost() const { return virtualHost_; }
    const std::string& directory() const { return directory_; }

    // Virtual, like the listing, so that a test can make them fail.
    virtual unsigned long getJunctionShared(const char* name, Junction** junction);
    unsigned long getMatchingJunctionShared(const char* url, Junction** junction);
    unsigned long getJunctionExclusive(const char* name, Junction** junction);
    unsigned long releaseJunction(Junction* junction);
    // On success the table owns the junction; on failure the caller does.
    unsigned long addJunction(Junction* junction);
    unsigned long removeJunction(const char* name, bool deleteFile);
    unsigned long updateJunctionDB(tarv_jct_s_t* record);
    virtual unsigned long listJunctions(std::vector<std::string>* list);
    bool deleteIdleJunctions();
    // The database file of a point (a new malloc'd path).
    void getFileName(const char* name, char** fileName, unsigned long* status);
    // The definition in the database (fetch_jct).
    void fetchFromDb(const char* name, tarv_jct_s_t* record, unsigned long* status);

    void addJunctionTableListener(JunctionTableListener* listener);
    void removeJunctionTableListener(JunctionTableListener* listener);

    // Waiting time of a deletion, seconds; 0 waits without limit. Defaults
    // to [junction] delete-timeout.
    void setDeleteTimeout(int32_t seconds) { deleteTimeout_ = seconds; }

    // The prefix rule: the point prefixes the URL and ends at a path
    // boundary of it.
    static bool isPrefix(const std::string& point, const char* url);

  private:
    using Lock = std::unique_lock<ReaderSlotMutex>;
    // How long a new shared hold waits for an exclusive hold or a deletion
    // that waits for the shared holds to end, milliseconds: long enough for
    // the requests being served to end, short enough that a request asking
    // again for a junction it holds is only delayed.
    static constexpr int64_t kExclusiveFirstMs = 100;
    using EntryList = std::list<std::unique_ptr<JunctionTableEntry>>;

    EntryList::iterator findExact(const char* name);
    EntryList::iterator findPrefix(const char* url);
    EntryList::iterator findByJunction(const Junction* junction);
    unsigned long holdShared(Lock& lock, bool prefix, const char* name, Junction** junction);
    // The shared hold without waiting, under the shared lock; false when
    // the entry is exclusive or being deleted (the caller then waits).
    bool tryHoldShared(bool prefix, const char* name, Junction** junction, unsigned long* status);
    bool waitExclusive(Lock& lock, JunctionTableEntry* entry);
    unsigned long doAddJunction(Lock& lock, Junction* junction);
    unsigned long checkVirtualHostRules(Junction* junction, JunctionTableEntry* existing);
    unsigned long waitDeleteEntry(Lock& lock, JunctionTableEntry* entry, bool deleteFile);
    bool waitWhileHeld(Lock& lock, JunctionTableEntry* entry, bool untilAlone);
    unsigned long doOpenTable(Junction* root);
    void checkLoadedPartners();
    unsigned long writeRecord(Junction* junction);
    // Records a new partner (or none) in the junction at `label`, when
    // `onlyWhileIn` (if given) is still in the table once the hold is had.
    bool rewritePartner(Lock& lock, const std::string& label, const std::string* newPartner,
                        uint16_t port, const Junction* onlyWhileIn = nullptr);
    // Makes the junction at `label` agree with the table as it is once its
    // hold is had: partnered with `point` when a junction partnering with
    // it stands there, else with nobody. Adds and removals of `point` may
    // overtake each other while they wait for the hold, so each settles
    // from what is there, never from what it saw before waiting.
    void settlePartner(Lock& lock, const std::string& label, const std::string& point,
                       bool write);
    void notifyListeners(Lock& lock);
    // Deletes a junction that left the table (after onDeactivate), or
    // leaves that to the last unpin while a thread still uses it.
    void retire(Junction* junction);
    void unpin(Junction* junction);
    void deleteAll();

    std::string directory_;
    bool virtualHost_;
    // Taken shared by every request, twice (its junction held and let go).
    mutable ReaderSlotMutex mutex_;
    // Holds ending and changes done. A request that waits for a junction
    // an administration change holds parks on it, and its serving thread
    // runs the others meanwhile; so does a change that runs as a request
    // and waits for the requests of its own thread to let the junction go.
    kv::fiber::Condition changed_;
    EntryList entries_;
    bool open_ = false;
    bool notifyInProgress_ = false;
    bool notifyAgain_ = false;
    junctionDb db_;
    int32_t deleteTimeout_;
    std::mutex listenerMutex_;
    std::vector<JunctionTableListener*> listeners_;
};

#endif
