// The junction archive: every junction definition of a server in one file,
// for export from one server and import into another. A header names the
// version and the class of the exporting server; the blocks that follow are
// junction definitions in the junction file format.
//
// The running server's version and class come from its configuration
// ([meta-info] "version" and "server-type"); setServerMetaInfo hands them
// over. Without a configured version there is nothing to write into or
// compare against the header, so create and validate refuse with
// QNFYT0156E (configuration item missing).
#ifndef JUNCTIONS_JUNCTIONDBARCHIVE_H
#define JUNCTIONS_JUNCTIONDBARCHIVE_H

#include <cstdio>
#include <string>

#include "hashTable.h"
#include "junctions/ArchiveIFile.h"
#include "junctions/tarv_jct.h"
#include "zfc/ZUTF8String.h"

// Junction point -> (old element text -> new element text).
using jctRemapTable = hashTable<ZUTF8String_7_0_0, hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>>;

class junctionDbArchive {
  public:
    explicit junctionDbArchive(const char* path);
    ~junctionDbArchive();
    junctionDbArchive(const junctionDbArchive&) = delete;
    junctionDbArchive& operator=(const junctionDbArchive&) = delete;

    // The running server's identity, process-wide. A NULL or empty version
    // means "not configured"; a NULL or empty type means "software".
    static void setServerMetaInfo(const char* version, const char* serverType);

    unsigned long create();
    void append_jct(tarv_jct_s_t* record, unsigned long* status);
    unsigned long validate();
    unsigned long remapFile(jctRemapTable* table);
    static void locateData(const char* line, int* start, int* length);

    void iter_reset(ArchiveIFile** reader, unsigned long* status);
    bool iter_next(ArchiveIFile* reader, tarv_jct_s_t* record, unsigned long* status);
    void iter_done(ArchiveIFile** reader);

    static const char* const metaInfoStartTag;
    static const char* const metaInfoEndTag;
    static const char* const versionStartTag;
    static const char* const versionEndTag;
    static const char* const typeStartTag;
    static const char* const typeEndTag;

  private:
    void closeStream();

    std::string path_;
    FILE* stream_ = nullptr;
};

#endif
