// Two providers of one directory that replicate each other (multi-provider
// syncrepl over TLS with the test CA), on 127.0.0.2 (A) and 127.0.0.3 (B),
// for tests of servers that share one policy: `a()` and `b()` are the
// slapd processes, `uri(i)` a provider's ldaps URL and `url(i)` the same
// with the suffix of a policy store below it.
//
//   kvtest::SlapdProviders providers("ou=policy,dc=corp,dc=test");
//   if (providers.unavailable()) GTEST_SKIP() << providers.error();
//   ASSERT_TRUE(providers.ok()) << providers.error();
#ifndef KVTEST_SLAPD_PROVIDERS_H
#define KVTEST_SLAPD_PROVIDERS_H

#include <unistd.h>

#include <memory>
#include <string>

#include "kvtest/free_port.h"
#include "kvtest/slapd_dir.h"

namespace kvtest {

class SlapdProviders {
public:
    // `storeSuffix` is the policy store's suffix, below the directory's
    // base "dc=corp,dc=test".
    explicit SlapdProviders(std::string storeSuffix) : storeSuffix_(std::move(storeSuffix)) {
        password_ = "Repl-" + std::to_string(::getpid()) + "-pw";
        for (int& port : ports_) port = kvtest::free_port();
        a_ = std::make_unique<Slapd>(options(0));
        if (a_->ok()) b_ = std::make_unique<Slapd>(options(1));
    }
    bool ok() const { return a_->ok() && b_ != nullptr && b_->ok(); }
    bool unavailable() const { return a_->unavailable(); }
    std::string error() const { return !a_->ok() ? a_->error() : b_ != nullptr ? b_->error() : ""; }
    Slapd& a() { return *a_; }
    Slapd& b() { return *b_; }
    Slapd& provider(int which) { return which == 0 ? *a_ : *b_; }
    static constexpr const char* base() { return "dc=corp,dc=test"; }
    std::string rootDn() const { return std::string("cn=admin,") + base(); }
    const std::string& rootPassword() const { return password_; }
    const std::string& storeSuffix() const { return storeSuffix_; }
    // A provider's TLS listener, with the store's suffix.
    std::string url(int which) const { return uri(which) + "/" + storeSuffix_; }
    std::string uri(int which) const { return "ldaps://" + address(which) + ":" + std::to_string(ports_[which * 2 + 1]); }
    static std::string address(int which) { return which == 0 ? "127.0.0.2" : "127.0.0.3"; }

private:
    SlapdOptions options(int which) const {
        SlapdOptions o;
        o.address = address(which);
        o.suffix = base();
        o.ldapPort = ports_[which * 2];
        o.ldapsPort = ports_[which * 2 + 1];
        o.rootPassword = password_;
        o.baseEntries = which == 0;
        o.policySuffix = storeSuffix_;
        o.modules = {"syncprov"};
        o.globalExtra = "serverID " + std::to_string(which + 1);
        const int other = 1 - which;
        o.databaseExtra = "index entryCSN,entryUUID eq\ndbnosync\n"
                          "syncrepl rid=00" + std::to_string(which + 1) + " provider=" + uri(other) +
                          " bindmethod=simple binddn=\"" + rootDn() + "\" credentials=" + password_ +
                          " searchbase=\"" + base() + "\" type=refreshAndPersist retry=\"1 +\" timeout=3"
                          " tls_cacert=" + SlapdPki::get().caFile() + " tls_reqcert=demand\n"
                          "multiprovider on\n"
                          "overlay syncprov\n";
        return o;
    }
    std::string storeSuffix_;
    std::string password_;
    int ports_[4] = {};
    std::unique_ptr<Slapd> a_, b_;
};

}  // namespace kvtest

#endif
