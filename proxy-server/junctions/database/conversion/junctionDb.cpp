// The junction database directory.
#include "junctions/junctionDb.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "junctions/FileContext.h"
#include "junctions/ifile.h"
#include "junctions/kvKXjuncent.h"
#include "junctions/migrationException.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/dvw_base64.h"

namespace {

// Maps junction points to definition files in one directory, and reads, adds, deletes and lists
// them. A point is base64-encoded into its file name, so a point with slashes becomes one flat
// name, and a listing decodes the names back into points. The text inside a file is written and
// parsed by kvKXjuncent on top of an ifile. Reading, adding and deleting hold mutex_ while they
// touch the file, and results come back through the status argument. A listing keeps its place in
// entries_ and cursor_ from iter_start() through iter_next_jct() to iter_done(), so one object
// carries one listing at a time.
constexpr const char* kSuffix = ".xml";
constexpr const char* kBackupSuffix = ".bak";
// The characters an encoded name may hold. The slash of standard base64 is not among them, since
// it would split the name into directories.
constexpr const char* kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-=";

void logBadPoint(const char* point) {
    KV_SVC_MSG_UTF8(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0335E,
                    point != nullptr ? point : "");
}

void logBadFile(const char* name) {
    KV_SVC_MSG_UTF8(adm_svc_handle, wad_s_junction, svc_c_sev_error, QNFAD0336E,
                    name != nullptr ? name : "");
}

// The failure's own text (parser error and line, element or file name; no
// element values) goes to the trace for whoever looks into a bad file.
void traceFailure(const char* what) {
    KV_SVC_DEBUG(adm_svc_handle, wad_s_junction, 3, "junction file: %s", what);
}

char* dupOrNull(const std::string& s) {
    return strdup(s.c_str());
}

}  // namespace

junctionDb::junctionDb(const char* directory) : directory_(directory != nullptr ? directory : "") {}

junctionDb::~junctionDb() = default;

// On JDB_OK the caller owns *name and releases it with free(); in the other cases it stays null.
void junctionDb::get_file_name(const char* point, char** name, unsigned long* status) {
    *name = nullptr;
    if (point == nullptr) {
        *status = JDB_BAD_NAME;
        return;
    }
    const size_t length = strlen(point);
    std::string encoded(DVW_BASE64_ENCODED_LEN(length) + 1, '\0');
    size_t written = 0;
    mime64_encode2(point, length, encoded.data(), &written);
    // Cut to the real length before the size check below. With a NAME_MAX of 255, as on Linux, 247
    // encoded characters still fit: 247 + 4 + 4 = 255.
    encoded.resize(written);
    // The backup name must fit as well, or a later update could not keep the
    // previous definition.
    if (encoded.size() + strlen(kSuffix) + strlen(kBackupSuffix) > NAME_MAX) {
        *status = JDB_BAD_NAME;
        return;
    }
    *name = dupOrNull(directory_ + "/" + encoded + kSuffix);
    *status = *name != nullptr ? JDB_OK : JDB_BAD_NAME;
}

// The reverse of get_file_name(): drops the directory and the suffix, checks the alphabet, then
// decodes. On JDB_OK the caller frees *point. A leftover backup such as "X.xml.bak" does not end
// in ".xml" and is refused with JDB_BAD_NAME.
void junctionDb::get_jct_point(const char* name, char** point, unsigned long* status) {
    *point = nullptr;
    *status = JDB_BAD_NAME;
    if (name == nullptr) return;
    const char* slash = strrchr(name, '/');
    const std::string base(slash != nullptr ? slash + 1 : name);
    const size_t suffixLength = strlen(kSuffix);
    if (base.size() < suffixLength ||
        base.compare(base.size() - suffixLength, suffixLength, kSuffix) != 0) {
        return;
    }
    const std::string stem = base.substr(0, base.size() - suffixLength);
    if (stem.find_first_not_of(kNameAlphabet) != std::string::npos) return;
    // Base64 decoding shortens its input, so the length of the stem plus one byte for the
    // terminator is enough.
    auto* out = static_cast<char*>(malloc(stem.size() + 1));
    if (out == nullptr) return;
    size_t decoded = 0;
    mime64_decode2(stem.c_str(), stem.size(), out, &decoded);
    out[decoded <= stem.size() ? decoded : stem.size()] = '\0';
    *point = out;
    *status = JDB_OK;
}

void junctionDb::test_root(unsigned long* status) {
    char* name = nullptr;
    get_file_name("/", &name, status);
    if (*status != JDB_OK) {
        logBadPoint("/");
        *status = JDB_BAD_NAME;
        return;
    }
    FileContext file(name);
    *status = file.exists ? JDB_ROOT_EXISTS : JDB_NO_ROOT;
    free(name);
}

// Fills the caller's record from the file of the point. A missing file gives JDB_NO_FILE without a
// log message; a file that cannot be parsed is logged and gives JDB_READ_FAILED.
void junctionDb::fetch_jct(tarv_jct_s_t* record, char* point, unsigned long* status) {
    char* name = nullptr;
    get_file_name(point, &name, status);
    if (*status != JDB_OK) {
        logBadPoint(point);
        *status = JDB_BAD_NAME;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FileContext file(name);
        if (!file.exists) {
            *status = JDB_NO_FILE;
        } else {
            try {
                ifile in(ZUTF8String_7_0_0(name), 'r');
                kvKXjuncent handle(&in, record);
                handle.Read();
                *status = JDB_OK;
            } catch (const std::exception& e) {
                traceFailure(e.what());
                logBadFile(name);
                *status = JDB_READ_FAILED;
            }
        }
    }
    free(name);
}

// Writes the definition, replacing an existing one. The old file is moved aside first, so that a
// failed write can be undone.
void junctionDb::add_jct(tarv_jct_s_t* record, char* point, unsigned long* status) {
    *status = JDB_OK;
    char* name = nullptr;
    get_file_name(point, &name, status);
    if (*status != JDB_OK) {
        logBadPoint(point);
        *status = JDB_BAD_NAME;
        return;
    }
    const std::string path(name);
    const std::string backup = path + kBackupSuffix;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FileContext file(name);
        // Tells the clean-up below whether there is an old definition to restore or just a new
        // file to remove.
        bool backedUp = false;
        if (file.exists) {
            if (file.moveFile(backup.c_str()) != 0) {
                *status = JDB_BACKUP_FAILED;
            } else {
                backedUp = true;
            }
        }
        if (*status == JDB_OK) {
            try {
                ifile out(ZUTF8String_7_0_0(name), 'w');
                // The handle's name is the point without its first character; an empty point is
                // passed as it is, so the pointer never runs past the terminator.
                const ZUTF8String_7_0_0 handleName(point[0] != '\0' ? point + 1 : point);
                kvKXjuncent handle(&out, &handleName, record);
                handle.Write();
                // Closed inside the try, so that an exception from closing also counts as a failed
                // write and brings the backup back.
                out.close();
            } catch (const std::exception& e) {
                traceFailure(e.what());
                logBadFile(name);
                *status = JDB_WRITE_FAILED;
            }
            if (*status == JDB_OK) {
                if (backedUp) remove(backup.c_str());
            } else if (backedUp) {
                // The previous definition goes back in place of the partial
                // one; rename replaces the new file in one step.
                if (rename(backup.c_str(), path.c_str()) != 0) logBadFile(backup.c_str());
            } else {
                // There was no earlier definition, so a partial file must not stay behind and be
                // listed as a junction.
                remove(path.c_str());
            }
        }
    }
    free(name);
}

void junctionDb::delete_jct(const char* point, unsigned long* status) {
    char* name = nullptr;
    get_file_name(point, &name, status);
    if (*status != JDB_OK) {
        logBadPoint(point);
        *status = JDB_BAD_NAME;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FileContext file(name);
        if (!file.exists) {
            *status = JDB_NO_FILE;
        } else {
            *status = remove(name) == 0 ? JDB_OK : JDB_REMOVE_FAILED;
        }
    }
    free(name);
}

void junctionDb::iter_start(unsigned long* status) {
    *status = JDB_OK;
    FileContext dir(directory_.c_str());
    if (!dir.exists || !dir.isDirectory()) {
        *status = JDB_NO_DIRECTORY;
        return;
    }
    // The list is created on the first start and reused when a listing is started again without
    // iter_done().
    if (!entries_) entries_ = std::make_unique<DVWList<ZUTF8String_7_0_0>>(true);
    if (dir.listChildren(entries_.get()) != 0) {
        *status = JDB_NO_DIRECTORY;
        return;
    }
    cursor_ = entries_->first();
    position_ = 0;
}

// Returns the next entry whose name decodes to a point; the caller frees *point. Other names are
// logged and passed over, so one stray file does not end the listing. Without a started listing
// cursor_ is null and the result is JDB_NO_MORE.
void junctionDb::iter_next_jct(char** point, unsigned long* status) {
    *point = nullptr;
    *status = JDB_NO_MORE;
    while (cursor_ != nullptr) {
        const ZUTF8String_7_0_0* entry = cursor_->element;
        // Advanced before the name is decoded, so both the return and the skip path leave the
        // cursor on the next entry.
        cursor_ = cursor_->next;
        ++position_;
        unsigned long st = 0;
        get_jct_point(entry->getChars(), point, &st);
        if (st == JDB_OK) {
            *status = JDB_OK;
            return;
        }
        logBadFile(entry->getChars());
    }
}

void junctionDb::iter_done(unsigned long* status) {
    entries_.reset();
    // The cursor pointed into the list just released; null makes a later iter_next_jct() report
    // JDB_NO_MORE.
    cursor_ = nullptr;
    position_ = 0;
    *status = JDB_OK;
}
