// The registry's LDAP back end over OpenLDAP's libldap.
#include "kv/kv_ldap_directory.h"

#include <fcntl.h>
#include <ldap.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/may_block.h"

namespace kvreg {
namespace {

std::mutex loggerMutex;
LdapDirectory::StateLogger& stateLogger() {
    static LdapDirectory::StateLogger* logger = new LdapDirectory::StateLogger([](const std::string& server, bool up) {
        std::fprintf(stderr, "registry: directory server %s %s\n", server.c_str(),
                     up ? "answers again" : "does not answer");
    });
    return *logger;
}

void writeSettingsWarning(LdapDirectory::SettingsWarning warning, const std::string& subject) {
    switch (warning) {
        case LdapDirectory::SettingsWarning::kPasswordInClear:
            std::fprintf(stderr, "registry: the bind password goes to %s in clear: use ldaps:// or start-tls = yes\n",
                         subject.c_str());
            break;
        case LdapDirectory::SettingsWarning::kPasswordFileUnreadable:
            std::fprintf(stderr, "registry: the directory bind password file %s is unreadable\n", subject.c_str());
            break;
        case LdapDirectory::SettingsWarning::kPasswordFileReadableByOthers:
            std::fprintf(stderr,
                         "registry: the directory bind password file %s is readable by others than its owner (chmod "
                         "0600)\n",
                         subject.c_str());
            break;
    }
}

LdapDirectory::SettingsLogger& settingsLogger() {
    static LdapDirectory::SettingsLogger* logger = new LdapDirectory::SettingsLogger(writeSettingsWarning);
    return *logger;
}

void warnOfSettings(LdapDirectory::SettingsWarning warning, const std::string& subject) {
    LdapDirectory::SettingsLogger logger;
    {
        std::lock_guard lock(loggerMutex);
        logger = settingsLogger();
    }
    logger(warning, subject);
}

// libldap's own (negative) codes of a connection that is gone.
bool lostRaw(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_UNAVAILABLE; }

bool usesTls(const std::string& uri) { return strncasecmp(uri.c_str(), "ldaps://", 8) == 0; }

// The values of one libldap result as entries.
void collect(LDAP* ld, LDAPMessage* result, std::vector<LdapEntry>& out) {
    for (LDAPMessage* e = ldap_first_entry(ld, result); e != nullptr; e = ldap_next_entry(ld, e))
        out.push_back(ldapEntryOf(ld, e));
}

// libldap's modification records for a list of changes; the storage lives
// in the object.
class Mods {
public:
    explicit Mods(const std::vector<LdapChange>& changes, bool forAdd) {
        values_.resize(changes.size());
        mods_.resize(changes.size());
        for (size_t i = 0; i < changes.size(); ++i) {
            const LdapChange& c = changes[i];
            for (const std::string& v : c.values) {
                auto* b = new berval{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())};
                values_[i].push_back(b);
            }
            values_[i].push_back(nullptr);
            LDAPMod& m = mods_[i];
            m.mod_op = LDAP_MOD_BVALUES | (forAdd || c.kind == LdapChange::Add ? LDAP_MOD_ADD
                                           : c.kind == LdapChange::Delete ? LDAP_MOD_DELETE
                                                                          : LDAP_MOD_REPLACE);
            m.mod_type = const_cast<char*>(c.attribute.c_str());
            m.mod_bvalues = c.values.empty() && c.kind == LdapChange::Delete ? nullptr : values_[i].data();
        }
        for (auto& m : mods_) pointers_.push_back(&m);
        pointers_.push_back(nullptr);
    }
    ~Mods() {
        for (auto& list : values_)
            for (berval* b : list) delete b;
    }
    LDAPMod** get() { return pointers_.data(); }

private:
    std::vector<std::vector<berval*>> values_;
    std::vector<LDAPMod> mods_;
    std::vector<LDAPMod*> pointers_;
};

}  // namespace

LdapEntry ldapEntryOf(LDAP* ld, LDAPMessage* e) {
    LdapEntry entry;
    if (char* dn = ldap_get_dn(ld, e)) {
        entry.dn = dn;
        ldap_memfree(dn);
    }
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld, e, &ber); a != nullptr; a = ldap_next_attribute(ld, e, ber)) {
        std::vector<std::string> values;
        if (berval** v = ldap_get_values_len(ld, e, a)) {
            for (berval** p = v; *p != nullptr; ++p) values.emplace_back((*p)->bv_val, (*p)->bv_len);
            ldap_value_free_len(v);
        }
        entry.attributes.emplace_back(a, std::move(values));
        ldap_memfree(a);
    }
    if (ber != nullptr) ber_free(ber, 0);
    return entry;
}

const std::vector<std::string>* LdapEntry::values(std::string_view name) const {
    for (const auto& [attribute, list] : attributes)
        if (attribute.size() == name.size() && strncasecmp(attribute.data(), name.data(), name.size()) == 0)
            return &list;
    return nullptr;
}

unsigned long classicLdapCode(int code) {
    // OpenLDAP numbers its client-side codes -1 (server down, classic 0x51)
    // down to -17 (referral limit, 0x61); the classic numbers count up.
    if (code < 0 && code >= -17) return static_cast<unsigned long>(80 - code);
    if (code < 0) return static_cast<unsigned long>(LDAP_OTHER);
    return static_cast<unsigned long>(code);
}

std::string escapeFilterValue(std::string_view value) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            const auto b = static_cast<unsigned char>(c);
            out += '\\';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string escapeDnValue(std::string_view value) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
        if (c == '\0' || static_cast<unsigned char>(c) < 0x20) {
            const auto b = static_cast<unsigned char>(c);
            out += '\\';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else if (edge || std::strchr(",+\"\\<>;=", c) != nullptr) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

void LdapDirectory::setStateLogger(StateLogger logger) {
    std::lock_guard lock(loggerMutex);
    stateLogger() = std::move(logger);
}

void LdapDirectory::setSettingsLogger(SettingsLogger logger) {
    std::lock_guard lock(loggerMutex);
    settingsLogger() = logger != nullptr ? std::move(logger) : SettingsLogger(writeSettingsWarning);
}

LdapDirectory::LdapDirectory(LdapSettings settings, std::string storeDirectory)
    : settings_(std::move(settings)), storeDirectory_(std::move(storeDirectory)), down_(settings_.uris.size(), false) {
    if (settings_.maxConnections < 1) settings_.maxConnections = 1;
    // Kept as configured (a directory may offer nothing else), but said,
    // once for each server.
    static std::mutex warnedMutex;
    static std::vector<std::string> warned;
    for (const std::string& uri : settings_.uris) {
        if (usesTls(uri) || settings_.startTls || settings_.bindPasswordFile.empty()) continue;
        std::lock_guard lock(warnedMutex);
        bool seen = false;
        for (const std::string& w : warned) seen = seen || w == uri;
        if (seen) continue;
        warned.push_back(uri);
        warnOfSettings(SettingsWarning::kPasswordInClear, uri);
    }
}

LdapDirectory::~LdapDirectory() {
    std::unique_lock lock(mutex_);
    // Leases hold a pointer to the directory: wait until they are back.
    freed_.wait(lock, [&] { return lent_ == 0; });
    for (Idle& i : idle_) ldap_unbind_ext_s(i.ld, nullptr, nullptr);
    idle_.clear();
}

bool LdapDirectory::readBindPassword(std::string& password, unsigned long& status) const {
    password.clear();
    if (settings_.bindPasswordFile.empty()) return true;  // an anonymous or password-less bind
    std::string path = settings_.bindPasswordFile;
    if (path[0] != '/') path = storeDirectory_ + "/" + path;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
        if (fd >= 0) close(fd);
        warnOfSettings(fd < 0 ? SettingsWarning::kPasswordFileUnreadable : SettingsWarning::kPasswordFileReadableByOthers,
                       path);
        status = classicLdapCode(LDAP_LOCAL_ERROR);
        return false;
    }
    char buffer[1024];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        password.append(buffer, static_cast<size_t>(n));
        if (password.size() > 4096) break;
    }
    close(fd);
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    return true;
}

LDAP* LdapDirectory::connect(std::string& server, unsigned long& status) {
    std::string password;
    if (!readBindPassword(password, status)) return nullptr;
    kv::fiber::check_may_block("ldap_sasl_bind_s");
    status = 81;
    for (size_t i = 0; i < settings_.uris.size(); ++i) {
        const std::string& uri = settings_.uris[i];
        LDAP* ld = nullptr;
        int rc = ldap_initialize(&ld, uri.c_str());
        if (rc != LDAP_SUCCESS || ld == nullptr) {
            status = classicLdapCode(rc);
            continue;
        }
        const int version = LDAP_VERSION3;
        ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
        ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        timeval tv{settings_.timeout, 0};
        ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
        ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
        const bool tls = usesTls(uri) || settings_.startTls;
        if (tls) {
            // The server's certificate must verify against the trust store
            // and name the host we asked for.
            const int demand = LDAP_OPT_X_TLS_DEMAND;
            ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
            if (!settings_.caFile.empty()) ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, settings_.caFile.c_str());
            const int server_ctx = 0;
            ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server_ctx);
        }
        if (settings_.startTls && !usesTls(uri)) rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (rc == LDAP_SUCCESS) {
            berval cred{static_cast<ber_len_t>(password.size()), password.data()};
            rc = ldap_sasl_bind_s(ld, settings_.bindDn.empty() ? nullptr : settings_.bindDn.c_str(), LDAP_SASL_SIMPLE,
                                  &cred, nullptr, nullptr, nullptr);
        }
        if (rc == LDAP_SUCCESS) {
            bool wasDown = false;
            {
                std::lock_guard lock(mutex_);
                wasDown = down_[i];
                down_[i] = false;
            }
            if (wasDown) {
                std::lock_guard lock(loggerMutex);
                if (stateLogger()) stateLogger()(uri, true);
            }
            server = uri;
            std::memset(password.data(), 0, password.size());
            return ld;
        }
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        status = classicLdapCode(rc);
        if (lostRaw(rc)) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                first = !down_[i];
                down_[i] = true;
            }
            if (first) {
                std::lock_guard lock(loggerMutex);
                if (stateLogger()) stateLogger()(uri, false);
            }
            continue;
        }
        break;  // the server answered and refused: another one would too
    }
    std::memset(password.data(), 0, password.size());
    return nullptr;
}

LdapDirectory::Lease LdapDirectory::lease(unsigned long& status) {
    // Waiting for a free connection and binding a new one both wait on
    // others: on a request's coroutine they run on a blocking thread.
    return kv::fiber::BlockingPool::call([&] { return leaseHere(status); });
}

LdapDirectory::Lease LdapDirectory::leaseHere(unsigned long& status) {
    Lease out;
    status = 0;
    std::unique_lock lock(mutex_);
    if (idle_.empty() && open_ >= settings_.maxConnections) kv::fiber::check_may_block("LdapDirectory::lease");
    freed_.wait(lock, [&] { return !idle_.empty() || open_ < settings_.maxConnections; });
    if (!idle_.empty()) {
        out.ld_ = idle_.back().ld;
        out.server_ = idle_.back().server;
        idle_.pop_back();
        ++lent_;
        out.owner_ = this;
        return out;
    }
    ++open_;
    ++lent_;
    lock.unlock();
    std::string server;
    LDAP* ld = connect(server, status);
    if (ld == nullptr) {
        lock.lock();
        --open_;
        --lent_;
        freed_.notify_all();
        return out;
    }
    out.ld_ = ld;
    out.server_ = server;
    out.owner_ = this;
    return out;
}

void LdapDirectory::giveBack(LDAP* ld, const std::string& server, bool broken) {
    if (broken) ldap_unbind_ext_s(ld, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    --lent_;
    if (broken) --open_;
    else idle_.push_back({ld, server});
    freed_.notify_all();
}

int LdapDirectory::lent() const {
    std::lock_guard lock(mutex_);
    return lent_;
}

LdapDirectory::Lease::Lease(Lease&& other) noexcept
    : owner_(other.owner_), ld_(other.ld_), server_(std::move(other.server_)), broken_(other.broken_) {
    other.owner_ = nullptr;
    other.ld_ = nullptr;
}

LdapDirectory::Lease& LdapDirectory::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        if (owner_ != nullptr && ld_ != nullptr) owner_->giveBack(ld_, server_, broken_);
        owner_ = other.owner_;
        ld_ = other.ld_;
        server_ = std::move(other.server_);
        broken_ = other.broken_;
        other.owner_ = nullptr;
        other.ld_ = nullptr;
    }
    return *this;
}

LdapDirectory::Lease::~Lease() {
    if (owner_ != nullptr && ld_ != nullptr) owner_->giveBack(ld_, server_, broken_);
}

unsigned long LdapDirectory::withConnection(const std::function<int(LDAP*)>& operation) {
    // libldap waits inside its calls: on a request's coroutine the whole
    // exchange (the connection's lease included) runs on a blocking thread.
    return kv::fiber::BlockingPool::call([&]() -> unsigned long {
        // A connection that broke (the server restarted, or went away and a
        // second one serves) is dropped and the operation runs once more on a
        // fresh one; idle connections of the pool may all be stale, hence the
        // bound over the pool's size.
        unsigned long status = 81;
        for (int attempt = 0; attempt <= settings_.maxConnections + 1; ++attempt) {
            Lease l = leaseHere(status);
            if (!l) return status;
            kv::fiber::check_may_block("LDAP operation");
            const int rc = operation(l.get());
            if (!lostRaw(rc)) return classicLdapCode(rc);
            l.broken();
            status = classicLdapCode(rc);
        }
        return status;
    });
}

namespace {

int rawSearch(LDAP* ld, const std::string& base, int scope, const std::string& filter,
              const std::vector<std::string>& attributes, std::vector<LdapEntry>& out, int limit, int timeout) {
    out.clear();
    std::vector<char*> attrs;
    for (const std::string& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
    attrs.push_back(nullptr);
    LDAPMessage* result = nullptr;
    timeval tv{timeout, 0};
    kv::fiber::check_may_block("ldap_search_ext_s");
    int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.empty() ? "(objectClass=*)" : filter.c_str(),
                               attributes.empty() ? nullptr : attrs.data(), 0, nullptr, nullptr, &tv, limit, &result);
    if (result != nullptr) {
        if (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED) collect(ld, result, out);
        ldap_msgfree(result);
    }
    // Reaching the limit asked for is what the caller wanted to know.
    if (rc == LDAP_SIZELIMIT_EXCEEDED && limit > 0) rc = LDAP_SUCCESS;
    if (rc != LDAP_SUCCESS) out.clear();
    return rc;
}

}  // namespace

bool LdapDirectory::connectionLost(unsigned long code) {
    return code == classicLdapCode(LDAP_SERVER_DOWN) || code == classicLdapCode(LDAP_CONNECT_ERROR) ||
           code == LDAP_UNAVAILABLE;
}

unsigned long LdapDirectory::searchOn(LDAP* ld, const std::string& base, int scope, const std::string& filter,
                                      const std::vector<std::string>& attributes, std::vector<LdapEntry>& out,
                                      int limit, int timeoutSeconds) {
    if (ld == nullptr) return classicLdapCode(LDAP_SERVER_DOWN);
    // The caller's own connection, but libldap still waits inside: on a
    // request's coroutine the exchange runs on a blocking thread.
    return kv::fiber::BlockingPool::call(
        [&] { return classicLdapCode(rawSearch(ld, base, scope, filter, attributes, out, limit, timeoutSeconds)); });
}

unsigned long LdapDirectory::modifyOn(LDAP* ld, const std::string& dn, const std::vector<LdapChange>& changes) {
    if (ld == nullptr) return classicLdapCode(LDAP_SERVER_DOWN);
    return kv::fiber::BlockingPool::call([&] {
        Mods mods(changes, false);
        kv::fiber::check_may_block("ldap_modify_ext_s");
        return classicLdapCode(ldap_modify_ext_s(ld, dn.c_str(), mods.get(), nullptr, nullptr));
    });
}

LdapConnection* asLdapConnection(void* connection) {
    if (connection == nullptr) return nullptr;
    // Byte by byte: a path text ends at its first byte that differs (a
    // path never starts with NUL).
    const char* bytes = static_cast<const char*>(connection);
    for (size_t i = 0; i < sizeof LdapConnection::kTag; ++i)
        if (bytes[i] != LdapConnection::kTag[i]) return nullptr;
    return static_cast<LdapConnection*>(connection);
}

unsigned long LdapDirectory::search(const std::string& base, int scope, const std::string& filter,
                                    const std::vector<std::string>& attributes, std::vector<LdapEntry>& out,
                                    int limit) {
    const unsigned long st = withConnection(
        [&](LDAP* ld) { return rawSearch(ld, base, scope, filter, attributes, out, limit, settings_.timeout); });
    if (st != 0) out.clear();
    return st;
}

unsigned long LdapDirectory::add(const std::string& dn, const std::vector<LdapChange>& attributes) {
    return withConnection([&](LDAP* ld) {
        Mods mods(attributes, true);
        return ldap_add_ext_s(ld, dn.c_str(), mods.get(), nullptr, nullptr);
    });
}

unsigned long LdapDirectory::modify(const std::string& dn, const std::vector<LdapChange>& changes) {
    return withConnection([&](LDAP* ld) {
        Mods mods(changes, false);
        return ldap_modify_ext_s(ld, dn.c_str(), mods.get(), nullptr, nullptr);
    });
}

unsigned long LdapDirectory::remove(const std::string& dn) {
    return withConnection([&](LDAP* ld) { return ldap_delete_ext_s(ld, dn.c_str(), nullptr, nullptr); });
}

}  // namespace kvreg
