// "file cat <file> <byte-offset> [-max <bytes>] [-encode]" returns a
// segment of a file, as text or base64 (server synchronisation pulls a
// peer's exports segment by segment this way); "file delete <file>"
// (hidden) removes one. The names reach only the directories the commands
// may use (admin_files.h).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"
#include "admin/admin_files.h"
#include "admin/cmd_output.h"
#include "admin/task_handler.h"
#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/dvw_base64.h"
#include "webcore/kvw_config.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr uint32_t kDefaultLimit = 1024;

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A byte the text form refuses: one of the upper half (after conversion to
// UTF-8 every character beyond ASCII is such a byte, so the local code page
// need not be converted to find it) or a control character other than white
// space.
bool refusedInText(unsigned char c) { return c >= 0x80 || (std::iscntrl(c) && !std::isspace(c)); }

// limit_ starts as the configured maximum passed in by the factory, and "-max" can only lower it
// for this one command. Path, offset, prefix and encoding are set by parseCmdLineOptions, which
// must succeed before the file is opened.
class FileCatCmd : public RootCommand {
public:
    FileCatCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser, uint32_t limit)
        : RootCommand(std::move(arguments), std::move(options), parser), limit_(limit) {}

    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        unsigned long status = parseCmdLineOptions(locale, buffer);
        if (status != 0) return status;
        // Reached again without following a link: what was checked may
        // have been changed since.
        AdminPlace place;
        int fd = -1;
        status = place.open(path_);
        if (status == 0) status = place.openForReading(&fd);
        // kAdminSystemError goes on to the common open failure below, where place.error() supplies
        // the system's error number. Other statuses have a message of their own that takes the
        // path.
        if (status != 0 && status != AdminPlace::kAdminSystemError) {
            add_output_line(status, locale, buffer, path_.c_str());
            return status;
        }
        FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
        // After a successful fdopen the stream owns the descriptor and fclose closes it. Only when
        // fdopen fails must it be closed here.
        if (f == nullptr && fd >= 0) close(fd);
        if (f == nullptr) {
            const int err = status == AdminPlace::kAdminSystemError ? place.error() : errno;
            add_output(QNFYT0752E, locale, buffer, path_.c_str(), err);
            return QNFYT0752E;
        }
        std::unique_ptr<FILE, int (*)(FILE*)> hold(f, std::fclose);
        // The limit comes from configuration and may be large, so a failed allocation is turned
        // into a status instead of an exception.
        std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[static_cast<size_t>(limit_) + 1]);
        if (data == nullptr) {
            add_output_code(STZ_E_NO_MEMORY, locale, buffer);
            return STZ_E_NO_MEMORY;
        }
        // A negative offset passes the option parsing and is refused by fseek. An offset beyond
        // the end is not: the seek succeeds and the read then returns nothing.
        if (offset_ != 0 && std::fseek(f, offset_, SEEK_SET) != 0) {
            add_output(RLXPZ0053E, locale, buffer, path_.c_str());
            return RLXPZ0053E;
        }
        const size_t n = std::fread(data.get(), 1, limit_, f);
        // A short segment is normal, an empty one ends the transfer. With a limit of 1024, a file
        // of 3000 bytes gives 1024, 1024 and 952 bytes at the offsets 0, 1024 and 2048; at 3000
        // nothing is left, so the RLXPZ0053E text is written and STZ_E_READ returned. An empty
        // file gives the same answer at offset 0.
        if (n == 0) {
            if (std::feof(f) != 0) {
                add_output(RLXPZ0053E, locale, buffer, path_.c_str());
            } else {
                add_output_code(STZ_E_READ, locale, buffer);
            }
            return STZ_E_READ;
        }
        if (encode_) {
            std::string coded(DVW_BASE64_ENCODED_LEN(n) + 1, '\0');
            base64_std_encode2(data.get(), n, coded.data(), nullptr);
            // The prefix stays outside the base64 text. Going through c_str() stops at the
            // terminator, so unused bytes at the end of the string are not sent.
            add_output_string(prefix_ + coded.c_str(), locale, buffer);
            return 0;
        }
        // The whole segment is tested before any of it is written, so a refusal leaves neither the
        // prefix nor part of the file in the output. The base64 form has returned already and
        // accepts every byte.
        for (size_t i = 0; i < n; ++i) {
            if (refusedInText(data[i])) {
                add_output_code(QNFAD0394W, locale, buffer);
                return QNFAD0394W;
            }
        }
        add_output_string(prefix_, locale, buffer);
        expbuf_append(buffer, data.get(), n);
        return 0;
    }

private:
    unsigned long invalidArgument(const char* locale, expbuf_s_t* buffer) const {
        add_output_code(STZ_E_INVALID_ARGUMENT, locale, buffer);
        add_output_string(":\n\t", locale, buffer);
        if (parser() != nullptr) add_output_string(parser()->getUsage(locale), locale, buffer);
        return STZ_E_INVALID_ARGUMENT;
    }

    // The first two arguments are the command words, so the file is argument 2 and the offset
    // argument 3. When "-max" is repeated, the last one counts.
    unsigned long parseCmdLineOptions(const char* locale, expbuf_s_t* buffer) {
        encode_ = false;
        std::string max;
        bool maxGiven = false;
        for (const KVWFoundOption& option : options_) {
            if (option.text() == "-max") {
                max = option.value();
                maxGiven = true;
            } else if (option.text() == "-encode") {
                encode_ = true;
            }
        }
        const std::string name = arguments_.size() > 2 ? arguments_[2].text() : "";
        KVWCommand::normalizeFileName(name, path_, false);
        // The second form of the name is used only if the first doesn't exist. The directory check
        // has to follow this choice, so that it judges the same path_ that is opened later.
        if (!fileExists(path_)) KVWCommand::normalizeFileName(name, path_, true);
        if (const unsigned long refused = admin_check_path(path_)) {
            add_output_line(refused, locale, buffer, path_.c_str());
            return refused;
        }
        if (maxGiven) {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(max.c_str(), &end, 10);
            if (max.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX ||
                static_cast<int32_t>(value) == 0)
                return invalidArgument(locale, buffer);
            // Compared as unsigned after sign extension: a negative value
            // leaves the limit as it is.
            const uint64_t asked = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
            // With a limit of 1024, "-max 512" lowers it to 512 and "-max 5000" leaves it. "-max
            // -1" becomes 18446744073709551615, which isn't smaller either.
            if (asked < limit_) limit_ = static_cast<uint32_t>(asked);
        }
        offset_ = 0;
        prefix_.clear();
        const std::string offset = arguments_.size() > 3 ? arguments_[3].text() : "";
        if (!offset.empty()) {
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(offset.c_str(), &end, 10);
            // The offset may carry a text after a colon: "2048:abc" gives the offset 2048 and the
            // prefix "abc", which is sent back ahead of the data. "12x" and ":abc" are refused;
            // the second has no digits, so end is still at the start.
            if (end == offset.c_str() || errno != 0 || value < INT32_MIN || value > INT32_MAX ||
                (*end != '\0' && *end != ':'))
                return invalidArgument(locale, buffer);
            offset_ = static_cast<int32_t>(value);
            if (*end == ':') prefix_ = end + 1;
        }
        return 0;
    }

    std::string path_;
    std::string prefix_;
    int32_t offset_ = 0;
    uint32_t limit_;
    bool encode_ = false;
};

// Reads the configured limit once, in the constructor, and gives each command its own copy. A
// changed setting therefore has no effect until a new factory is built, and one command's "-max"
// doesn't touch the next.
class FileCatCmdFactory : public CommandFactory {
public:
    FileCatCmdFactory() {
        int32_t value = -1;
        config_item_t row = {CONFIG_TYPE_INT32, "server", "max-file-cat-command-length", &value, 1, 1};
        const bool read = config_file_path != nullptr && config_item_load(config_file_path, &row, 1) != 0;
        // A missing configuration path, a failed load and a value of 0 or less all lead to the
        // default. The "1024" in the warning is a literal and must be kept equal to kDefaultLimit.
        if (!read || value <= 0) {
            KV_SVC_MSG(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_warning, QNFCF0527W, "server",
                       "max-file-cat-command-length", "1024");
            value = kDefaultLimit;
        }
        limit_ = static_cast<uint32_t>(value);
    }
    std::unique_ptr<KVWCommand> makeCommand(const KVWCommandParser* parser, KVWTokenList arguments,
                                            KVWFoundOptionList options) override {
        return std::make_unique<FileCatCmd>(std::move(arguments), std::move(options), parser, limit_);
    }

private:
    uint32_t limit_ = kDefaultLimit;
};

// Tries just one form of the name, without the second normalisation "file cat" makes for a path
// that doesn't exist. A missing argument becomes an empty name, which is normalised and checked
// like any other.
class FileDeleteCmd : public RootCommand {
public:
    using RootCommand::RootCommand;
    unsigned long doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                  azn_attrlist_h_t*) override {
        std::string path;
        KVWCommand::normalizeFileName(arguments_.size() > 2 ? arguments_[2].text() : "", path, false);
        if (const unsigned long refused = admin_check_path(path)) {
            add_output_line(refused, locale, buffer, path.c_str());
            return refused;
        }
        // Removed relative to the directory reached without following a
        // link, never by the name: a link swapped into the path since the
        // check leads nowhere outside the allowed directories.
        AdminPlace place;
        unsigned long status = place.open(path);
        if (status == 0) status = place.remove();
        if (status == AdminPlace::kAdminSystemError) {
            add_output_line(QNFCF0491E, locale, buffer, path.c_str(), place.error());
        } else if (status != 0) {
            add_output_line(status, locale, buffer, path.c_str());
            return status;
        }
        return 0;
    }
};

// Needs its own factory because the command's constructor takes the limit as an extra argument;
// the delete command gets by with SimpleCommandFactory.
unsigned long fileCatCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("file cat <file> <byte-offset> [-max <bytes>] [-encode]",
                                                         QNFAD0392I, QNFAD0393I, std::make_unique<FileCatCmdFactory>(),
                                                         false));
    return 0;
}

unsigned long fileDeleteCmdSetup(commandHandler* handler) {
    handler->addParser(std::make_unique<KVWStdCmdParser>("file delete <file>", QNFAD0408I, QNFAD0409I,
                                                         std::make_unique<SimpleCommandFactory<FileDeleteCmd>>(), true));
    return 0;
}

// Reading and deleting are registered as two families with separate identifiers and setup
// functions, so neither setup adds the other's parser.
const CommandFamilyRegistration catRegistration(kFileCatCmdFamily, "file cat", fileCatCmdSetup);
const CommandFamilyRegistration deleteRegistration(kFileDeleteCmdFamily, "file delete", fileDeleteCmdSetup);

}  // namespace
