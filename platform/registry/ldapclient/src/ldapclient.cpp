// The classic LDAP client interface over OpenLDAP's libldap. This library
// exports the same names as libldap for the calls both have, so it loads
// libldap privately (RTLD_LOCAL) and reaches its functions through that
// handle: a caller resolving names in this library sees only the calls
// defined here. It is loaded with dlopen by the registry adapter, never
// linked into a program.
#define LDAP_DEPRECATED 1
#include "kv/kv_ldapclient.h"

#include <dlfcn.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Loaded on first use. The static also keeps a null handle, so a failed load is not tried again.
void* libldap() {
    static void* handle = dlopen(KV_LIBLDAP_SONAME, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename F>
F resolve(F, const char* name) {
    void* lib = libldap();
    if (lib == nullptr) {
        std::fprintf(stderr, "ldapclient: cannot load %s: %s\n", KV_LIBLDAP_SONAME, dlerror());
        // No call in this library can be answered without libldap, so the process stops here
        // instead of calling through a null pointer.
        std::abort();
    }
    // The look-up must go through this handle: these names are also defined in this library, and a
    // function that found itself would call itself without end.
    return reinterpret_cast<F>(dlsym(lib, name));
}
// libldap's own function of the name (looked up once).
#define REAL(name)                                                           \
    ([]() {                                                                  \
        static const auto f = resolve(static_cast<decltype(&::name)>(nullptr), #name); \
        return f;                                                            \
    }())

// The blocking-wait checker of the process that loaded this library, when
// it carries one: each call below that waits for the server tells it first,
// so a serving thread that would wait on the directory is caught.
void mayBlock(const char* call) {
    using Check = void (*)(const char*);
    // Searched in the process's global symbols, so this library needs no link to the checker. The
    // outcome is kept, even a null one: a checker that appears after the first waiting call is not
    // noticed.
    static const Check check = reinterpret_cast<Check>(dlsym(RTLD_DEFAULT, "kv_fiber_check_may_block"));
    if (check != nullptr) check(call);
}

// Maps -1 to 80 + 1 = 81 (0x51) and -17 to 97 (0x61). Other negative codes become LDAP_OTHER,
// while 0 and the server's positive codes pass unchanged. Use it only on result codes: a count or
// message id of -1 would turn into 81.
int classic(int rc) {
    if (rc < 0 && rc >= -17) return 80 - rc;
    if (rc < 0) return LDAP_OTHER;
    return rc;
}

// Guards trustFile, which ldap_ssl_client_init replaces while other threads may be opening TLS
// handles.
std::mutex trustMutex;
std::string trustFile;  // PEM file of the trusted certificates, or empty

// The certificates of a PKCS#12 key database as a private PEM file.
bool pemFromKeyDatabase(const char* path, const char* password, std::string& out) {
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    // Gives null when the file does not hold a PKCS#12 structure, which the caller reports as an
    // unreadable key database.
    PKCS12* p12 = d2i_PKCS12_fp(in, nullptr);
    std::fclose(in);
    if (p12 == nullptr) return false;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // A null password is tried as an empty one. The parse hands over a private key, its
    // certificate and further certificates, each owned by this function from here on.
    const bool parsed = PKCS12_parse(p12, password != nullptr ? password : "", &key, &cert, &chain) == 1;
    PKCS12_free(p12);
    // Only certificates are wanted for trust, so the private key is dropped at once and never
    // written out. Freeing a null key is harmless.
    EVP_PKEY_free(key);
    if (!parsed) return false;
    // A writable array, because mkstemp replaces the X characters with the name it chose. It
    // creates the file anew, readable and writable by its owner only.
    char name[] = "/tmp/kvldaptrust.XXXXXX";
    const int fd = mkstemp(name);
    bool ok = fd >= 0;
    if (ok) {
        // On success the stream owns the descriptor, and fclose closes both.
        FILE* pem = fdopen(fd, "w");
        ok = pem != nullptr;
        if (ok) {
            // The key's own certificate and the further ones are all written as trusted; either
            // part may be absent.
            if (cert != nullptr) PEM_write_X509(pem, cert);
            for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) PEM_write_X509(pem, sk_X509_value(chain, i));
            std::fclose(pem);
            // The path is handed out after fclose has flushed the text. The file stays in place
            // because later connections read it by this name.
            out = name;
        } else {
            // fdopen failed and did not take the descriptor, so it has to be closed separately.
            close(fd);
        }
    }
    X509_free(cert);
    // Frees the stack together with its certificates; the loop above only borrowed them.
    sk_X509_pop_free(chain, X509_free);
    return ok;
}

// "host host:port ..." as a list of URIs of the scheme.
std::string uris(const char* scheme, const char* hosts, int port) {
    std::string out;
    std::string list = hosts != nullptr && *hosts != '\0' ? hosts : "localhost";
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(' ', at);
        if (end == std::string::npos) end = list.size();
        std::string host = list.substr(at, end - at);
        at = end + 1;
        // Two blanks in a row, or one at either end, give an empty name, which must not become a
        // URI.
        if (host.empty()) continue;
        if (host.find(':') == std::string::npos) host += ":" + std::to_string(port);
        out += (out.empty() ? "" : " ") + std::string(scheme) + "://" + host;
    }
    return out;
}

// ldap_initialize only prepares the handle; the connection is made by the first operation. A
// server that is down therefore shows up there and not as a null handle, which means that libldap
// could not set one up from the list.
LDAP* openHandle(const std::string& list, bool tls) {
    LDAP* ld = nullptr;
    if (REAL(ldap_initialize)(&ld, list.c_str()) != LDAP_SUCCESS) return nullptr;
    const int version = LDAP_VERSION3;
    // Version 3 is asked for explicitly and not left to libldap's default.
    REAL(ldap_set_option)(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (tls) {
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        // With this setting the handshake fails unless the server presents a certificate that
        // verifies.
        REAL(ldap_set_option)(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        {
            std::lock_guard lock(trustMutex);
            // The lock keeps the path from being replaced while libldap reads it. With no trust
            // file, the handle keeps the CA settings it took from libldap's global options.
            if (!trustFile.empty()) REAL(ldap_set_option)(ld, LDAP_OPT_X_TLS_CACERTFILE, trustFile.c_str());
        }
        const int client = 0;
        // Must come last: it builds a new TLS context from the options set above, which would
        // otherwise not take effect on this handle. The 0 asks for a client context.
        REAL(ldap_set_option)(ld, LDAP_OPT_X_TLS_NEWCTX, &client);
    }
    return ld;
}

// Back the pointers that ldap_get_lderrno returns. Each thread has its own, shared by all handles
// it uses, so a text lasts until that thread's next call that fetches the same kind of text.
thread_local std::string lastMatched;
thread_local std::string lastMessage;
thread_local std::string localeName = "C";

}  // namespace

extern "C" {

// The comma expression runs mayBlock first and then yields libldap's function, which is called
// with the arguments. The other waiting calls below use the same form.
int ldap_add_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** attrs) { return classic((mayBlock("ldap_add_s"), REAL(ldap_add_s))(ld, dn, attrs)); }
int ldap_add_ext_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** attrs, LDAPControl** s, LDAPControl** c) {
    return classic((mayBlock("ldap_add_ext_s"), REAL(ldap_add_ext_s))(ld, dn, attrs, s, c));
}
void ldap_ber_free(BerElement* ber, int freebuf) { ber_free(ber, freebuf); }
int ldap_compare_ext(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* attr, struct berval* value, LDAPControl** s,
                     LDAPControl** c, int* msgid) {
    // Only the request goes out here; the answer is collected with ldap_result, where the checker
    // is told.
    return classic(REAL(ldap_compare_ext)(ld, dn, attr, value, s, c, msgid));
}
int ldap_compare_s(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* attr, LDAP_CONST char* value) {
    return classic((mayBlock("ldap_compare_s"), REAL(ldap_compare_s))(ld, dn, attr, value));
}
// Counts by walking the attributes. Each name is a separate allocation and is freed as soon as it
// is counted; a null handle or entry gives -1.
int ldap_count_attributes(LDAP* ld, LDAPMessage* entry) {
    if (ld == nullptr || entry == nullptr) return -1;
    int n = 0;
    BerElement* ber = nullptr;
    for (char* a = REAL(ldap_first_attribute)(ld, entry, &ber); a != nullptr;
         a = REAL(ldap_next_attribute)(ld, entry, ber)) {
        ++n;
        REAL(ldap_memfree)(a);
    }
    // The 0 frees the cursor but not the buffer it reads, which belongs to the entry and is needed
    // by later reads.
    if (ber != nullptr) ber_free(ber, 0);
    return n;
}
// Counts are not result codes, so they bypass classic, which would turn a -1 into 81.
int ldap_count_entries(LDAP* ld, LDAPMessage* chain) { return REAL(ldap_count_entries)(ld, chain); }
int ldap_count_messages(LDAP* ld, LDAPMessage* chain) { return REAL(ldap_count_messages)(ld, chain); }
int ldap_count_values(char** values) { return REAL(ldap_count_values)(values); }
int ldap_count_values_len(struct berval** values) { return REAL(ldap_count_values_len)(values); }
int ldap_delete_s(LDAP* ld, LDAP_CONST char* dn) { return classic((mayBlock("ldap_delete_s"), REAL(ldap_delete_s))(ld, dn)); }
int ldap_delete_ext_s(LDAP* ld, LDAP_CONST char* dn, LDAPControl** s, LDAPControl** c) {
    return classic((mayBlock("ldap_delete_ext_s"), REAL(ldap_delete_ext_s))(ld, dn, s, c));
}
// Reverses classic for the client codes: 0x51 (81) becomes 80 - 81 = -1, and 0x61 (97) becomes
// -17. Server codes such as 32 lie outside that range and pass as they are.
char* ldap_err2string(int err) {
    // The classic numbers of the client codes name libldap's texts.
    if (err >= 0x51 && err <= 0x61) err = 80 - err;
    return REAL(ldap_err2string)(err);
}
char** ldap_explode_dn(LDAP_CONST char* dn, int notypes) { return REAL(ldap_explode_dn)(dn, notypes); }
char* ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ber) {
    return REAL(ldap_first_attribute)(ld, entry, ber);
}
LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* chain) { return REAL(ldap_first_entry)(ld, chain); }
void ldap_free_urldesc(LDAPURLDesc* desc) { REAL(ldap_free_urldesc)(desc); }
char* ldap_get_dn(LDAP* ld, LDAPMessage* entry) { return REAL(ldap_get_dn)(ld, entry); }

int ldap_get_lderrno(LDAP* ld, char** m, char** s) {
    int rc = LDAP_SUCCESS;
    // A null handle, or one whose result cannot be read, reports a parameter error: -9 in libldap,
    // returned as 89.
    if (ld == nullptr || REAL(ldap_get_option)(ld, LDAP_OPT_RESULT_CODE, &rc) != LDAP_OPT_SUCCESS) rc = LDAP_PARAM_ERROR;
    char* text = nullptr;
    if (m != nullptr) {
        *m = nullptr;
        if (ld != nullptr && REAL(ldap_get_option)(ld, LDAP_OPT_MATCHED_DN, &text) == LDAP_OPT_SUCCESS && text) {
            // libldap returns an allocated copy. Moving it into the thread's buffer and freeing it
            // at once leaves the caller nothing to free.
            lastMatched = text;
            REAL(ldap_memfree)(text);
            *m = lastMatched.data();
        }
    }
    if (s != nullptr) {
        *s = nullptr;
        // Reset because text may still hold the matched DN's pointer, which has been freed above.
        text = nullptr;
        if (ld != nullptr && REAL(ldap_get_option)(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS &&
            text) {
            lastMessage = text;
            REAL(ldap_memfree)(text);
            *s = lastMessage.data();
        }
    }
    return classic(rc);
}
int ldap_get_errno(LDAP* ld) { return ldap_get_lderrno(ld, nullptr, nullptr); }

char* ldap_get_locale(LDAP* ld) {
    (void)ld;
    return localeName.data();
}
int ldap_set_locale(LDAP* ld, const char* locale) {
    (void)ld;
    // A null locale restores the initial "C". The name is kept per thread and not per handle.
    localeName = locale != nullptr ? locale : "C";
    return LDAP_SUCCESS;
}

int ldap_get_option(LDAP* ld, int option, void* out) {
    const int rc = REAL(ldap_get_option)(ld, option, out);
    // The stored result code is translated in place, so reading it as an option gives the same
    // number as ldap_get_lderrno.
    if (rc == LDAP_OPT_SUCCESS && out != nullptr && option == LDAP_OPT_RESULT_CODE)
        *static_cast<int*>(out) = classic(*static_cast<int*>(out));
    return rc == LDAP_OPT_SUCCESS ? LDAP_SUCCESS : classic(rc);
}
char** ldap_get_values(LDAP* ld, LDAPMessage* entry, LDAP_CONST char* attr) {
    return REAL(ldap_get_values)(ld, entry, attr);
}
struct berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, LDAP_CONST char* attr) {
    return REAL(ldap_get_values_len)(ld, entry, attr);
}

#ifndef KV_LDAPCLIENT_WITHOUT_INIT
LDAP* ldap_init(LDAP_CONST char* host, int port) {
    // A port of 0 or less means LDAP_PORT, and it applies only to hosts that name no port of their
    // own.
    return openHandle(uris("ldap", host, port > 0 ? port : LDAP_PORT), false);
}
#endif

void ldap_memfree(void* p) { REAL(ldap_memfree)(p); }
int ldap_modify_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** mods) { return classic((mayBlock("ldap_modify_s"), REAL(ldap_modify_s))(ld, dn, mods)); }
int ldap_modify_ext_s(LDAP* ld, LDAP_CONST char* dn, LDAPMod** mods, LDAPControl** s, LDAPControl** c) {
    return classic((mayBlock("ldap_modify_ext_s"), REAL(ldap_modify_ext_s))(ld, dn, mods, s, c));
}
int ldap_msgfree(LDAPMessage* lm) { return REAL(ldap_msgfree)(lm); }
char* ldap_next_attribute(LDAP* ld, LDAPMessage* entry, BerElement* ber) {
    return REAL(ldap_next_attribute)(ld, entry, ber);
}
LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry) { return REAL(ldap_next_entry)(ld, entry); }
int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** result) {
    // A null timeout waits without limit and a non-zero one may wait, so both are reported. A
    // timeout of {0, 0} only polls and may be used from a thread that must not block.
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0) mayBlock("ldap_result");
    // Returns a message type, 0 on timeout or -1, none of them a result code, so classic is not
    // applied.
    return REAL(ldap_result)(ld, msgid, all, timeout, result);
}
int ldap_result2error(LDAP* ld, LDAPMessage* r, int freeit) { return classic(REAL(ldap_result2error)(ld, r, freeit)); }
int ldap_sasl_bind_s(LDAP* ld, LDAP_CONST char* dn, LDAP_CONST char* mechanism, struct berval* cred,
                     LDAPControl** s, LDAPControl** c, struct berval** servercred) {
    return classic((mayBlock("ldap_sasl_bind_s"), REAL(ldap_sasl_bind_s))(ld, dn, mechanism, cred, s, c, servercred));
}
int ldap_search_ext(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter, char** attrs, int attrsonly,
                    LDAPControl** s, LDAPControl** c, struct timeval* timeout, int sizelimit, int* msgid) {
    // The message id comes back through msgid and the return value is a result code, so classic is
    // right here, unlike in ldap_simple_bind.
    return classic(REAL(ldap_search_ext)(ld, base, scope, filter, attrs, attrsonly, s, c, timeout, sizelimit, msgid));
}
int ldap_search_ext_s(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter, char** attrs,
                      int attrsonly, LDAPControl** s, LDAPControl** c, struct timeval* timeout, int sizelimit,
                      LDAPMessage** res) {
    return classic(
        (mayBlock("ldap_search_ext_s"), REAL(ldap_search_ext_s))(ld, base, scope, filter, attrs, attrsonly, s, c, timeout, sizelimit, res));
}
int ldap_search_s(LDAP* ld, LDAP_CONST char* base, int scope, LDAP_CONST char* filter, char** attrs, int attrsonly,
                  LDAPMessage** res) {
    return classic((mayBlock("ldap_search_s"), REAL(ldap_search_s))(ld, base, scope, filter, attrs, attrsonly, res));
}

int ldap_server_free_list(void* list) {
    (void)list;
    return LDAP_NOT_SUPPORTED;
}
int ldap_server_locate(void* request, void* reply) {
    (void)request;
    (void)reply;
    return LDAP_NOT_SUPPORTED;
}

int ldap_set_option(LDAP* ld, int option, LDAP_CONST void* value) {
    const int rc = REAL(ldap_set_option)(ld, option, value);
    return rc == LDAP_OPT_SUCCESS ? LDAP_SUCCESS : classic(rc);
}
int ldap_set_rebind_proc(LDAP* ld, LDAP_REBIND_PROC* proc, void* params) {
    return classic(REAL(ldap_set_rebind_proc)(ld, proc, params));
}
int ldap_simple_bind(LDAP* ld, LDAP_CONST char* who, LDAP_CONST char* passwd) {
    // Returns a message id, or -1 on failure, and so passes untranslated. The outcome of the bind
    // is fetched with ldap_result.
    return REAL(ldap_simple_bind)(ld, who, passwd);
}
int ldap_simple_bind_s(LDAP* ld, LDAP_CONST char* who, LDAP_CONST char* passwd) {
    return classic((mayBlock("ldap_simple_bind_s"), REAL(ldap_simple_bind_s))(ld, who, passwd));
}

#ifndef KV_LDAPCLIENT_WITHOUT_OPTIONAL
int ldap_ssl_set_fips_mode_np(int on) { return on != 0 ? LDAP_NOT_SUPPORTED : LDAP_SUCCESS; }
int ldap_ssl_set_suiteb_mode(int mode) { return mode != 0 ? LDAP_NOT_SUPPORTED : LDAP_SUCCESS; }
int ldap_ssl_set_extn_sigalg(LDAP* ld, const char* algorithms) {
    (void)ld;
    (void)algorithms;
    return LDAP_SUCCESS;  // OpenSSL's default signature algorithms
}
#endif

// The file is examined before the lock is taken and before any setting changes, so a failure
// leaves the earlier trust store in force. A null or empty keyring skips the file and clears
// trustFile.
int ldap_ssl_client_init(const char* keyring, const char* keyring_pw, int timeout, int* failure_reason) {
    (void)timeout;
    if (failure_reason != nullptr) *failure_reason = 0;
    std::string pem;
    if (keyring != nullptr && *keyring != '\0') {
        FILE* f = std::fopen(keyring, "rb");
        // One byte more than is read, so the text always ends in a zero.
        char head[11] = {};
        const size_t n = f != nullptr ? std::fread(head, 1, 10, f) : 0;
        if (f != nullptr) std::fclose(f);
        // A file that cannot be opened and one that is empty are reported alike.
        if (f == nullptr || n == 0) {
            if (failure_reason != nullptr) *failure_reason = 1;
            return LDAP_PARAM_ERROR;
        }
        // The ten characters must open the file: PEM text with anything before them is taken for a
        // key database. A PEM file is used by its own path, not copied, so it must stay in place
        // for later connections.
        if (std::strncmp(head, "-----BEGIN", 10) == 0) {
            pem = keyring;
        } else if (!pemFromKeyDatabase(keyring, keyring_pw, pem)) {
            if (failure_reason != nullptr) *failure_reason = 1;
            return LDAP_PARAM_ERROR;
        }
    }
    std::lock_guard lock(trustMutex);
    trustFile = pem;
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    // A null handle sets libldap's global default, which handles created afterwards take over;
    // openHandle sets it on each TLS handle as well.
    REAL(ldap_set_option)(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (!pem.empty()) REAL(ldap_set_option)(nullptr, LDAP_OPT_X_TLS_CACERTFILE, pem.c_str());
    return LDAP_SUCCESS;
}

LDAP* ldap_ssl_init(char* host, int port, char* label) {
    (void)label;
    return openHandle(uris("ldaps", host, port > 0 ? port : LDAPS_PORT), true);
}

// An unbind has no answer to wait for, so the checker is not told. The handle must not be used
// afterwards.
int ldap_unbind(LDAP* ld) { return classic(REAL(ldap_unbind)(ld)); }
int ldap_unbind_s(LDAP* ld) { return classic(REAL(ldap_unbind_s)(ld)); }
int ldap_url_parse(LDAP_CONST char* url, LDAPURLDesc** desc) { return REAL(ldap_url_parse)(url, desc); }
void ldap_value_free(char** values) { REAL(ldap_value_free)(values); }
void ldap_value_free_len(struct berval** values) { REAL(ldap_value_free_len)(values); }

int ldap_xlate_local_to_utf8(char* buffer, unsigned long* length, int flag) {
    (void)buffer;
    (void)length;
    (void)flag;
    return LDAP_SUCCESS;
}
int ldap_xlate_utf8_to_local(char* buffer, unsigned long* length, int flag) {
    (void)buffer;
    (void)length;
    (void)flag;
    return LDAP_SUCCESS;
}

}  // extern "C"
