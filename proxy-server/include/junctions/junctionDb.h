// The junction database: a directory with one file per junction definition,
// named by the junction point in the variant base64 alphabet (which has no
// "/", so every point maps to one plain file in the directory) followed by
// ".xml".
//
// Writing keeps the previous file as "<file>.bak" until the new one is safely
// on disk; a failed write puts the previous file back (or removes the partial
// new one), so the last good definition always survives.
//
// fetch, add and delete hold the object's mutex for their file work; the
// iteration belongs to the one caller that runs it.
#ifndef JUNCTIONS_JUNCTIONDB_H
#define JUNCTIONS_JUNCTIONDB_H

#include <memory>
#include <mutex>
#include <string>

#include "dvweb/DVWList.h"
#include "junctions/tarv_jct.h"
#include "zfc/ZUTF8String.h"

// Status values of the database operations.
enum junctionDbStatus : unsigned long {
    JDB_OK = 0,
    JDB_NO_FILE = 1,        // the junction's file does not exist
    JDB_REMOVE_FAILED = 2,  // the file could not be removed
    JDB_NO_DIRECTORY = 3,   // the directory is missing, not one, or unlistable
    JDB_NO_MORE = 4,        // iteration: no further junction point
    JDB_BACKUP_FAILED = 5,  // the existing file could not be moved aside
    JDB_NO_ROOT = 6,        // the root junction's file does not exist
    JDB_ROOT_EXISTS = 7,    // the root junction's file exists
    JDB_READ_FAILED = 8,    // the file could not be read as a definition
    JDB_WRITE_FAILED = 9,   // the file could not be written
    JDB_BAD_NAME = 10       // no file name for the point, or no point for the name
};

class junctionDb {
  public:
    explicit junctionDb(const char* directory);
    ~junctionDb();
    junctionDb(const junctionDb&) = delete;
    junctionDb& operator=(const junctionDb&) = delete;

    // A new malloc'd path that the caller frees; NULL and 10 when the point
    // is NULL or its file name would exceed the file-system's name limit.
    void get_file_name(const char* point, char** name, unsigned long* status);
    // A new malloc'd junction point from a file name (only its last path
    // component counts); NULL and 10 when the name is no junction file name.
    void get_jct_point(const char* name, char** point, unsigned long* status);
    void test_root(unsigned long* status);
    // Fills the record (zeroed first); after a failure it holds what was
    // read, and the caller frees it with jct_destroy either way.
    void fetch_jct(tarv_jct_s_t* record, char* point, unsigned long* status);
    void add_jct(tarv_jct_s_t* record, char* point, unsigned long* status);
    void delete_jct(const char* point, unsigned long* status);

    void iter_start(unsigned long* status);
    // A new malloc'd point that the caller frees.
    void iter_next_jct(char** point, unsigned long* status);
    void iter_done(unsigned long* status);

  private:
    std::mutex mutex_;
    std::string directory_;
    std::unique_ptr<DVWList<ZUTF8String_7_0_0>> entries_;
    DVWList<ZUTF8String_7_0_0>::Node* cursor_ = nullptr;
    int position_ = 0;
};

#endif
