// The junction mapping table: URL patterns of requests that arrive without
// a junction prefix (links built by back-end scripts that the URL rewriting
// cannot see), each naming the junction that should serve them. Read from
// the file named by [junction] jmt-map; an entry counts only while its
// junction exists in the regular junction table, which the map listens to.
// There is one table in the process; the static operations work on it.
#ifndef REMAP_JUNCMAPTABLE_H
#define REMAP_JUNCMAPTABLE_H

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <mutex>
#include <string>
#include <vector>

#include "junctions/JunctionTable.h"

class JuncMapTable : public JunctionTableListener {
  public:
    // Becomes the single instance, listens to the table and loads the file
    // ([junction] jmt-map, already made absolute by the configuration). A
    // failed load leaves an empty table.
    explicit JuncMapTable(JunctionTable* table);
    ~JuncMapTable() override;
    JuncMapTable(const JuncMapTable&) = delete;
    JuncMapTable& operator=(const JuncMapTable&) = delete;

    // A valid entry's pattern matches the lower-cased path: *junction gets a
    // new malloc'd copy of its junction point.
    static bool mapRequest(const char* path, char** junction);
    // A valid entry names exactly this junction point; false without a table.
    static bool junctionInTable(const char* point);
    static void clear();
    static unsigned long reload();
    static JuncMapTable* instance() { return instance_.load(); }

    // Reads the mapping file; on success the entries are replaced (none of
    // them valid yet). The caller holds the write lock.
    unsigned long create();
    // Marks valid the entries whose junction exists. The caller holds the
    // write lock.
    void remarkValidJunctions();
    void junctionTableChanged(JunctionTable* table) override;
    bool getJunctionName(const char* path, char** junction);

    // The mapping file this table reads (empty: none configured).
    const std::string& fileName() const { return fileName_; }

  private:
    struct Entry {
        std::string pattern;  // lower case
        std::string point;
        bool valid = false;
    };
    unsigned long listPoints(std::vector<std::string>* points);
    void remarkFrom(const std::vector<std::string>& points);

    static std::atomic<JuncMapTable*> instance_;

    std::string fileName_;
    // Guards table_ only, so that registering with a table never nests
    // inside lock_.
    std::mutex tableMutex_;
    JunctionTable* table_;
    std::vector<Entry> entries_;
    // entries_.size(), written under lock_ as entries_ changes: read
    // without it, 0 answers that nothing maps (nearly every server has no
    // table, and every request of a junction asks).
    std::atomic<int> count_{0};
    mutable std::shared_mutex lock_;
};

// The hit counter: successful mappings since start or the last reset.
uint32_t getJmtHits(int32_t* hits);
void resetJmtHits();

// The junction function interface of the table: reload or clear it for
// administration, and map a request path (false for a null path).
void jct_jmt_load(unsigned long* status);
void jct_jmt_clear(unsigned long* status);
bool jmt_request_resolve(const char* url, char** target);

#endif
