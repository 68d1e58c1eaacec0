/*
 * Loads the ICAP servers named in a configuration file and finds them again by name. The static
 * initialize hands the path to the single table behind theTable_, whose readConfiguration walks
 * the stanzas, checks their three keys and stores one ICAPServer for each name. findServer then
 * looks a name up through TableKey's hash and equality. Loading has to come before the lookups,
 * and once it has succeeded further calls change nothing.
 */
#include "http/icap/ICAPServerTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/kv_svc.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr const char kStanzaPrefix[] = "ICAP:";

ICAPServerTable g_table;

// Closes the file on every return from the walk, and is also reached with a null file when the
// open failed.
struct StanzaReader {
    stanzaFile* file = nullptr;
    ~StanzaReader() { stzFileClose(file); }
};

// The value of a key of the current stanza, or false when the key is
// missing (logged).
bool entry(stanzaFile* file, const char* stanza, const char* key, std::string* value) {
    if (!stzMoveEntryInStanza(file, key)) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza, key);
        return false;
    }
    *value = file->value != nullptr ? file->value : "";
    // A key without a value still counts as found and gives an empty string, which the caller's
    // checks then judge.
    return true;
}

[[noreturn]] void invalidValue(const char* stanza, const char* key, const std::string& value) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA2023E, stanza, key,
               value.c_str());
    std::exit(1);
}

}  // namespace

ICAPServerTable* ICAPServerTable::theTable_ = &g_table;

// A copy duplicates the text even when the source only borrows it, so a stored key can outlive the
// caller's string.
ICAPServerTable::TableKey::TableKey(const TableKey& other)
    : text_(other.text_ != nullptr ? strdup(other.text_) : nullptr), owned_(1) {}

ICAPServerTable::TableKey& ICAPServerTable::TableKey::operator=(const TableKey& other) {
    if (this == &other) return *this;
    // Duplicated before the old text is freed, because other may borrow that very text.
    char* copy = other.text_ != nullptr ? strdup(other.text_) : nullptr;
    if (owned_) std::free(text_);
    text_ = copy;
    owned_ = 1;
    return *this;
}

ICAPServerTable::TableKey::~TableKey() {
    if (owned_) std::free(text_);
}

uint32_t ICAPServerTable::TableKey::hash() const {
    uint32_t value = 5381;
    if (text_ == nullptr) return value;
    for (const char* p = text_; *p != '\0'; ++p) {
        // The signed step makes bytes above 127 hash alike whatever the platform's plain char is.
        // For "a": 5381 * 33 = 177573, xor 97 gives 177604.
        value = (value * 33u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    }
    return value;
}

bool ICAPServerTable::TableKey::operator==(const TableKey& other) const {
    // A null text equals nothing, not even another null, although it hashes like an empty one.
    return text_ != nullptr && other.text_ != nullptr && std::strcmp(text_, other.text_) == 0;
}

ICAPServerTable::ICAPServerTable() : servers_(true, kSizeHint) {}

unsigned long ICAPServerTable::initialize(const char* configPath) { return theTable_->readConfiguration(configPath); }

unsigned long ICAPServerTable::readConfiguration(const char* configPath) {
    if (initialized_) return 0;
    StanzaReader reader;
    unsigned long status = 0;
    reader.file = stzFileOpen(configPath, STZ_FLAG_READ, &status);
    if (reader.file == nullptr) {
        // Saved at once, since logging may change errno.
        const int error = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0752E,
                   configPath != nullptr ? configPath : "", error);
        return status;
    }
    stanzaFile* file = reader.file;
    // The configuration was read whole before: a line the reader cannot
    // parse ends the walk as the end of the file would.
    for (bool more = file->stanza != nullptr; more; more = stzMoveNextStanza(file) != 0 && file->stanza != nullptr) {
        if (std::strncmp(file->stanza, kStanzaPrefix, sizeof kStanzaPrefix - 1) != 0) continue;
        // The reader's texts change with every move.
        const std::string stanza = file->stanza;
        const std::string name = stanza.substr(sizeof kStanzaPrefix - 1);
        std::string url, transaction, timeout;
        if (!entry(file, stanza.c_str(), "URL", &url) || !entry(file, stanza.c_str(), "transaction", &transaction) ||
            !entry(file, stanza.c_str(), "timeout", &timeout)) {
            return QNFYT0166E;
        }
        ICAPServer::Kind kind = ICAPServer::REQMOD;
        if (transaction == "req") {
            kind = ICAPServer::REQMOD;
        } else if (transaction == "rsp") {
            kind = ICAPServer::RESPMOD;
        } else {
            invalidValue(stanza.c_str(), "transaction", transaction);
        }
        // Nine digits reach at most 999999999, which fits uint32_t, so std::stoul cannot throw or
        // be cut. A sign is refused too; "0" passes.
        if (timeout.empty() || timeout.size() > 9 || timeout.find_first_not_of("0123456789") != std::string::npos) {
            invalidValue(stanza.c_str(), "timeout", timeout);
        }
        auto* server = new ICAPServer();
        status = server->initialize(name.c_str(), url.c_str(), kind, static_cast<uint32_t>(std::stoul(timeout)));
        if (status != 0) {
            delete server;
            // Servers stored so far stay in the table, and initialized_ stays false, so a later
            // call reads the file again.
            return status;
        }
        // A second stanza of the same name replaces the first.
        servers_.put(TableKey(name.c_str()), server);
    }
    initialized_ = true;
    return 0;
}

ICAPServer* ICAPServerTable::findServer(const char* name) const {
    if (name == nullptr) return nullptr;
    return servers_.find(TableKey(name));
}

uint32_t ICAPServerTable::entryCount() const { return static_cast<uint32_t>(servers_.memberCount); }
