/*
 * Configures and removes one Vortane server instance. configServer creates the instance's files,
 * writes its settings, registers it with the policy store, starts it and records a status; if this
 * fails for a new name, rollBack takes back what was made. unconfigServer stops the server, undoes
 * the registration, deletes keys and logs and keeps the settings as a backup. The steps share
 * WebConfigValues and the instance's configuration file, which must be there before settings are
 * written or the server is registered. The WebConfigServer methods that return int give 0 for
 * success, whereas the ytadmin and kxazn calls give 1.
 */
#include "WebConfigServer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <vector>

#include "dvweb/KVWFile.h"
#include "kv/kv_base.h"
#include "kv/kv_safe_path.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "webcfg/WebConfigIO.h"
#include "webcfg/WebConfigValues.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_kxazn.h"
#include "webcfg/webcfg_log.h"
#include "webcfg/webcfg_validate.h"
#include "wyt_msgs.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"

namespace webcfg {

namespace {

const std::string kStars = "\n***********************************************\n";
constexpr int kKeyBits = 3072;  // what today's TLS clients accept, and more

// lstat does not follow links, so a link that leads nowhere still counts as there and can be
// unlinked.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Instance web1 gives web1-vortaned if isDefaultUpgrade answers 1 for it, otherwise plain
// vortaned. The authorization name in the configuration and the unregistering calls both use it.
std::string serverName(const WebConfigValues& values) {
    return isDefaultUpgrade(values.instanceName) == 1 ? values.instanceName + "-vortaned" : std::string("vortaned");
}

int copyTree(WebConfigIO& io, const std::string& from, const std::string& to) {
    (void)io;
    return copyDir(from, to);
}

bool writeStash(const std::string& path, const std::string& password) {
    // In the instance's directory, which the daemon's account owns: not
    // through a link or a second name planted there.
    KvSafeFd fd;
    // The mode given to the open counts only for a file it creates; the fchmod after it also
    // narrows one that was there before.
    if (kv_safe_open_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, &fd) != 0) return false;
    ::fchmod(fd.get(), 0600);
    // A short write is a failure too: part of a password would not open the database.
    const bool ok = ::write(fd.get(), password.data(), password.size()) == static_cast<ssize_t>(password.size());
    // release gives the descriptor up, so it is not closed a second time. close stands first, so
    // it runs even after a failed write, and its own error counts.
    return ::close(fd.release()) == 0 && ok;
}

// A self-signed certificate for the host name alone, valid for 7300 days.
bool selfSigned(const std::string& host, X509** certOut, EVP_PKEY** keyOut) {
    // On success the caller owns certificate and key; on failure both are freed here and the
    // outputs stay untouched.
    EVP_PKEY* key = EVP_RSA_gen(kKeyBits);
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
        // Versions count from zero: 2 stands for X.509 v3.
        X509_set_version(cert, 2);
        unsigned char serial[16];
        ok = RAND_bytes(serial, sizeof serial) == 1;
        // A serial number must be positive, so the top bit is cleared: a first byte of 0xa5
        // becomes 0x25.
        serial[0] &= 0x7f;
        BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
        ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
        BN_free(bn);
    }
    if (ok) {
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_time_adj_ex(X509_getm_notAfter(cert), 7300, 0, nullptr);
        X509_NAME* name = X509_get_subject_name(cert);
        // Signing comes last in the chain, because the signature covers the subject, issuer,
        // public key and dates set before it.
        ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0) == 1 &&
             X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
             X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return false;
    }
    *certOut = cert;
    *keyOut = key;
    return true;
}

}  // namespace

// Copies a template line by line and puts the instance's name in place of the first <instance> in
// a line: for web1, logs/<instance>/db becomes logs/web1/db. The output ends with a newline even
// if the template does not.
int replaceInfoInstance(WebConfigIO& io, const std::string& templateFile, const std::string& output,
                        const std::string& instance) {
    (void)io;
    std::ifstream in(templateFile);
    if (!in) {
        logError(QNFCF0453E, templateFile.c_str(), errno);
        return 1;
    }
    // The instance's directory is the daemon's account's: the list is not
    // written through a link or a second name planted there.
    int error = 0;
    std::FILE* out = kv_safe_fopen(output, "w", &error);
    if (out == nullptr) {
        logError(QNFCF0453E, output.c_str(), error);
        return 1;
    }
    std::string line;
    bool written = true;
    while (std::getline(in, line)) {
        const size_t at = line.find("<instance>");
        // 10 is the length of the text <instance>.
        if (at != std::string::npos) line.replace(at, 10, instance);
        // fprintf stands left of the &&, so later lines are still written while one failure keeps
        // written false.
        written = std::fprintf(out, "%s\n", line.c_str()) >= 0 && written;
    }
    // fclose writes what is still buffered and may be the first to report a full disk. It runs
    // even when written is already false.
    return std::fclose(out) == 0 && written ? 0 : 1;
}

int createServerKDB(WebConfigIO& io, WebConfigValues& values, const std::string& path) {
    // An existing database is kept with its certificates and password, so configuring again does
    // not replace the server's key.
    if (exists(path)) return 0;
    const auto password = genPwd();
    if (!password) {
        io.displayAndLog(QNFCF0472E);
        return 1;
    }
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (!selfSigned(values.hostName, &cert, &key)) {
        io.displayAndLog(QNFYT1219E, "TLKKM_CreateSelfSignedCert", "0x1");
        return 1;
    }
    // The entry takes over cert and key; the release after the write frees them whether or not the
    // write worked.
    std::vector<tlk_keydb::Entry> entries(1);
    entries[0].label = kTestCertLabel;
    entries[0].cert = cert;
    entries[0].key = key;
    const int rc = tlk_keydb::write(path, *password, entries);
    tlk_keydb::release(&entries);
    if (rc != TLK_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(rc));
        io.displayAndLog(QNFYT1219E, "TLKKM_CreateNewKeyDbFIPS", code);
        return 1;
    }
    std::string stash = path;
    // Derives the stash name from the database's: /certs/kvsrv.kdb gives /certs/kvsrv.sth, the
    // name setCfgValues writes into the configuration. A name without .kdb gets .sth added.
    if (stash.size() > 4 && stash.compare(stash.size() - 4, 4, ".kdb") == 0) stash.resize(stash.size() - 4);
    const std::string base = stash;
    stash += ".sth";
    if (!writeStash(stash, *password)) {
        io.displayAndLog(QNFYT1219E, "TLKKM_StaskKeyDbPwd", "0x1");
        return 1;
    }
    changeOwner(path);
    changeOwner(stash);
    // Files with these suffixes and the same base name would belong to an earlier database, so
    // they go.
    for (const char* suffix : {".crl", ".rdb"}) ::unlink((base + suffix).c_str());
    return 0;
}

// Lays out the instance on disk, directories before the files in them, and ends with the key
// database, which needs the certificate directory. The first failure that is checked returns 1 and
// leaves what was made; taking it back is left to configServer.
int WebConfigServer::createConfigInstance(WebConfigIO& io, WebConfigValues& values) {
    const std::string& n = values.instanceName;
    const std::string& w = values.webDir;
    const std::string i = constructInstanceDir(n), f = constructConfFileName(n), s = constructServerRootDir(n);
    const std::string cp = constructCertDir(n, true), c = constructCertDir(n, false), k = constructKeytabDir(n);
    if (checkDir(i) != 0 || checkDir(i + "/etc") != 0) return 1;

    io.logText(("   prepare kvinfo-kvweb-" + n + ".lst").c_str());
    if (replaceInfoInstance(io, w + "/etc/kvinfo-kvweb.lst.template", i + "/etc/kvinfo-kvweb-" + n + ".lst", n) != 0)
        return 1;
    io.logText(("   finished prepare kvinfo-kvweb-" + n + ".lst").c_str());
    io.logText(("   prepare dvwebbackup-" + n + ".lst").c_str());
    if (replaceInfoInstance(io, w + "/etc/dvwebbackup.lst.template", i + "/etc/dvwebbackup-" + n + ".lst", n) != 0)
        return 1;
    io.logText(("   finished prepare dvwebbackup-" + n + ".lst").c_str());

    io.logText("   prepare vortaned.conf()");
    const std::string templ = w + "/etc/vortaned.conf.template";
    if (copyFile(templ, f, true) != 0) {
        io.displayAndLog(QNFCF0469E, templ.c_str(), f.c_str());
        return 1;
    }
    // The template is readable by all; the instance's configuration is not.
    // The mode changes on the file copied, not on what a link at its name
    // leads to.
    {
        KvSafeFd copied;
        if (kv_safe_open_for_writing(f, O_RDONLY, 0, &copied) == 0) ::fchmod(copied.get(), 0640);
    }
    if (changeOwner(f) != 0) return 1;
    io.logText("   finished prepare vortaned.conf()");

    if (checkDir(s) != 0 || checkDir(cp) != 0 || checkDir(s + "/jct") != 0) return 1;

    std::string logDir;
    // With a common directory the instance's own log directories are not made here;
    // bexolinCommonDir, called at the end of setCfgValues, sees to those below the common one.
    if (const auto common = runtimeCommonDir()) {
        logDir = backslashesToSlashes(*common + "/QNF/logs");
    } else {
        logDir = getVarDir() + "/log";
        if (checkDir(constructInstanceLogDir(n, true)) != 0 || checkDir(constructInstanceLogDir(n, false)) != 0)
            return 1;
    }
    // An existing routing file is kept, so changes made to it by hand survive a new configuration.
    if (!exists(i + "/etc/routing") &&
        createRoutingFile(w + "/etc/routing.template", i + "/etc/routing", "KVWEBLOGDIR", logDir) != 0)
        return 1;

    if (checkDir(k) != 0 || checkDir(values.docRoot) != 0) return 1;
    const std::string docs = w + "/html.bexolin/docs";
    if (copyTree(io, docs + "/icons", values.docRoot + "/icons") != 0) return 1;
    if (copyTree(io, docs + "/pics", values.docRoot + "/pics") != 0) return 1;
    if (copyFile(docs + "/index.html", values.docRoot + "/index.html", true) != 0) {
        io.displayAndLog(QNFCF0469E, (docs + "/index.html").c_str(), (values.docRoot + "/index.html").c_str());
        return 1;
    }
    if (changeOwner(values.docRoot + "/index.html") != 0) return 1;
    if (checkDir(s + "/lib") != 0 || copyTree(io, w + "/html.bexolin/lib", s + "/lib") != 0) return 1;
    // The error pages lie where the configuration's error-dir names them.
    if (isDir(w + "/html.bexolin/lib/errors") == 0 && isDir(s + "/errors") != 0 &&
        copyTree(io, w + "/html.bexolin/lib/errors", s + "/errors") != 0)
        return 1;
    if (checkDir(cp) != 0 || checkDir(c) != 0) return 1;
    return createServerKDB(io, values, c + "/kvsrv.kdb");
}

// Writes the collected values into the file that createConfigInstance copied from the template;
// entries not set here keep the template's text. The first entry that cannot be written ends the
// work with 1.
int WebConfigServer::setCfgValues(WebConfigIO& io, WebConfigValues& values) {
    (void)io;
    const std::string& n = values.instanceName;
    const std::string f = constructConfFileName(n), v = constructInstanceVarDir(n), c = constructCertDir(n, false);
    const std::string gb = constructInstanceLogDir(n, true);
    // protect marks the secrets, here the placeholder password for junctions and the password of
    // the LDAP key file; for the other entries it stays off.
    auto set = [&](const char* stanza, const char* key, const std::string& value, bool protect = false) {
        return setConfigValue(f, stanza, key, value, protect) == 0;
    };
    if (!set("server", "server-name", values.hostName + "-" + n)) return 1;
    // bexolinCommonDir reads instance-name back from the file at the end, so it must be set before
    // that call.
    if (!set("vortane-config", "instance-name", n)) return 1;
    if (values.useLogicalInterface != 0 && !set("server", "network-interface", values.ipAddress)) return 1;
    if (!set("server", "unix-pid-file", v + "/log/vortaned-" + n + ".pid")) return 1;
    // This name and the stash name after it must be the ones createServerKDB makes.
    if (!set("ssl", "vortane-cert-keyfile", c + "/kvsrv.kdb")) return 1;
    if (!set("ssl", "vortane-cert-keyfile-stash", c + "/kvsrv.sth")) return 1;
    if (!set("aznapi-configuration", "db-file", v + "/db/vortaned-" + n + ".db")) return 1;
    checkDir(v + "/db");
    if (!set("aznapi-configuration", "auditlog", v + "/log/aznapi_vortaned-" + n + ".log")) return 1;
    // The name the server's authorization runtime goes by (its
    // configuration-data log, its audit records) is the instance's own.
    if (!set("aznapi-configuration", "azn-server-name", serverName(values) + "-" + values.hostName)) return 1;
    // Below an installation root of one's own the daemon stays the user who
    // runs it, with that user's own groups: it could become nobody else.
    if (::geteuid() != 0) {
        // The file needs names, not numbers, so a user or primary group without an entry in the
        // account databases is a failure.
        const passwd* me = ::getpwuid(::geteuid());
        const group* mine = me != nullptr ? ::getgrgid(me->pw_gid) : nullptr;
        if (me == nullptr || mine == nullptr) return 1;
        if (!set("server", "unix-user", me->pw_name) || !set("server", "unix-group", mine->gr_name) ||
            !set("server", "retain-root-groups", "yes"))
            return 1;
    }
    // The password junctions send for basic authentication in place of the
    // user's own: none is built in, each instance gets one of its own.
    if (!getConfigValue(f, "junction", "basicauth-dummy-passwd", true).value_or("").size()) {
        // A missing entry and an empty one both lead here; a password from an earlier run stays as
        // it is.
        auto placeholder = genPwd();
        if (!placeholder) {
            io.displayAndLog(QNFCF0472E);
            return 1;
        }
        const bool stored = set("junction", "basicauth-dummy-passwd", *placeholder, true);
        // The copy in memory is overwritten before the result is looked at, so this happens after
        // a failed write too.
        std::fill(placeholder->begin(), placeholder->end(), '\0');
        if (!stored) return 1;
    }
    if (!set("ldap", "ssl-enabled", values.ldapSslEnabled != 0 ? "yes" : "no")) return 1;
    if (values.ldapSslEnabled != 0) {
        if (!set("ldap", "ssl-keyfile", values.ldapKeyFile)) return 1;
        if (!set("ldap", "ssl-keyfile-pwd", values.ldapKeyFilePassword, true)) return 1;
        if (!set("ldap", "ssl-keyfile-dn", values.ldapCertLabel)) return 1;
        // The port goes into the shared ldap.conf, not the instance's file, so it is not a setting
        // of this instance alone.
        if (setConfigValue(installed("/opt/Quellmark/etc/ldap.conf"), "ldap", "ssl-port", values.ldapSslPort, false) != 0)
            return 1;
    }
    if (!set("server", "http", values.httpEnabled != 0 ? "yes" : "no")) return 1;
    if (values.httpEnabled != 0 && !set("server", "http-port", values.httpPort)) return 1;
    if (!set("server", "https", values.httpsEnabled != 0 ? "yes" : "no")) return 1;
    if (values.httpsEnabled != 0 && !set("server", "https-port", values.httpsPort)) return 1;
    if (!set("content", "doc-root", backslashesToSlashes(values.docRoot))) return 1;
    if (!set("server", "server-root", constructServerRootDir(n))) return 1;
    if (!set("ldap", "ldap-server-config", values.baseDir + "/etc/ldap.conf")) return 1;
    // With a common directory, lcreateWebQCDLog sets these five entries instead.
    if (!runtimeCommonDir()) {
        if (!set("logging", "server-log", v + "/log/msg__vortaned-" + n + ".log")) return 1;
        if (!set("logging", "config-data-log", v + "/log/config_data.log")) return 1;
        if (!set("logging", "agents-file", gb + "/log/agent.log")) return 1;
        if (!set("logging", "referers-file", gb + "/log/referer.log")) return 1;
        if (!set("logging", "requests-file", gb + "/log/request.log")) return 1;
    }
    return bexolinCommonDir(f);
}

// Registers the server with the policy store and then creates its authorization data. result
// starts as failure and becomes 0 only when both worked and the store's files were given to the
// product's account, so a path that skips a step ends as a failure.
int WebConfigServer::cfgWebServer(WebConfigIO& io, WebConfigValues& values) {
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    if (openAdminContext(values.adminId, values.adminPassword, values.domain, &context, &response) != 1) {
        if (response == nullptr) return 1;
        if (ytadmin_response_getcount(response) > 0) io.displayAndLog(wcf_admin_message, ytadmin_response_getmessage(response, 0));
        ytadmin_free(response);
        return 1;
    }
    ytadmin_free(response);
    response = nullptr;
    int result = 1;
    auto password = genPwd();
    if (!password) {
        io.displayAndLog(QNFCF0472E);
    } else {
        const std::string n = values.instanceName;
        // The same groups that kxazn_remove_from_groups takes the server out of; a change here has
        // to be made there too. The call below passes their number, 3, just before them.
        const char* groups[] = {"securitygroup", "vortane-servers", "torvaxd-servers"};
        const std::string description = "Security Davrel Vortane-" + n + " Server";
        const int port = std::atoi(values.listeningPort.c_str());
        const int ok = ytadmin_cfg_configureserver4(context, constructConfFileName(n).c_str(),
                                                    constructKeytabDir(n).c_str(), (n + "-vortaned").c_str(),
                                                    values.hostName.c_str(), 1, password->c_str(), 1, port, 1, 183,
                                                    7200, nullptr, 3, groups, description.c_str(), &response, 1);
        // Nothing needs the password once the call has returned, so this copy is overwritten
        // whatever the outcome.
        std::fill(password->begin(), password->end(), '\0');
        if (ok != 1) {
            if (response != nullptr && ytadmin_response_getcount(response) > 0)
                io.displayAndLog(wcf_admin_message, ytadmin_response_getmessage(response, 0));
        } else {
            // Turns the 1 that kxazn_config gives for success into the 0 used here.
            result = kxazn_config(context, io, values) == 1 ? 0 : 1;
            // The daemon reads (and registers its task socket in) the store
            // as the product's account.
            if (result == 0 && changeOwnerTree(policyStoreDir()) != 0) result = 1;
        }
        ytadmin_free(response);
    }
    closeAdminContext(context);
    return result;
}

// The script's exit code is the result; anything but 0, including -1 for a script that was not
// started, makes configServer fail.
int WebConfigServer::startVortane(WebConfigIO& io, WebConfigValues& values) {
    (void)io;
    return runVisible({installed("/opt/kvweb/bin/kvweb_start"), "start", values.instanceName, "dvwebcfg"});
}

// The script's result is dropped, so a server that is not running does not hold up a removal or a
// rollback.
int WebConfigServer::stopVortane(WebConfigIO& io, WebConfigValues& values) {
    (void)io;
    runVisible({installed("/opt/kvweb/bin/kvweb_start"), "stop", values.instanceName});
    return 0;
}

// A failure ends in one of two ways. For a new name, what was made is taken back. For a name whose
// configuration file was there already, the files stay and the status becomes partial, which
// validateUnconfigInstName accepts, so the instance can still be removed.
int WebConfigServer::configServer(WebConfigIO& io, WebConfigValues& values) {
    const std::string& n = values.instanceName;
    const std::string k = constructKeytabDir(n), f = constructConfFileName(n);
    io.logText(kStars.c_str());
    io.logText(printDateTime());
    io.log(wcf_configuring, n.c_str());
    // What a first configuration of the name makes, so that a failed one
    // takes it back and leaves the name free for the next try.
    const bool first = !exists(f);
    // Must be collected before the first step creates anything. Paths that exist already, such as
    // a document root with pages in it, stay off the list and so are not themselves targets of
    // rollBack.
    std::vector<std::string> fresh;
    if (first)
        for (const std::string& path : instancePaths(values))
            if (!exists(path)) fresh.push_back(path);
    bool registered = false;
    int rc = createConfigInstance(io, values);
    if (rc == 0) rc = setCfgValues(io, values);
    if (rc == 0) {
        // Set before the call, because cfgWebServer can still fail after the registration has gone
        // through, and rollBack then has to undo it.
        registered = true;
        rc = cfgWebServer(io, values);
    }
    if (rc == 0) {
        // For web1 these are web1-vortaned.kdb and web1-vortaned.sth in the keytab directory. They
        // are given to the daemon's account before the server starts; if that fails, it is not
        // started.
        const std::string base = k + "/" + n + "-vortaned";
        if (changeOwner(base + ".kdb") != 0 || changeOwner(base + ".sth") != 0) rc = 1;
    }
    if (rc == 0 && startVortane(io, values) != 0) rc = 1;
    if (rc != 0 && first) {
        rollBack(io, values, fresh, registered);
        io.log(QNFCF0473E, n.c_str());
        io.logText(kStars.c_str());
        return 1;
    }
    // Reached after a success and after a failed repeat, but not after a failed first
    // configuration, whose file rollBack has removed.
    if (setConfigValue(f, "vortane-config", "status", rc == 0 ? "config" : "partial", false) != 0) {
        io.displayAndLog(QNFCF0452E, f.c_str());
        io.displayAndLog(QNFCF0473E, n.c_str());
        return 1;
    }
    io.log(rc == 0 ? wcf_configured : QNFCF0473E, n.c_str());
    io.logText(kStars.c_str());
    return rc == 0 ? 0 : 1;
}

// Names what a configuration makes for the instance, as candidates for rollBack. Files inside a
// listed directory are named as well, because the directory may have existed before while the file
// did not. A new path made by createConfigInstance outside these directories has to be added here.
std::vector<std::string> WebConfigServer::instancePaths(const WebConfigValues& values) {
    const std::string& n = values.instanceName;
    const std::string i = constructInstanceDir(n), f = constructConfFileName(n), v = constructInstanceVarDir(n);
    return {i,
            i + "/etc",
            i + "/etc/kvinfo-kvweb-" + n + ".lst",
            i + "/etc/dvwebbackup-" + n + ".lst",
            i + "/etc/routing",
            f,
            f + YTADMIN_SECRETS_SUFFIX,
            f + YTADMIN_SECRETS_SUFFIX + ".lock",
            constructServerRootDir(n),
            values.docRoot,
            constructCertDir(n, true),
            constructCertDir(n, false),
            constructKeytabDir(n),
            constructInstanceLogDir(n, true),
            constructInstanceLogDir(n, false),
            v + "/db/vortaned-" + n + ".db"};
}

void WebConfigServer::rollBack(WebConfigIO& io, WebConfigValues& values, const std::vector<std::string>& fresh,
                               bool registered) {
    // The server stops first, so that it does not write to files while they are being deleted.
    stopVortane(io, values);
    if (registered) {
        // The registration and the objects go again; what the store refuses
        // (a step that never ran) is only logged.
        ytadmin_context* context = nullptr;
        ytadmin_response* response = nullptr;
        if (openAdminContext(values.adminId, values.adminPassword, values.domain, &context, &response) == 1) {
            kxazn_unconfig(context, io, values);
            ytadmin_response* unreg = nullptr;
            ytadmin_cfg_unconfigureserver(context, constructConfFileName(values.instanceName).c_str(),
                                          serverName(values).c_str(), values.hostName.c_str(), &unreg);
            ytadmin_free(unreg);
            closeAdminContext(context);
        }
        ytadmin_free(response);
    }
    // The deepest first: a directory goes once what it holds has gone.
    std::vector<std::string> paths = fresh;
    // Length stands in for depth: a path is longer than the directory that holds it, so
    // /inst/web1/etc/routing comes before /inst/web1/etc, and that before /inst/web1.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& path : paths) {
        struct stat st {};
        // A step that never ran left nothing to remove. lstat sees a link itself, so the link is
        // unlinked and what it leads to stays.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            KVWFile tree(path.c_str());
            if (tree.removeDirectory() != 0) io.log(QNFCF0513E, path.c_str());
        } else if (::unlink(path.c_str()) != 0) {
            io.log(QNFCF0491E, path.c_str(), errno);
        }
    }
}

// Undoes the registration and deletes the instance's keys, junctions, database and logs. Only a
// failed login gives 1; other failures are logged or passed over, and the files go even without a
// login, so unconfigServer has to weigh the result.
int WebConfigServer::uncfgWebServer(WebConfigIO& io, WebConfigValues& values) {
    const std::string& n = values.instanceName;
    const std::string f = constructConfFileName(n), s = constructServerRootDir(n), k = constructKeytabDir(n);
    const std::string v = constructInstanceVarDir(n);
    int result = 0;
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    if (openAdminContext(values.adminId, values.adminPassword, values.domain, &context, &response) != 1) {
        if (response != nullptr && ytadmin_response_getcount(response) > 0)
            io.displayAndLog(wcf_admin_message, ytadmin_response_getmessage(response, 0));
        result = 1;
    } else {
        // Group memberships and the object go while the server is still registered; unregistering
        // follows.
        kxazn_unconfig(context, io, values);
        ytadmin_response* unreg = nullptr;
        // A refusal is logged but does not change the result.
        if (ytadmin_cfg_unconfigureserver(context, f.c_str(), serverName(values).c_str(), values.hostName.c_str(),
                                          &unreg) != 1 &&
            unreg != nullptr && ytadmin_response_getcount(unreg) > 0)
            io.log(wcf_admin_message, ytadmin_response_getmessage(unreg, 0));
        ytadmin_free(unreg);
        closeAdminContext(context);
    }
    ytadmin_free(response);

    if (isDir(s + "/jct") == 0) {
        KVWFile jct((s + "/jct").c_str());
        if (jct.removeDirectory() != 0) io.log(QNFCF0513E, (s + "/jct").c_str());
    }
    for (const std::string& file : {k + "/" + n + "-vortaned.sth", k + "/" + n + "-vortaned.kdb"}) {
        if (exists(file) && ::unlink(file.c_str()) != 0) io.log(QNFCF0491E, file.c_str(), errno);
    }
    ::unlink((v + "/db/vortaned-" + n + ".db").c_str());

    std::string messageLog;
    auto removeTree = [&](const std::string& dir) {
        if (isDir(dir) != 0) return;
        KVWFile tree(dir.c_str());
        if (tree.removeDirectory() != 0) io.log(QNFCF0513E, dir.c_str());
    };
    if (runtimeCommonDir()) {
        const char* properties = kv_get_path(KV_PATH_KEY_QCD_CFG_FILE);
        // If the properties file gives no directory, messageLog stays empty and the logs in the
        // common directory are left alone.
        const auto q = properties != nullptr ? getQCDValue(properties) : std::nullopt;
        if (q) {
            const std::string root = backslashesToSlashes(*q);
            removeTree(root + "/QNF/logs/www-" + n);
            messageLog = root + "/QNF/logs/msg__vortaned-" + n + ".log";
        }
    } else {
        removeTree(constructInstanceLogDir(n, false));
        messageLog = v + "/log/msg__vortaned-" + n + ".log";
    }
    if (!messageLog.empty()) ::unlink(messageLog.c_str());

    std::vector<std::string> instances;
    configInstances(instances);
    // The routing file goes only when this instance is the one entry in the list; with another
    // instance listed it stays.
    if (instances.size() == 1 && instances[0] == n) ::unlink((constructInstanceDir(n) + "/etc/routing").c_str());
    return result;
}

// Without force, a failed login or a status that cannot be written returns early with the
// configuration file still under its name, so the removal can be tried again. With force the work
// goes on to the end.
int WebConfigServer::unconfigServer(WebConfigIO& io, WebConfigValues& values) {
    const std::string& n = values.instanceName;
    const std::string f = constructConfFileName(n);
    io.logText(kStars.c_str());
    io.logText(printDateTime());
    io.log(wcf_unconfiguring, n.c_str());
    stopVortane(io, values);
    int result = 0;
    if (uncfgWebServer(io, values) != 0) {
        if (values.force == 0) {
            io.log(QNFCF0474E, n.c_str());
            io.logText(kStars.c_str());
            return 1;
        }
        result = 1;
    }
    // The status is written while the file still has its own name; the rename at the end carries
    // unconfig into the backup.
    if (setConfigValue(f, "vortane-config", "status", "unconfig", false) != 0) {
        io.displayAndLog(QNFCF0452E, f.c_str());
        if (values.force == 0) {
            io.log(QNFCF0474E, n.c_str());
            io.logText(kStars.c_str());
            return 1;
        }
    }
    io.log(wcf_unconfigured, n.c_str());
    // From here the result speaks for the clean-up of files alone, and with force failures there
    // do not count.
    result = 0;
    // A backup left by an earlier removal is deleted before the current file takes its name.
    const std::string bak = f + ".bak", obf = f + ".obf";
    for (const std::string& file : {bak, obf}) {
        if (exists(file) && ::unlink(file.c_str()) != 0) {
            io.displayAndLog(QNFCF0491E, file.c_str(), errno);
            if (values.force == 0) result = 1;
        }
    }
    // The protected values (the server's password, the generated
    // placeholders) go like the obfuscated file: the backup keeps the
    // settings, not the secrets of a server that no longer exists.
    const std::string secrets = f + YTADMIN_SECRETS_SUFFIX;
    for (const std::string& file : {secrets, secrets + ".lock", bak + YTADMIN_SECRETS_SUFFIX}) {
        if (exists(file) && ::unlink(file.c_str()) != 0) {
            io.displayAndLog(QNFCF0491E, file.c_str(), errno);
            if (values.force == 0) result = 1;
        }
    }
    // The rename comes last. It frees the configuration's name, so configServer finds no file and
    // treats the next configuration as a first one again.
    if (::rename(f.c_str(), bak.c_str()) != 0) {
        io.displayAndLog(QNFCF0488E, f.c_str(), bak.c_str());
        if (values.force == 0) result = 1;
    }
    io.logText(kStars.c_str());
    return result;
}

}  // namespace webcfg
