// The inspection link's configuration: see KXIxeConfig.h.
#include "waf/ixe/KXIxeConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ixe_trace.h"
#include "kv/kv_svc.h"
#include "tarnel/csv_record.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeStanzaFile.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwm_msgs.h"

namespace {

// Reads the link's settings from the proxy's stanza file and its issue table from three CSV files,
// then answers which resources to inspect and what to do about a finding. load runs loadConfig
// first and reads the CSV files only when the link is enabled, since their directory is one of the
// settings. The first error is logged and its status ends the load, while values already stored
// stay. At request time getAction tries the per-resource overrides before the issue table; both it
// and shouldProcessResource let the first match decide, so file order matters.
constexpr const char* kStanza = "IXE";
constexpr const char* kResourcePrefix = "ixe-resource:";

// Logs the offending text and returns the status, so a caller can report and fail in one return
// statement.
unsigned long invalid(const std::string& text) {
    KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1202E, text.c_str());
    return QNFAD1202E;
}

std::string entry_text(const char* stanza, const char* key, const std::string& value) {
    return std::string("[") + stanza + "] " + key + " = " + value;
}

// A whole decimal number within [low, high]: digits only, an optional sign.
bool whole_number(const std::string& text, long long low, long long high, long long& out) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would
    // reject a good number. On failure out keeps its value.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
    if (value < low || value > high) return false;
    out = value;
    return true;
}

// Strips blanks and tabs at both ends; text made of nothing else becomes empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Reads one item of the stanza file into its member. A required item that
// is missing (or empty) is reported as the stanza reader reports one.
class Items {
public:
    explicit Items(const KXIxeStanzaFile& file) : file_(file) {}

    // An empty value counts as missing. A missing optional item returns 0 and leaves out as it
    // was, so the caller's preset acts as the default.
    unsigned long text(const char* stanza, const char* key, bool required, std::string& out) const {
        std::string value;
        if (!file_.value(stanza, key, value) || value.empty()) {
            if (!required) return 0;
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_ivc, svc_c_sev_error, QNFVC0156E, stanza, key);
            return QNFVC0156E;
        }
        out = value;
        return 0;
    }

    // Presence is looked up first because text returns 0 both for a value found and for an
    // optional one that is absent; only the former may be parsed. With low at 1, "0" is refused
    // while an absent item keeps its default.
    unsigned long number(const char* stanza, const char* key, bool required, long long low, int32_t& out) const {
        std::string value;
        const bool present = file_.value(stanza, key, value) && !value.empty();
        if (const unsigned long st = text(stanza, key, required, value); st != 0) return st;
        if (!present) return 0;
        long long n = 0;
        if (!whole_number(value, low, INT32_MAX, n)) return invalid(entry_text(stanza, key, value));
        out = static_cast<int32_t>(n);
        return 0;
    }

    // Works as number does, but the proxy's own boolean parser judges the value and reports text
    // it doesn't accept through ok.
    unsigned long flag(const char* stanza, const char* key, bool required, int32_t& out) const {
        std::string value;
        const bool present = file_.value(stanza, key, value) && !value.empty();
        if (const unsigned long st = text(stanza, key, required, value); st != 0) return st;
        if (!present) return 0;
        int ok = 1;
        const int on = config_item_parse_bool_2(value.c_str(), &ok);
        if (!ok) return invalid(entry_text(stanza, key, value));
        out = on;
        return 0;
    }

private:
    const KXIxeStanzaFile& file_;
};

}  // namespace

// Accepts "ignore" or "block:" with a number of seconds, in exactly this spelling: "block:60"
// blocks for 60 seconds. On failure the action and its seconds stay unchanged.
unsigned long KXIxeConfig::Action::setAction(const char* text) {
    const std::string value = text != nullptr ? text : "";
    static const std::string kBlock = "block:";
    if (value.compare(0, kBlock.size(), kBlock) == 0) {
        const std::string digits = value.substr(kBlock.size());
        long long seconds = 0;
        // whole_number alone would let a sign through, so the characters are checked first:
        // "block:+5" is refused, as is "block:2147483648", which is one above the limit.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            !whole_number(digits, 0, INT32_MAX, seconds)) {
            return invalid(value);
        }
        action = Block;
        blockSeconds = static_cast<int32_t>(seconds);
        return 0;
    }
    if (value == "ignore") {
        action = Ignore;
        return 0;
    }
    return invalid(value);
}

// The entry is added only when its action text is valid, so actions holds nothing but Block and
// Ignore. That leaves NoAction free to mean "no match" in findAction.
unsigned long KXIxeConfig::ResourceAction::addAction(const char* issuePattern, const char* actionText) {
    Action a;
    a.issuePattern = issuePattern != nullptr ? issuePattern : "";
    const unsigned long status = a.setAction(actionText);
    if (status == 0) actions.push_back(std::move(a));
    return status;
}

// Patterns are matched against the issue's decimal text, so "20*" covers 2003 as well as 20. The
// first match wins, so narrow patterns belong before wide ones. Without a match blockSeconds is
// not written.
KXIxeConfig::actions_e KXIxeConfig::ResourceAction::findAction(unsigned int issue, int* blockSeconds) const {
    const std::string text = std::to_string(issue);
    for (const Action& a : actions) {
        if (wildmat(text.c_str(), a.issuePattern.c_str())) {
            if (blockSeconds != nullptr) *blockSeconds = a.blockSeconds;
            return a.action;
        }
    }
    return NoAction;
}

unsigned long KXIxeConfig::load(const char* configurationFile) {
    configurationFile_ = configurationFile != nullptr ? configurationFile : "";
    unsigned long status = loadConfig();
    if (status == 0 && enabled_ == 1) status = loadCSVFiles();
    return status;
}

unsigned long KXIxeConfig::loadConfig() {
    KXIxeStanzaFile file;
    if (const unsigned long st = file.load(configurationFile_.c_str()); st != 0) return st;
    const Items items(file);
    int32_t enabled = 0;
    // Read before everything else: when the link is off or the item is absent, the function
    // succeeds here and mistakes in the other items go unreported.
    if (const unsigned long st = items.flag(kStanza, "ixe-enabled", false, enabled); st != 0) return st;
    enabled_ = enabled;
    if (enabled_ != 1) return 0;

    if (const unsigned long st = loadItems(file); st != 0) return st;

    if (resourceRules_.empty()) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_ivc, svc_c_sev_error, QNFVC0156E, kStanza, "ixe-resource-rule");
        return QNFAD1202E;
    }
    // A rule needs its sign and at least one pattern character: "+*" passes, "+" alone does not.
    // shouldProcessResource relies on this layout when it skips the first character.
    for (const std::string& rule : resourceRules_) {
        if (rule.size() < 2 || (rule[0] != '+' && rule[0] != '-')) return invalid(rule);
    }

    std::string pidFile;
    if (const unsigned long st = items.text("server", "unix-pid-file", true, pidFile); st != 0) return st;
    // Keeps the directory part: "/var/run/p.pid" gives "/var/run".
    const size_t slash = pidFile.rfind('/');
    copyDirectory_ = slash == std::string::npos ? pidFile : pidFile.substr(0, slash);

    std::string disabled;
    // The status can be ignored because an optional text item has no failing case; absent leaves
    // the string empty.
    items.text(kStanza, "ixe-disabled-issues", false, disabled);
    size_t start = 0;
    // "5, 7,,9" yields 5, 7 and 9, since empty parts are skipped. The bound is inclusive so that a
    // trailing comma, or an empty list, gives one last empty part, for which substr at the very
    // end is still valid.
    while (start <= disabled.size()) {
        const size_t comma = disabled.find(',', start);
        const std::string part =
            trimmed(disabled.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!part.empty()) {
            long long n = 0;
            // The range is that of int, the type in which the engine takes an issue to disable.
            if (!whole_number(part, INT_MIN, INT_MAX, n)) {
                KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1201E, part.c_str());
                return QNFAD1201E;
            }
            disabledIssues_.push_back(static_cast<int>(n));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }

    if (const unsigned long st = loadResourceActions(file); st != 0) return st;
    return loadStatistics(file);
}

unsigned long KXIxeConfig::loadItems(const KXIxeStanzaFile& file) {
    const Items items(file);
    unsigned long st = 0;
    if ((st = items.text(kStanza, "ixe-distribution-directory", true, distributionDirectory_)) != 0) return st;
    if ((st = items.number(kStanza, "ixe-max-memory", true, 0, maxMemory_)) != 0) return st;
    if ((st = items.flag(kStanza, "ixe-use-proxy-header", true, useProxyHeader_)) != 0) return st;
    // Repeatable items are collected whole and may be absent here; loadConfig afterwards insists
    // on at least one resource rule.
    httpParameters_ = file.values(kStanza, "ixe-http-parameter");
    coalescerParameters_ = file.values(kStanza, "ixe-coalescer-parameter");
    if ((st = items.text(kStanza, "ixe-log-cfg", true, logConfiguration_)) != 0) return st;
    if ((st = items.flag(kStanza, "ixe-log-audit-events", true, logAuditEvents_)) != 0) return st;
    resourceRules_ = file.values(kStanza, "ixe-resource-rule");
    // A limit of 0 would end the process whenever a watchdog round met any
    // engine call in progress.
    if ((st = items.number(kStanza, "ixe-max-processing-time", false, 1, maxProcessingTime_)) != 0) return st;
    if ((st = items.number(kStanza, "ixe-watchdog-interval", false, 1, watchdogInterval_)) != 0) return st;
    // Optional text again, so these two calls can't fail and their status is dropped.
    items.text("server", "command-socket-directory", false, commandSocketDirectory_);
    items.text("vortane-config", "instance-name", false, instanceName_);
    return 0;
}

unsigned long KXIxeConfig::loadResourceActions(const KXIxeStanzaFile& file) {
    const size_t prefix = std::strlen(kResourcePrefix);
    for (const KXIxeStanzaFile::Stanza& stanza : file.stanzas()) {
        if (stanza.name.compare(0, prefix, kResourcePrefix) != 0) continue;
        if (stanza.name.size() == prefix) return invalid(stanza.name);
        ResourceAction ra;
        ra.resourcePattern = stanza.name.substr(prefix);
        for (const auto& [key, value] : stanza.entries) {
            if (const unsigned long st = ra.addAction(key.c_str(), value.c_str()); st != 0) return st;
        }
        // Reached only when all entries were valid, so a stanza is added whole or not at all.
        resourceActions_.push_back(std::move(ra));
    }
    return 0;
}

unsigned long KXIxeConfig::loadStatistics(const KXIxeStanzaFile& file) {
    const Items items(file);
    unsigned long st = 0;
    if ((st = items.flag(kStanza, "enable-ixe-statistics", false, statisticsEnabled_)) != 0) return st;
    // With statistics off the path and intervals are not read, so they may be missing or
    // malformed.
    if (statisticsEnabled_ != 1) return 0;
    if ((st = items.text(kStanza, "ixe-statistics-db-path", true, statisticsDbPath_)) != 0) return st;
    // Buckets are aligned to multiples of the interval: it must be positive.
    if ((st = items.number(kStanza, "ixe-statistics-bucket-interval", true, 1, bucketInterval_)) != 0) return st;
    return items.number(kStanza, "ixe-statistics-db-timeout", false, 0, databaseTimeout_);
}

unsigned long KXIxeConfig::loadCSVFiles() {
    // issues.csv comes first so that it sets the order and key texts of the issues. The later
    // files fill in those rows, and add a row for an identifier they alone contain.
    for (const char* name : {"issues.csv", "issue_responses2.csv", "issue_blocks2.csv"}) {
        if (const unsigned long st = loadCSVFile(name); st != 0) return st;
    }
    return 0;
}

// Finds or creates the row. The key is the text by which the identifier was first seen: after "7",
// a later "007" reaches the same row and the key stays "7". issueOrder_ gets each identifier once,
// on creation.
KXIxeConfig::Issue& KXIxeConfig::issueFor(unsigned int id, const char* key) {
    auto found = issues_.find(id);
    if (found != issues_.end()) return found->second;
    Issue& added = issues_[id];
    added.key = key;
    issueOrder_.push_back(id);
    return added;
}

unsigned long KXIxeConfig::loadCSVFile(const char* name) {
    const std::string path = distributionDirectory_ + "/" + name;
    FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) {
        // Saved at once, before building the message can change errno.
        const int err = errno;
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_ivc, svc_c_sev_error, QNFVC0752E, path.c_str(), err);
        return QNFVC0769E;
    }
    const bool issues = std::strcmp(name, "issues.csv") == 0;
    const bool responses = std::strcmp(name, "issue_responses2.csv") == 0;
    const size_t minimum = issues ? 13 : responses ? 10 : 7;
    // The identifier is the first field in the first two files and the second field in
    // issue_blocks2.csv.
    const size_t idField = issues || responses ? 0 : 1;
    unsigned long status = 0;
    // Ends at the end of the records or on the first bad one; rows stored before the error remain.
    while (status == 0) {
        CsvRecord* record = CsvRecordRead(in);
        if (record == nullptr) break;
        long long id = 0;
        long long seconds = 0;
        if (CsvRecordFields(record) < minimum) {
            KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1203E, path.c_str());
            status = QNFAD1203E;
        } else if (const char* idText = CsvRecordField(record, idField); !whole_number(idText, 0, UINT32_MAX, id)) {
            KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1201E, idText);
            status = QNFAD1201E;
        } else if (issues) {
            Issue& issue = issueFor(static_cast<unsigned int>(id), idText);
            issue.name = CsvRecordField(record, 1);
            issue.text11 = CsvRecordField(record, 11);
            issue.text12 = CsvRecordField(record, 12);
        } else if (responses) {
            uint32_t bits = 0;
            for (size_t f = 1; f <= 10; ++f) {
                // Field f sets bit f-1: a "Y" in field 3 gives 0x4 and one in field 10 gives
                // 0x200. getAction reads bits 0 to 8 as block and bit 9 as ignore.
                if (CsvRecordField(record, f)[0] == 'Y') bits |= 1u << (f - 1);
            }
            issueFor(static_cast<unsigned int>(id), idText).responseBits = bits;
        } else if (const char* secondsText = CsvRecordField(record, 6);
                   !whole_number(secondsText, INT32_MIN, INT32_MAX, seconds)) {
            KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1201E, secondsText);
            status = QNFAD1201E;
        } else {
            issueFor(static_cast<unsigned int>(id), idText).blockSeconds = static_cast<int32_t>(seconds);
        }
        // Runs for rejected records too, and only after the branches have finished with the field
        // texts.
        CsvRecordDestroy(record);
    }
    std::fclose(in);
    return status;
}

bool KXIxeConfig::shouldProcessResource(const char* resource) const {
    bool process = false;
    for (const std::string& rule : resourceRules_) {
        if (rule.size() < 2) continue;
        if (wildmat(resource != nullptr ? resource : "", rule.c_str() + 1)) {
            process = rule[0] != '-';
            break;
        }
    }
    IXE_TRACE(8, "KXIxeConfig::shouldProcessResource(%s): %d", resource != nullptr ? resource : "", process ? 1 : 0);
    return process;
}

KXIxeConfig::actions_e KXIxeConfig::getAction(unsigned int issue, const char* resource, int* blockSeconds) const {
    const char* where = resource != nullptr ? resource : "";
    // A stanza that matches the resource but has no pattern for this issue doesn't end the search;
    // later stanzas and then the issue table still get their turn.
    for (const ResourceAction& ra : resourceActions_) {
        if (!wildmat(where, ra.resourcePattern.c_str())) continue;
        const actions_e found = ra.findAction(issue, blockSeconds);
        if (found != NoAction) {
            IXE_TRACE(8, "Returning the action %d(%d) for the resource and issue: %s (%d)", found,
                      blockSeconds != nullptr ? *blockSeconds : 0, where, issue);
            return found;
        }
    }
    // The parameter hides the method of the same name, hence this->.
    const Issue* row = this->issue(issue);
    if (row == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1204E, static_cast<int>(issue));
        IXE_TRACE(8, "No action found for the resource and issue: %s (%d)", where, issue);
        // An issue unknown to the table is logged and ignored, with blockSeconds left as the
        // caller set it.
        return Ignore;
    }
    if (blockSeconds != nullptr) *blockSeconds = row->blockSeconds;
    actions_e action = NoAction;
    // Blocking wins over ignoring: bits 0x201 give Block, 0x200 alone gives Ignore, and no bits
    // give NoAction. The seconds were already stored above, whichever action results.
    if ((row->responseBits & 0x1ffu) != 0) {
        action = Block;
    } else if ((row->responseBits & 0x200u) != 0) {
        action = Ignore;
    }
    IXE_TRACE(8, "Returning the action %d(%d) for the resource and issue: %s (%d)", action, row->blockSeconds, where,
              issue);
    return action;
}

const char* KXIxeConfig::actionName(actions_e action) {
    // Indexed by the enum value, so the names must stay in the order of actions_e. Values outside
    // the range read as "No Action".
    static const char* const kx_ixe_action_names[] = {"Block", "Ignore", "No Action"};
    return action >= Block && action <= NoAction ? kx_ixe_action_names[action] : "No Action";
}

// Returns a pointer into the table, not a copy, or null for an unknown identifier. Unlike issueFor
// it adds no row.
const KXIxeConfig::Issue* KXIxeConfig::issue(unsigned int id) const {
    auto found = issues_.find(id);
    return found != issues_.end() ? &found->second : nullptr;
}
