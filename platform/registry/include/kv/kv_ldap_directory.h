// The registry's LDAP back end: a pool of bound connections to a directory
// (OpenLDAP's libldap) with fail-over between the configured servers and a
// reconnect when a connection breaks in the middle of an operation.
//
// Statuses are the classic LDAP result codes (0 success, 81 server down,
// 49 invalid credentials, 32 no such object ...): libldap's negative client
// codes come back as their positive classic numbers.
#ifndef KV_LDAP_DIRECTORY_H
#define KV_LDAP_DIRECTORY_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kv/kv_registry.h"

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

namespace kvreg {

struct LdapEntry {
    std::string dn;
    std::vector<std::pair<std::string, std::vector<std::string>>> attributes;
    // The values of an attribute (name without regard to case), or nullptr.
    const std::vector<std::string>* values(std::string_view name) const;
};

// One modification of an entry: add, replace or delete of the values.
struct LdapChange {
    enum Kind { Add, Replace, Delete } kind = Replace;
    std::string attribute;
    std::vector<std::string> values;
};

// One entry of a libldap result: its DN and every attribute's values.
LdapEntry ldapEntryOf(LDAP* ld, LDAPMessage* entry);

// libldap's status numbers as the classic positive result codes.
unsigned long classicLdapCode(int code);
// An RFC 4515 filter value: "*", "(", ")", "\" and NUL escaped.
std::string escapeFilterValue(std::string_view value);
// An RFC 4514 attribute value of a DN: the special characters escaped.
std::string escapeDnValue(std::string_view value);

class LdapDirectory {
public:
    // storeDirectory resolves a relative bind-pwd-file.
    LdapDirectory(LdapSettings settings, std::string storeDirectory);
    ~LdapDirectory();
    LdapDirectory(const LdapDirectory&) = delete;
    LdapDirectory& operator=(const LdapDirectory&) = delete;

    const LdapSettings& settings() const { return settings_; }

    // scope: 0 base, 1 one level, 2 subtree. At most limit entries (0: any).
    unsigned long search(const std::string& base, int scope, const std::string& filter,
                         const std::vector<std::string>& attributes, std::vector<LdapEntry>& out, int limit = 0);
    unsigned long add(const std::string& dn, const std::vector<LdapChange>& attributes);
    unsigned long modify(const std::string& dn, const std::vector<LdapChange>& changes);
    unsigned long remove(const std::string& dn);

    // A connection lent from the pool; a borrower waits while all are lent.
    // The connection is bound; after a failure call broken() and it is
    // closed instead of returned.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        LDAP* get() const { return ld_; }
        explicit operator bool() const { return ld_ != nullptr; }
        void broken() { broken_ = true; }
        // The server the connection is bound to.
        const std::string& server() const { return server_; }

    private:
        friend class LdapDirectory;
        LdapDirectory* owner_ = nullptr;
        LDAP* ld_ = nullptr;
        std::string server_;
        bool broken_ = false;
    };
    // status gets 0 or why no connection could be made.
    Lease lease(unsigned long& status);

    // Connections currently lent (tests watch a pool fill up).
    int lent() const;
    const std::string& storeDirectory() const { return storeDirectory_; }

    // A search on a connection of one's own (a lease): the classic code;
    // 81 and the like mean the connection is lost.
    static unsigned long searchOn(LDAP* ld, const std::string& base, int scope, const std::string& filter,
                                  const std::vector<std::string>& attributes, std::vector<LdapEntry>& out, int limit,
                                  int timeoutSeconds);
    static bool connectionLost(unsigned long classicCode);
    // A modification on a connection of one's own (a lease): the classic code.
    static unsigned long modifyOn(LDAP* ld, const std::string& dn, const std::vector<LdapChange>& changes);

    // Told when a server stops or starts answering (server, up).
    using StateLogger = std::function<void(const std::string&, bool)>;
    static void setStateLogger(StateLogger logger);

    // What a directory's settings get wrong, told as it is met: the bind
    // password sent in clear to a server (its URI), a bind password file
    // that cannot be read or that others may read (its path). A server
    // hands these to its message routing; by default each is a line on
    // standard error.
    enum class SettingsWarning { kPasswordInClear, kPasswordFileUnreadable, kPasswordFileReadableByOthers };
    using SettingsLogger = std::function<void(SettingsWarning, const std::string&)>;
    static void setSettingsLogger(SettingsLogger logger);

private:
    struct Idle {
        LDAP* ld;
        std::string server;
    };
    LDAP* connect(std::string& server, unsigned long& status);
    // lease() on the calling thread.
    Lease leaseHere(unsigned long& status);
    void giveBack(LDAP* ld, const std::string& server, bool broken);
    unsigned long withConnection(const std::function<int(LDAP*)>& operation);
    bool readBindPassword(std::string& password, unsigned long& status) const;

    LdapSettings settings_;
    std::string storeDirectory_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Idle> idle_;
    int open_ = 0;  // idle + lent
    int lent_ = 0;
    std::vector<bool> down_;  // per configured server, for the state logger
};

// The directory of the open store when its registry.conf has [ldap]
// (made again when the settings change), else nullptr.
std::shared_ptr<LdapDirectory> adapterDirectory();

// What olq_handle_get hands out as its connection when the store's
// registry is a directory: a bound connection of its own. (Without a
// directory the connection is the store directory's path, a C text; this
// one starts with a NUL byte, so it never reads as a path.)
struct LdapConnection {
    static constexpr char kTag[8] = {'\0', 'k', 'v', 'l', 'd', 'a', 'p', '\0'};
    char tag[8] = {'\0', 'k', 'v', 'l', 'd', 'a', 'p', '\0'};
    std::shared_ptr<LdapDirectory> directory;  // a pool of one, for this connection
    LdapDirectory::Lease lease;
};
// The connection, when it is one of these; else nullptr.
LdapConnection* asLdapConnection(void* connection);

}  // namespace kvreg

#endif
