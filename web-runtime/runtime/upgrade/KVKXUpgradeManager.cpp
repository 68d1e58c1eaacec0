/*
 * Brings a configuration file to this program's version, with a way back if a step fails.
 * upgradeIfNeeded compares the version found in the file with the program's own; when they differ,
 * or the file holds invalid data, it makes a backup before anything is rewritten. A file with
 * invalid data is first rid of repeated copies of one stanza and read again. performUpgrade then
 * hands the parsed file to the added modules, stamps the new version and saves; a failure in the
 * repair or the upgrade copies the backup over the file. Results travel as message codes, with 0
 * for success.
 */
#include "dvweb/upgrade/KVKXUpgradeManager.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "dvweb/KVWFile.h"
#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/upgrade/KVKXUpgradeModule.h"
#include "kv/kv_printf.h"
#include "kv/kv_safe_path.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

// Written into the upgraded file as its version as well as compared with it, so it has to keep the
// three-number form string2version reads.
constexpr const char* kProgramVersion = "7.0.0";
constexpr const char* kVersionStanza = "vortane-config";
constexpr const char* kVersionKey = "version";
constexpr const char* kVersionFile = "etc/upgradever.txt";
constexpr const char* kTemplateFile = "etc/vortaned.conf.template";
// The one stanza whose repeated copies are removed. If another stanza is repeated, the file is
// still refused when it is read again, and the backup goes back.
constexpr const char* kRepairedStanza = "failover-attributes";
// Looked up both as a user and as a group.
constexpr const char* kOwner = "ytmgr";
constexpr int kInvalid = -1;

// Shared by the whole process; while it is empty, installPath uses the real installation
// directory.
std::string g_installDirForTests;

template <typename... Args>
void logError(unsigned long code, Args... args) {
    KV_SVC_MSG(adm_svc_handle, wad_s_upgrade, svc_c_sev_error, code, args...);
}
template <typename... Args>
void logWarning(unsigned long code, Args... args) {
    KV_SVC_MSG(adm_svc_handle, wad_s_upgrade, svc_c_sev_warning, code, args...);
}

// The informational messages go to standard error, one a line.
template <typename... Args>
void say(unsigned long code, Args... args) {
    kv_fprintf_utf8(stderr, code, args...);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

KVKXUpgradeManager::KVKXUpgradeManager() = default;

KVKXUpgradeManager::~KVKXUpgradeManager() { modules_.clear(); }

void KVKXUpgradeManager::addModule(KVKXUpgradeModule* module) {
    if (module != nullptr) modules_.add(module);
}

void KVKXUpgradeManager::setInstallDirForTests(const std::string& directory) { g_installDirForTests = directory; }

// The test directory wins over the installed one. A slash is added only where it is lacking, so
// "/opt/x" and "/opt/x/" both give "/opt/x/etc/upgradever.txt". With no directory known, the
// relative path is returned as it is and so depends on the current directory.
std::string KVKXUpgradeManager::installPath(const char* relative) {
    std::string dir = g_installDirForTests;
    if (dir.empty()) {
        const char* installed = get_kvweb_install_dir();
        dir = installed != nullptr ? installed : "";
    }
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    return dir + relative;
}

// Packs the three numbers into one for comparing: "6.1.1" gives 6 * 100 + 1 * 10 + 1 = 611, and
// "7.0.0" gives 700. Leading blanks and anything after the third number are ignored; a null
// pointer or fewer than three numbers, such as "7.0", is logged and gives kInvalid.
int KVKXUpgradeManager::string2version(const char* text) {
    unsigned a = 0, b = 0, c = 0;
    if (text == nullptr || std::sscanf(text, " %u.%u.%u", &a, &b, &c) != 3) {
        logError(QNFAD0601E, text != nullptr ? text : "");
        return kInvalid;
    }
    return static_cast<int>(a * 100 + b * 10 + c);
}

int KVKXUpgradeManager::getCurVersion(unsigned long& status) {
    status = 0;
    const int version = string2version(kProgramVersion);
    if (version == kInvalid) status = QNFAD0600E;
    return version;
}

FILE* KVKXUpgradeManager::openFile(const std::string& path, const char* mode, unsigned long& status) {
    status = 0;
    // The configuration's directory is the daemon's account's, and the
    // upgrade runs as root: a file written there is not written through a
    // link or a second name the account planted.
    int error = 0;
    // Only the exact mode "r" takes the plain fopen; "r+" can write, so it goes the guarded way
    // with the writing modes.
    FILE* file = mode[0] == 'r' && mode[1] == '\0' ? std::fopen(path.c_str(), mode) : kv_safe_fopen(path, mode, &error);
    if (file == nullptr) {
        // Plain fopen never fills in error, so its reason is taken from errno, before the logging
        // can change it.
        if (error == 0) error = errno;
        logError(QNFYT0752E, path.c_str(), error);
        status = QNFYT0752E;
    }
    return file;
}

// Buffered output may reach the disk only at fclose, so for a written file this result is part of
// knowing whether the write succeeded. A null file counts as closed.
unsigned long KVKXUpgradeManager::closeFile(FILE* file, const std::string& path) {
    if (file == nullptr) return 0;
    if (std::fclose(file) != 0) {
        const int error = errno;
        logWarning(QNFYT0770W, path.c_str(), error);
        return QNFYT0754E;
    }
    return 0;
}

// Turns the parser's exceptions into status codes. The code for invalid data, QNFYT0198E, matters
// beyond the message: upgradeIfNeeded takes it as the sign that a repair is worth trying, while
// the other codes end the upgrade there.
unsigned long KVKXUpgradeManager::openProperties(const std::string& file, ZStanzaFileProperties_7_0_0& properties) {
    try {
        // A repeated stanza has to be refused here, not merged, because that refusal is what leads
        // to cleanStanzaFile.
        properties.load(file, ZStanzaFileProperties_7_0_0::kRefuseDuplicateStanzas);
    } catch (const ZIOException_7_0_0& e) {
        logError(QNFYT0154E, file.c_str(), e.errnum());
        return STZ_E_OPEN_FAILED;
    } catch (const ZInvalidDataException_7_0_0& e) {
        logError(QNFYT0197E, file.c_str(), static_cast<int>(e.line()), e.data().c_str());
        return QNFYT0198E;
    } catch (const std::exception&) {
        logError(QNFYT0200E);
        return QNFYT0200E;
    }
    return 0;
}

unsigned long KVKXUpgradeManager::saveProperties(const std::string& file, ZStanzaFileProperties_7_0_0& properties) {
    try {
        properties.store(file);
    } catch (const ZIOException_7_0_0& e) {
        logError(QNFYT0154E, file.c_str(), e.errnum());
        return STZ_E_OPEN_FAILED;
    } catch (const ZInvalidDataException_7_0_0& e) {
        logError(QNFYT0197E, file.c_str(), static_cast<int>(e.line()), e.data().c_str());
        return QNFYT0198E;
    } catch (const std::exception&) {
        logError(QNFYT0200E);
        return QNFYT0200E;
    }
    return 0;
}

// Reads the copy, not the original, and leaves properties unloaded when the copy cannot be made.
unsigned long KVKXUpgradeManager::copyAndOpenProperties(const std::string& file, const std::string& copy,
                                                        ZStanzaFileProperties_7_0_0& properties) {
    KVWFile source(file.c_str());
    const unsigned long status = source.copyFile(copy.c_str());
    if (status != 0) return status;
    return openProperties(copy, properties);
}

// Asks the file's own version entry first and falls back to the separate version file only when
// that entry is absent; an entry that is there but unreadable is an error, not a reason to fall
// back. On failure the result is kInvalid and status is set. QNFYT0198E comes out of here only
// when the configuration itself did not parse.
int KVKXUpgradeManager::getOrigVersion(const char* file, unsigned long& status) {
    status = 0;
    ZStanzaFileProperties_7_0_0 properties;
    status = openProperties(file, properties);
    if (status != 0) return kInvalid;
    if (properties.keyExists(kVersionStanza, kVersionKey)) {
        const int version = string2version(properties.getString(kVersionStanza, kVersionKey).c_str());
        if (version == kInvalid) status = QNFAD0602E;
        return version;
    }
    // Older files say their version in a file of their own.
    logWarning(QNFAD0605W, kVersionStanza, kVersionKey);
    const std::string path = installPath(kVersionFile);
    unsigned long opened = 0;
    FILE* in = openFile(path, "r", opened);
    if (in == nullptr) {
        status = QNFAD0602E;
        return kInvalid;
    }
    char line[32] = {};
    if (std::fgets(line, sizeof line, in) == nullptr) {
        // fgets also returns null for an empty file, where errno would mean nothing; 0 is logged
        // in that case.
        const int error = std::ferror(in) ? errno : 0;
        logWarning(QNFYT0769W, path.c_str(), error);
        closeFile(in, path);
        status = QNFAD0602E;
        return kInvalid;
    }
    closeFile(in, path);
    // Takes off either kind of line end, so "6.1.1\r\n" is read, and logged if refused, as
    // "6.1.1".
    line[std::strcspn(line, "\r\n")] = '\0';
    const int version = string2version(line);
    if (version == kInvalid) status = QNFAD0602E;
    return version;
}

unsigned long KVKXUpgradeManager::backupConfigFile(const std::string& file, const std::string& backup) {
    KVWFile source(file.c_str());
    if (source.copyFile(backup.c_str()) != 0) {
        logError(QNFAD0603E);
        return QNFAD0603E;
    }
    say(QNFAD0608I, backup.c_str());
    return 0;
}

unsigned long KVKXUpgradeManager::changeOwnerShip(const std::string& path) {
    // Only root can give a file away: elsewhere the step is left out, as
    // every change of ownership to ytmgr is.
    if (geteuid() != 0) {
        logWarning(QNFCF0485E, path.c_str(), EPERM);
        return 0;
    }
    const passwd* user = getpwnam(kOwner);
    const group* grp = getgrnam(kOwner);
    // The file itself, never what a link planted at its name leads to.
    KvSafeFd file;
    int error = 0;
    if (user == nullptr || grp == nullptr) {
        error = ENOENT;
    } else if ((error = kv_safe_open_for_writing(path, O_RDONLY, 0, &file)) == 0 &&
               fchown(file.get(), user->pw_uid, grp->gr_gid) != 0) {
        error = errno;
    }
    if (error != 0) {
        logError(QNFCF0485E, path.c_str(), error);
        return QNFCF0485E;
    }
    return 0;
}

unsigned long KVKXUpgradeManager::restoreConfigFile(const std::string& file, const std::string& backup) {
    // The backup stays: a copy goes back over the file.
    KVWFile source(backup.c_str());
    if (source.copyFile(file.c_str()) != 0) {
        logError(QNFAD0604E);
        return QNFAD0604E;
    }
    say(QNFAD0609I, file.c_str());
    return 0;
}

bool KVKXUpgradeManager::isStanzaLine(const char* line) {
    const char* at = line;
    while (*at == ' ' || *at == '\t') ++at;
    return *at == '[';
}

// The name must fill the brackets exactly: for "failover-attributes", "[failover-attributes]"
// matches, while "[failover-attributes-2]" and "[ failover-attributes]" do not. Reading the
// character after the name stays inside the line, since strncmp has just matched that many
// characters without meeting the end.
bool KVKXUpgradeManager::stanzaNameIs(const char* line, const char* name) {
    const char* open = std::strchr(line, '[');
    if (open == nullptr) return false;
    const size_t length = std::strlen(name);
    return std::strncmp(open + 1, name, length) == 0 && open[1 + length] == ']';
}

// Copies in to out, keeping the first stanza called name and leaving out later ones from their
// header up to the next header of another name. With headers A, B, A, C and name A, the result is
// A, B, C; entries found only in the second A are lost, not merged. writeFailed is set but never
// cleared, so the caller starts it as false, and both files stay open for the caller to close.
bool KVKXUpgradeManager::removeDupStanza(FILE* in, const char* name, FILE* out, bool* writeFailed) {
    char buffer[1024];
    bool seen = false;
    bool dropping = false;
    bool atLineStart = true;
    while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
        const size_t length = std::strlen(buffer);
        // A line longer than the buffer comes in pieces: only a piece that
        // starts a line can be a stanza header.
        if (atLineStart && isStanzaLine(buffer)) {
            if (stanzaNameIs(buffer, name)) {
                // Uses the old value of seen: false at the first header, which is kept, and true
                // at each later one, which is dropped.
                dropping = seen;
                seen = true;
            } else {
                dropping = false;
            }
        }
        atLineStart = length > 0 && buffer[length - 1] == '\n';
        // The test comes after atLineStart is updated, because line starts must be followed
        // through dropped text too, or the header that ends it would be missed.
        if (dropping) continue;
        if (std::fputs(buffer, out) == EOF) *writeFailed = true;
    }
    return seen;
}

// Writes the repaired text to a work file and then moves it over the original, so the original
// stays whole while the text is being written. A return of 0 does not prove a repair: it is also
// the answer when a file could not be opened. upgradeIfNeeded therefore reads the file again
// afterwards.
unsigned long KVKXUpgradeManager::cleanStanzaFile(const std::string& file) {
    say(QNFAD0612I, file.c_str());
    const std::string work = file + ".wrk";
    unsigned long status = 0;
    FILE* in = openFile(file, "r", status);
    if (in == nullptr) return 0;
    FILE* out = openFile(work, "w", status);
    if (out == nullptr) {
        closeFile(in, file);
        return 0;
    }
    bool writeFailed = false;
    removeDupStanza(in, kRepairedStanza, out, &writeFailed);
    const int writeError = writeFailed ? errno : 0;
    closeFile(in, file);
    status = closeFile(out, work);
    if (writeFailed) {
        logWarning(QNFYT0766W, work.c_str(), writeError);
        std::remove(work.c_str());
        return status;
    }
    KVWFile repaired(work.c_str());
    const unsigned long moved = repaired.moveFile(file.c_str());
    return status != 0 ? status : moved;
}

// Runs the modules one after another on the same working properties, so each sees the changes of
// those before it, and stops at the first that sets a status. Exceptions end here as QNFYT0200E,
// so that the caller still gets to remove the work file and restore the backup.
unsigned long KVKXUpgradeManager::callModules(const std::string& file, int fromVersion,
                                              ZStanzaFileProperties_7_0_0& before,
                                              ZStanzaFileProperties_7_0_0& shippedTemplate,
                                              ZStanzaFileProperties_7_0_0& working) {
    unsigned long status = 0;
    for (size_t i = 0; i < modules_.size() && status == 0; ++i) {
        auto* module = static_cast<KVKXUpgradeModule*>(modules_.get(i));
        try {
            module->doUpgrade(file.c_str(), fromVersion, before, shippedTemplate, working, status);
        } catch (const ZException_7_0_0& e) {
            logError(QNFYT0199E, e.sourceFile(), e.sourceLine());
            status = QNFYT0200E;
        } catch (...) {
            logError(QNFYT0200E);
            status = QNFYT0200E;
        }
    }
    return status;
}

// The file is parsed twice: before, read from the ".wrk" copy, shows modules the old settings,
// while working takes the changes and is the one saved. The template is opened first, so a failure
// there leaves no work file behind.
unsigned long KVKXUpgradeManager::performUpgrade(const std::string& file, int fromVersion) {
    ZStanzaFileProperties_7_0_0 shippedTemplate;
    unsigned long status = openProperties(installPath(kTemplateFile), shippedTemplate);
    if (status != 0) return status;
    const std::string work = file + ".wrk";
    ZStanzaFileProperties_7_0_0 before;
    ZStanzaFileProperties_7_0_0 working;
    status = copyAndOpenProperties(file, work, before);
    if (status == 0) status = openProperties(file, working);
    if (status == 0) status = callModules(file, fromVersion, before, shippedTemplate, working);
    if (status == 0) {
        try {
            // Stamped after the modules, so the new version reaches the file only when all of them
            // succeeded; stamped earlier, a half-done upgrade could pass for a finished one.
            working.setString(kVersionStanza, kVersionKey, kProgramVersion, 0);
        } catch (const std::exception&) {
            logError(QNFYT0200E);
            status = QNFYT0200E;
        }
    }
    if (status == 0) status = saveProperties(file, working);
    KVWFile copy(work.c_str());
    const unsigned long removed = copy.exists ? copy.deleteFile() : 0;
    // The earlier failure is the one reported. If only the removal fails, that counts as a failed
    // upgrade too, and upgradeIfNeeded puts the old file back.
    return status != 0 ? status : removed;
}

// Status is 0 both when nothing had to be done and when the upgrade succeeded. The early returns
// up to the ownership step leave the configuration as it was; from there on, a failure goes
// through the restore at the end.
void KVKXUpgradeManager::upgradeIfNeeded(const char* configFile, unsigned long& status) {
    status = 0;
    unsigned long own = 0;
    const int current = getCurVersion(own);
    if (own != 0) {
        logError(QNFAD0600E);
        status = own;
        return;
    }
    const std::string file = configFile != nullptr ? configFile : "";
    unsigned long found = 0;
    int original = getOrigVersion(file.c_str(), found);
    // The test is for equality, so a file of any other version, 611 against 700 for example, goes
    // on to the upgrade.
    if (found == 0 && original == current) return;
    // Invalid data is the one failure that goes on, as a repair may cure it. A missing file or an
    // unreadable version stops here, before a backup is made.
    if (found != 0 && found != QNFYT0198E) {
        status = found;
        return;
    }
    const bool repair = found == QNFYT0198E;

    const std::string backup = file + ".bak";
    status = backupConfigFile(file, backup);
    if (status != 0) return;
    // Done before the configuration is touched, so that a failure here can simply return with
    // nothing to restore.
    status = changeOwnerShip(backup);
    if (status != 0) return;

    bool migrate = true;
    if (repair) {
        status = cleanStanzaFile(file);
        if (status == 0) {
            // The first reading gave no version, as the file did not parse; the repaired file now
            // has to supply the one the modules are told.
            original = getOrigVersion(file.c_str(), found);
            if (found != 0) {
                logError(QNFAD0602E);
                status = QNFAD0602E;
                migrate = false;
            } else if (original == current) {
                return;  // repaired; the backup stays
            }
        } else {
            migrate = false;
        }
    }
    if (migrate) {
        say(QNFAD0610I, file.c_str(), original, current);
        status = performUpgrade(file, original);
        if (status == 0) {
            say(QNFAD0613I);
            return;
        }
        logError(QNFAD0611E);
    }
    const unsigned long restored = restoreConfigFile(file, backup);
    // The failure that led here is kept as the result; a failed restore does not replace it, but
    // is logged by restoreConfigFile.
    if (status == 0) status = restored;
}
