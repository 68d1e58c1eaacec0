/*
 * Replaces a configuration file so that a failure at a later step can be undone, and converts
 * between files and attribute lists. updateConfigFile fixes the order: a subclass names the file,
 * the old one is renamed, the subclass writes the new one and makes the server reload it. When
 * writing or reloading fails, the rename is reversed, or the new file is deleted if there was none
 * before, and a reload that had already been tried is repeated on the restored state. The parse
 * functions are independent of the class and serve both the read commands and the subclasses'
 * rewrite step.
 */
#include "ConfigFileUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/cmd_output.h"
#include "dvweb/readin_file.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

// The attribute names are agreed with the senders of the lists and are defined a second time
// beside the commands; both definitions must stay equal.
constexpr const char* kContents = "file_contents";
constexpr const char* kJunction = "junction";

// The failing call and its code go only to the log. Callers get the one status QNFYT0202E,
// whichever azn call failed.
unsigned long aznFailure(const char* call, azn_status_t code) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, call, static_cast<unsigned long>(code));
    return QNFYT0202E;
}

// The heading with its insert, a line feed, the failure's text and a line feed.
void writeFailure(unsigned long heading, const std::string& insert, unsigned long status, const char* locale,
                  expbuf_s_t* buffer) {
    add_output_line(heading, locale, buffer, insert.c_str());
    add_output_code(status, locale, buffer);
    add_output_newline(buffer);
}

}  // namespace

// Moves the file away instead of copying it, so "jmt.conf" becomes "jmt.conf.ORIG" and replaces an
// .ORIG left by an earlier update. lstat looks at a link itself, so even a dangling link is kept.
// *backup is set only after the rename has worked; empty with status 0 means there was no file.
unsigned long ConfigFileUpdate::backupFile(const std::string& name, std::string* backup) {
    backup->clear();
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : QNFYT0178E;
    const std::string target = name + backupSuffix_;
    if (rename(name.c_str(), target.c_str()) != 0) return QNFYT0178E;
    *backup = target;
    return 0;
}

// An empty backup means the file did not exist before, so undoing the write means deleting it.
// ENOENT is success there, as the rewrite may have failed before creating anything.
unsigned long ConfigFileUpdate::restoreFile(const std::string& name, const std::string& backup) {
    if (backup.empty()) return unlink(name.c_str()) == 0 || errno == ENOENT ? 0 : QNFYT0178E;
    return rename(backup.c_str(), name.c_str()) == 0 ? 0 : QNFYT0178E;
}

unsigned long ConfigFileUpdate::updateConfigFile(const char* locale, azn_attrlist_h_t indata, expbuf_s_t* buffer,
                                                 azn_attrlist_h_t* outdata) {
    std::string name;
    unsigned long status = getConfigFileName(locale, indata, buffer, outdata, &name);
    if (status != 0) return status;
    std::string backup;
    const unsigned long backedUp = backupFile(name, &backup);
    if (backedUp != 0) {
        writeFailure(QNFAD0374E, backup.empty() ? name : backup, backedUp, locale, buffer);
        return QNFAD0374E;
    }
    status = rewriteConfigFile(name, locale, indata, buffer, outdata);
    // Remembers how far the update came. If the rewrite failed, the server was not told to load
    // the new file, so putting the old one back is enough and no second reload is needed.
    const bool rewritten = status == 0;
    if (rewritten) status = reloadConfigFile(false, locale, indata, buffer, outdata);
    if (status == 0) return 0;
    const unsigned long restored = restoreFile(name, backup);
    // From here on the returned status stays that of the original failure; trouble with the
    // restore is added to the output only.
    if (restored != 0) {
        writeFailure(QNFAD0376E, backup.empty() ? name : backup, restored, locale, buffer);
        return status;
    }
    if (rewritten) {
        // The old file is back: the running server takes it again.
        expbuf_s_t scratch{};
        // The second reload writes its messages into a scratch buffer that is dropped, so the
        // administrator sees the first failure's text and not a repetition of it. Only the status
        // of this reload is used.
        expbuf_new(&scratch, 256);
        const unsigned long again = reloadConfigFile(!backup.empty(), locale, indata, &scratch, outdata);
        expbuf_free(&scratch);
        if (again != 0) {
            writeFailure(QNFAD0376E, backup.empty() ? name : backup, again, locale, buffer);
            return status;
        }
    }
    add_output_line(QNFAD0377I, locale, buffer);
    return status;
}

unsigned long parse_kv_to_attrs(const char* path, azn_attrlist_h_t* outdata) {
    unsigned long status = 0;
    char* contents = read_in_file(path, 0, nullptr, 0, &status);
    if (contents == nullptr) return status == QNFWA1064E ? QNFWM1490E : status;
    azn_status_t rc = 0;
    // A list the caller already has is extended; a new one is created only for a zero handle.
    if (*outdata == 0) rc = azn_attrlist_create(outdata);
    if (rc == 0) rc = azn_attrlist_add_entry(*outdata, kContents, contents);
    free_readin_file(contents);
    return rc == 0 ? 0 : aznFailure("azn_attrlist_add_entry", rc);
}

unsigned long parse_attrs_to_kv(const char* path, azn_attrlist_h_t indata, std::string* failure) {
    azn_string_t contents = nullptr;
    if (indata == 0 || azn_attrlist_get_entry_string_value(indata, kContents, 0, &contents) != 0 ||
        contents == nullptr)
        return QNFAD0372E;
    FILE* f = std::fopen(path, "w");
    unsigned long status = 0;
    if (f == nullptr) {
        status = QNFYT0752E;
    } else {
        const size_t length = std::strlen(contents);
        if (std::fwrite(contents, 1, length, f) != length) status = QNFYT0752E;
        // fwrite may leave data in the stream's buffer, so an error such as a full disk can show
        // up only when fclose flushes it. Without this test a truncated file would pass as
        // written.
        if (std::fclose(f) != 0 && status == 0) status = QNFYT0752E;
    }
    if (status != 0) {
        char* text = webmsg_oslocale_sprintf(nullptr, QNFYT0752E, path, errno);
        if (text != nullptr) {
            *failure = text;
            std::free(text);
        }
    }
    azn_release_string(&contents);
    return status;
}

unsigned long parse_stanza_to_attrs(const char* path, azn_attrlist_h_t* outdata) {
    try {
        ZStanzaFileProperties_7_0_0 file;
        file.load(path, ZStanzaFileProperties_7_0_0::kRefuseMalformedLines);
        azn_status_t rc = *outdata == 0 ? azn_attrlist_create(outdata) : 0;
        if (rc != 0) return aznFailure("azn_attrlist_create", rc);
        for (const std::string& stanza : file.stanzaNames()) {
            for (const ZStanzaEntry_7_0_0& entry : file.entries(stanza)) {
                // An entry with several values gives one pair for each: "a" with the values 1 and
                // 2 becomes "a=1" and "a=2".
                for (const std::string& value : entry.values) {
                    const std::string pair = entry.name + "=" + value;
                    rc = azn_attrlist_add_entry(*outdata, entry.name.c_str(), pair.c_str());
                    if (rc != 0) return aznFailure("azn_attrlist_add_entry", rc);
                }
            }
        }
        return 0;
    } catch (const ZInvalidDataException_7_0_0& e) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0197E, path, static_cast<int>(e.line()),
                   e.data().c_str());
        return QNFYT0198E;
    } catch (const ZIOException_7_0_0& e) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0154E, path, e.errnum());
        return STZ_E_OPEN_FAILED;
    } catch (const ZException_7_0_0&) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0199E, __FILE__, __LINE__);
        return QNFYT0199E;
    }
}

unsigned long parse_attrs_to_stanza(const char* path, azn_attrlist_h_t indata) {
    azn_string_t* names = nullptr;
    azn_status_t rc = azn_attrlist_get_names(indata, &names);
    if (rc != 0) return aznFailure("azn_attrlist_get_names", rc);
    ZStanzaFileProperties_7_0_0 file;
    unsigned long status = 0;
    // The break statements in the inner loop leave only that loop; the status test in this
    // condition is what stops the outer one.
    for (azn_string_t* name = names; status == 0 && name != nullptr && *name != nullptr; ++name) {
        if (std::strcmp(*name, kJunction) == 0) continue;
        unsigned int count = 0;
        rc = azn_attrlist_name_get_num(indata, *name, &count);
        if (rc != 0) {
            status = aznFailure("azn_attrlist_name_get_num", rc);
            break;
        }
        for (unsigned int i = 0; i < count; ++i) {
            azn_string_t value = nullptr;
            rc = azn_attrlist_get_entry_string_value(indata, *name, i, &value);
            if (rc != 0) {
                status = aznFailure("azn_attrlist_get_entry_string_value", rc);
                break;
            }
            // Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c". A
            // value without one adds no entry.
            const char* equals = value != nullptr ? std::strchr(value, '=') : nullptr;
            if (equals != nullptr)
                file.setValue(*name, std::string(value, static_cast<size_t>(equals - value)), equals + 1, false);
            azn_release_string(&value);
        }
    }
    azn_release_strings(&names);
    if (status != 0) return status;
    // The file is stored only after the whole list has been converted, so an attribute that can't
    // be read leaves nothing half written.
    try {
        file.store(path);
    } catch (const ZIOException_7_0_0& e) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0154E, path, e.errnum());
        return STZ_E_OPEN_FAILED;
    } catch (const ZException_7_0_0&) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0199E, __FILE__, __LINE__);
        return QNFYT0199E;
    }
    return 0;
}
