// The junction archive: header, appended blocks, header check, per-junction
// value remapping and block-by-block import.
#include "junctions/junctionDbArchive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "dvweb/runtime_msg.h"
#include "junctions/jct_private_file.h"
#include "junctions/kvKXjuncent.h"
#include "junctions/migrationException.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

// Writes, checks and imports one archive file: a META-INFO header followed by junction blocks in
// the kvKXjuncent format. For an export, create() starts the file with the server's version and
// type, and append_jct() adds one block per call. For an import, validate() compares the header,
// remapFile() can swap values in a temporary copy, and iter_reset() and iter_next() read the
// blocks in turn. The import steps share stream_, so after remapFile() it is the copy that they
// read. setServerMetaInfo() has to supply a version first, or create() and validate() return
// QNFYT0156E.
const char* const junctionDbArchive::metaInfoStartTag = "<META-INFO>";
const char* const junctionDbArchive::metaInfoEndTag = "</META-INFO>";
const char* const junctionDbArchive::versionStartTag = "<VERSION>";
const char* const junctionDbArchive::versionEndTag = "</VERSION>";
const char* const junctionDbArchive::typeStartTag = "<TYPE>";
const char* const junctionDbArchive::typeEndTag = "</TYPE>";

namespace {

// Lines are read in pieces of at most this many bytes.
constexpr int kLineMax = 2055;

struct ServerMeta {
    std::mutex mutex;
    std::string version;
    std::string type = "software";
};

ServerMeta& serverMeta() {
    // Allocated once and never deleted, so the object stays usable even while other static objects
    // are destroyed at exit.
    static ServerMeta* meta = new ServerMeta();
    return *meta;
}

// The running server's version and type; false (with the message logged)
// when no version is configured.
bool currentMeta(std::string* version, std::string* type) {
    ServerMeta& meta = serverMeta();
    std::lock_guard<std::mutex> lock(meta.mutex);
    if (meta.version.empty()) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, "meta-info",
                        "version");
        return false;
    }
    *version = meta.version;
    *type = meta.type;
    return true;
}

void traceFailure(const char* what) {
    KV_SVC_DEBUG(adm_svc_handle, wad_s_junction, 3, "junction archive: %s", what);
}

void logTempFailure() {
    KV_SVC_MSG_UTF8(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0413E);
}

// The line holds "<JUNCTION>" right before its line end (LF or CR LF).
bool opensBlock(const char* line) {
    const char* at = strstr(line, "<JUNCTION>");
    if (at == nullptr) return false;
    at += strlen("<JUNCTION>");
    return at[0] == '\n' || (at[0] == '\r' && at[1] == '\n');
}

}  // namespace

junctionDbArchive::junctionDbArchive(const char* path) : path_(path != nullptr ? path : "") {}

junctionDbArchive::~junctionDbArchive() {
    closeStream();
}

void junctionDbArchive::closeStream() {
    if (stream_ != nullptr) fclose(stream_);
    // Null marks the stream as closed, so a second call or the destructor does not close it twice.
    stream_ = nullptr;
}

// A null version clears the stored one, which makes currentMeta() fail; a null or empty type falls
// back to "software", so the type is never empty.
void junctionDbArchive::setServerMetaInfo(const char* version, const char* serverType) {
    ServerMeta& meta = serverMeta();
    std::lock_guard<std::mutex> lock(meta.mutex);
    meta.version = version != nullptr ? version : "";
    meta.type = (serverType != nullptr && *serverType != '\0') ? serverType : "software";
}

unsigned long junctionDbArchive::create() {
    std::string version, type;
    if (!currentMeta(&version, &type)) return QNFYT0156E;
    FILE* out = jct_fopen_private(path_.c_str(), "w");
    if (out == nullptr) return QNFAD0386E;
    bool ok = fprintf(out, "%s\n", metaInfoStartTag) >= 0 &&
              fprintf(out, "\t%s%s%s\n", versionStartTag, version.c_str(), versionEndTag) >= 0 &&
              fprintf(out, "\t%s%s%s\n", typeStartTag, type.c_str(), typeEndTag) >= 0 &&
              fprintf(out, "%s\n", metaInfoEndTag) >= 0;
    // In this and the next two lines the call stands before "&& ok", so it runs even after an
    // earlier failure; the file is closed in every case and the first error is kept.
    ok = fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : QNFAD0386E;
}

void junctionDbArchive::append_jct(tarv_jct_s_t* record, unsigned long* status) {
    *status = 0;
    // A block that fails half way is cut off again, so the archive keeps
    // only whole blocks.
    struct stat before {};
    // The size before the append is the point to cut back to. If the archive had 1200 bytes and
    // the write fails at 1500, it is truncated to 1200 again.
    const bool existed = stat(path_.c_str(), &before) == 0;
    try {
        ifile out(ZUTF8String_7_0_0(path_.c_str()), 'a');
        const ZUTF8String_7_0_0 name(record != nullptr ? record->jct_point : "");
        kvKXjuncent handle(&out, &name, record);
        handle.Write();
        out.close();
    } catch (const std::exception& e) {
        // The ifile was a local of the try block and is already destroyed here, so whatever its
        // destructor still wrote lies in the part that is cut off.
        traceFailure(e.what());
        *status = QNFAD0386E;
        if (existed && truncate(path_.c_str(), before.st_size) != 0) {
            traceFailure("the partial block could not be cut off");
        }
    }
}

// Returns 0 when the header matches the running server exactly, QNFAD1057I for the version and
// QNFAD1058I for the type. The version is compared first, so a file without a header reports the
// version. The stream stays open for iter_reset().
unsigned long junctionDbArchive::validate() {
    std::string wantVersion, wantType;
    if (!currentMeta(&wantVersion, &wantType)) return QNFYT0156E;
    if (stream_ != nullptr) {
        rewind(stream_);
    } else {
        stream_ = fopen(path_.c_str(), "re");
        if (stream_ == nullptr) return QNFAD0386E;
    }
    std::string version, type;
    bool inHeader = false;
    char line[kLineMax + 1];
    while (fgets(line, sizeof line, stream_) != nullptr) {
        if (!inHeader) {
            inHeader = strstr(line, metaInfoStartTag) != nullptr;
            continue;
        }
        if (strstr(line, metaInfoEndTag) != nullptr) break;
        int start = 0, length = 0;
        if (strstr(line, versionStartTag) != nullptr) {
            locateData(line, &start, &length);
            if (length > 0) version.assign(line + start, length);
        } else if (strstr(line, typeStartTag) != nullptr) {
            locateData(line, &start, &length);
            if (length > 0) type.assign(line + start, length);
        }
    }
    if (version.empty() || version != wantVersion) return QNFAD1057I;
    if (type.empty() || type != wantType) return QNFAD1058I;
    return 0;
}

void junctionDbArchive::locateData(const char* line, int* start, int* length) {
    *length = 0;
    // The text lies between the first '>' and the last '<'. For "<HOST>web1</HOST>" these are at 5
    // and 10, so start is 6 and length 4. A line with a lone tag, or with nothing between its
    // tags, gives length 0.
    const char* open = strchr(line, '>');
    if (open == nullptr) return;
    *start = static_cast<int>(open - line) + 1;
    const char* close = strrchr(line, '<');
    if (close != nullptr && close > open) *length = static_cast<int>(close - line) - *start;
}

// Copies the archive line by line into a temporary file. Inside a block whose NAME is in the
// table, a value found in that junction's own table is replaced, whatever element it stands in.
// The archive on disk is not changed.
unsigned long junctionDbArchive::remapFile(jctRemapTable* table) {
    closeStream();
    FILE* copy = tmpfile();  // owner-only, gone when closed
    if (copy == nullptr) {
        logTempFailure();
        return QNFAD0413E;
    }
    // From here on the object owns the copy, and closeStream() or the destructor closes it.
    stream_ = copy;
    FILE* in = fopen(path_.c_str(), "re");
    if (in == nullptr) return QNFAD0386E;

    hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>* current = nullptr;
    char line[kLineMax + 1];
    while (fgets(line, sizeof line, in) != nullptr) {
        int start = 0, length = 0;
        std::string out;
        bool replaced = false;
        if (strstr(line, "<NAME>") != nullptr) {
            locateData(line, &start, &length);
            if (length > 0 && table != nullptr) {
                // The values to replace are chosen per junction; a name that is not in the table
                // yields null, and its block is copied unchanged.
                current = table->find(ZUTF8String_7_0_0(line + start, static_cast<size_t>(length)));
            }
        } else if (strstr(line, "</JUNCTION>") != nullptr) {
            // The next block must not inherit these replacements before its own NAME line is read.
            current = nullptr;
        } else if (current != nullptr) {
            locateData(line, &start, &length);
            if (length > 0) {
                const ZUTF8String_7_0_0* value =
                    current->find(ZUTF8String_7_0_0(line + start, static_cast<size_t>(length)));
                if (value != nullptr) {
                    // Everything around the value is kept, line end included. With web1 mapped to
                    // web2, "<HOST>web1</HOST>" becomes "<HOST>", "web2" and "</HOST>" joined.
                    out.assign(line, start);
                    out.append(value->str());
                    out.append(line + start + length);
                    replaced = true;
                }
            }
        }
        if (fputs(replaced ? out.c_str() : line, copy) < 0) {
            logTempFailure();
            closeStream();
            fclose(in);
            return QNFAD0413E;
        }
    }
    // Buffered output may fail to reach the disk just now, so the copy counts as complete only
    // after this flush.
    const bool flushed = fflush(copy) == 0;
    fclose(in);
    if (!flushed) {
        logTempFailure();
        closeStream();
        return QNFAD0413E;
    }
    return 0;
}

void junctionDbArchive::iter_reset(ArchiveIFile** reader, unsigned long* status) {
    *reader = nullptr;
    *status = 0;
    if (stream_ != nullptr) {
        rewind(stream_);
    } else {
        stream_ = fopen(path_.c_str(), "re");
        if (stream_ == nullptr) {
            *status = QNFAD0386E;
            return;
        }
    }
    // The first block starts at the line that opens it; without one the
    // position ends at the end of the file and nothing is imported.
    long position = 0;
    char line[kLineMax + 1];
    for (;;) {
        // Taken before the line is read, so the reader starts at the block's opening tag and not
        // behind it.
        const long lineStart = ftell(stream_);
        if (fgets(line, sizeof line, stream_) == nullptr) {
            position = ftell(stream_);
            break;
        }
        if (opensBlock(line)) {
            position = lineStart;
            break;
        }
    }
    if (position < 0 || fseek(stream_, position, SEEK_SET) != 0) {
        *status = QNFAD0386E;
        return;
    }
    *reader = new (std::nothrow) ArchiveIFile(stream_);
    if (*reader == nullptr) *status = QNFWA0150E;
}

// Reads one block into the record and returns true. On false, status was written only if the block
// was bad, so the caller has to clear it before the call to tell a bad block from the end of the
// archive.
bool junctionDbArchive::iter_next(ArchiveIFile* reader, tarv_jct_s_t* record,
                                  unsigned long* status) {
    if (reader == nullptr || record == nullptr) return false;
    // What sawPrintable() reports below must concern this block alone.
    reader->resetBlock();
    try {
        kvKXjuncent handle(reader, record);
        handle.Read();
        return true;
    } catch (const std::exception& e) {
        // Nothing printable read: the archive has ended (at most empty lines
        // were left); otherwise the block is bad.
        if (reader->sawPrintable()) {
            traceFailure(e.what());
            *status = QNFAD0387E;
        }
        return false;
    }
}

void junctionDbArchive::iter_done(ArchiveIFile** reader) {
    // The stream is not closed here; it stays with the archive object, and a new iter_reset() can
    // rewind it.
    delete *reader;
    *reader = nullptr;
}
