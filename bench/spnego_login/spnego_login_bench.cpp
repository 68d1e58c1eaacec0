// SPNEGO logins per second from 15 threads, with tickets of a test KDC
// (kvtest::Krb5Realm on 127.0.0.1): getSPNEGOCred on pre-made Negotiate
// tokens (the token reader, the framework, "kerberosv5" with its private
// import of the server credential, the credential of the registry user),
// beside MIT's bare gss_accept_sec_context on the same tokens with the same
// credential. The replay cache is off here only, so that the tokens can be
// used again and again.
#include <benchmark/benchmark.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "authn/authn_spnego.h"
#include "azn.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/gss_client.h"
#include "kvtest/krb5_realm.h"
#include "policy_store.h"
#include "server/config/kx_config.h"
#include "webcore/spnego.h"

namespace {

constexpr int kTokens = 64;

class Setup {
public:
    Setup() {
        if (!realm_.ok()) {
            error_ = realm_.error();
            return;
        }
        keytab_ = realm_.dir() + "/http.keytab";
        if (!realm_.addPrincipal("HTTP/localhost", keytab_) || !realm_.addPrincipal("alice", realm_.dir() + "/a.kt") ||
            !realm_.kinit("alice", realm_.dir() + "/a.kt")) {
            error_ = realm_.error();
            return;
        }
        realm_.exportEnv();  // with KRB5RCACHETYPE=none: tokens may repeat
        char pattern[] = "/tmp/kx-spnego-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        kvazn::PolicyStore store;
        kvreg::User alice;
        alice.name = "alice";
        alice.passwordHash = kvreg::hashPassword("unused-pw-1");
        store.registry.addUser(alice, error_);
        store.save(dir_, error_);
        std::ofstream(dir_ + "/azn.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "\n";
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/azn.conf").c_str());
        if (azn_initialize(init, nullptr) != 0) std::abort();
        azn_attrlist_delete(&init);
        if (kvreg_adapter_open(dir_.c_str(), nullptr) != OLQ_S_OK) std::abort();
        ytauthn_stanza_t none{0, nullptr};
        unsigned long status = 1;
        ytauthn_init(&none, &none, &status);
        if (status != 0) std::abort();

        // The proxy's own set-up of its one service principal.
        static char principal[] = "HTTP@localhost";
        static char* principals[] = {principal, nullptr};
        kxcfg.spnego_auth.http = 1;
        kxcfg.spnego_spnego_krb_service_name = principals;
        kxcfg.spnego_spnego_krb_keytab_file = strdup(keytab_.c_str());
        authn_spnego_init();

        for (int i = 0; i < kTokens; ++i) {
            std::string why;
            const std::string token = kvtest::gssInitialToken("HTTP@localhost", true, &why);
            if (token.empty()) {
                error_ = why;
                return;
            }
            headers_.push_back(kvtest::base64(token));
            const unsigned char* mech = nullptr;
            size_t length = 0;
            spnego_token_t* decoded = nullptr;
            if (spnegoGetMechToken(headers_.back().data(), headers_.back().size(), &mech, &length, &decoded) != 0) {
                error_ = "an undecodable token";
                return;
            }
            mechTokens_.emplace_back(reinterpret_cast<const char*>(mech), length);
            spnegoFree(&decoded);
        }
        // The bare acceptor works with the credential the proxy exported.
        ytauthn_kerberos_info_t record{};
        record.principal = "HTTP@localhost";
        record.mode = YTAUTHN_KRB_SERVER_CRED;
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        azn_creds_h_t creds = 0;
        ytauthn_authenticate3("kerberosv5", &info, &creds, nullptr, &status, nullptr);
        OM_uint32 minor = 0;
        gss_buffer_desc exported{record.server_cred_length, record.server_cred};
        if (status != 0 || gss_import_cred(&minor, &exported, &cred_) != GSS_S_COMPLETE) error_ = "no credential";
        std::free(record.server_cred);
    }
    ~Setup() {
        OM_uint32 minor = 0;
        if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
        ytauthn_shutdown();
        azn_shutdown();
        kvreg_adapter_close();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    const std::string& error() const { return error_; }
    const std::vector<std::string>& headers() const { return headers_; }
    const std::vector<std::string>& mechTokens() const { return mechTokens_; }
    gss_cred_id_t cred() const { return cred_; }

private:
    kvtest::Krb5Realm realm_;
    std::string keytab_;
    std::string dir_;
    std::string error_;
    std::vector<std::string> headers_;
    std::vector<std::string> mechTokens_;
    gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_SpnegoLogin(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error().empty()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    h_s_t h;
    h.client_ident.client_address = "127.0.0.1";
    HTTPRequest request;
    size_t i = static_cast<size_t>(state.thread_index()) * 5;
    for (auto _ : state) {
        const std::string& header = s.headers()[i++ % s.headers().size()];
        HTTPResponse response(0);
        azn_creds_h_t creds = 0;
        char* extra = nullptr;
        unsigned long status = 1;
        getSPNEGOCred(&h, &request, &response, nullptr, header.data(), static_cast<int>(header.size()), &creds,
                      &extra, &status);
        if (status != 0 || creds == 0) {
            state.SkipWithError("SPNEGO login failed");
            break;
        }
        azn_creds_delete(&creds);
        std::free(extra);
        hfreeall(&h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpnegoLogin)->Threads(1)->Threads(15)->UseRealTime();

void BM_BareAcceptSecContext(benchmark::State& state) {
    Setup& s = setup();
    if (!s.error().empty()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    size_t i = static_cast<size_t>(state.thread_index()) * 5;
    for (auto _ : state) {
        const std::string& token = s.mechTokens()[i++ % s.mechTokens().size()];
        OM_uint32 minor = 0;
        gss_ctx_id_t context = GSS_C_NO_CONTEXT;
        gss_buffer_desc input{token.size(), const_cast<char*>(token.data())};
        gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
        gss_name_t source = GSS_C_NO_NAME;
        const OM_uint32 major = gss_accept_sec_context(&minor, &context, s.cred(), &input, GSS_C_NO_CHANNEL_BINDINGS,
                                                       &source, nullptr, &output, nullptr, nullptr, nullptr);
        if (major != GSS_S_COMPLETE) {
            state.SkipWithError("gss_accept_sec_context failed");
            break;
        }
        gss_release_buffer(&minor, &output);
        gss_release_name(&minor, &source);
        gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAcceptSecContext)->Threads(1)->Threads(15)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
