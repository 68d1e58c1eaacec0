// A real Negotiate token: a test KDC, kinit, and curl --negotiate against a
// capture server. The reader must take the mechanism token out of curl's
// SPNEGO token, and MIT's acceptor must accept it with the service key.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvtest/krb5_realm.h"
#include "kvtest/negotiate_capture.h"
#include "webcore/spnego.h"

namespace {

// Turns both status codes of a GSS call into text. The library may hold several messages for one
// code and keeps ctx non-zero while more are to come, hence the inner loop.
std::string gss_error(OM_uint32 major, OM_uint32 minor) {
    std::string text;
    for (auto [code, type] : {std::pair{major, GSS_C_GSS_CODE}, std::pair{minor, GSS_C_MECH_CODE}}) {
        OM_uint32 ctx = 0, m = 0;
        do {
            gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
            gss_display_status(&m, code, type, GSS_C_NO_OID, &ctx, &msg);
            text += std::string(static_cast<const char*>(msg.value), msg.length) + "; ";
            // The library allocates the text of each message, so it is released in every round,
            // after it was copied.
            gss_release_buffer(&m, &msg);
        } while (ctx != 0);
    }
    return text;
}

TEST(SpnegoKerberos, CurlsNegotiateTokenCarriesAMechanismTokenTheAcceptorTakes) {
    const std::string curl = kvtest::Krb5Realm::tool_path("curl");
    // Missing tools skip the test, while a realm that has its tools but does not come up fails it.
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    kvtest::Krb5Realm realm;
    if (realm.toolsMissing()) GTEST_SKIP() << realm.error();
    ASSERT_TRUE(realm.ok()) << realm.error() << realm.log();
    const std::string serviceKeytab = realm.dir() + "/http.keytab";
    const std::string userKeytab = realm.dir() + "/alice.keytab";
    // The host part of the service principal must match the host in the URL below, since curl asks
    // the KDC for a ticket for HTTP at that name.
    ASSERT_TRUE(realm.addPrincipal("HTTP/localhost", serviceKeytab)) << realm.log();
    ASSERT_TRUE(realm.addPrincipal("alice", userKeytab)) << realm.log();
    // The ticket comes from a keytab, so no password is asked for. It must be there before curl
    // runs.
    ASSERT_TRUE(realm.kinit("alice", userKeytab)) << realm.log();

    kvtest::NegotiateCaptureServer server;
    ASSERT_NE(server.port(), 0);
    std::string out;
    // The empty user and password given as ":" make curl use the ticket of the realm's
    // environment. The body is discarded, so the output holds just the status code.
    ASSERT_TRUE(realm.run({curl, "-sS", "--negotiate", "-u", ":", "-o", "/dev/null", "-w", "%{http_code}",
                           "http://localhost:" + std::to_string(server.port()) + "/"},
                          &out))
        << realm.log();
    EXPECT_EQ(out, "200");
    const std::vector<std::string> auths = server.authorizations();
    ASSERT_EQ(auths.size(), 1u) << realm.log();
    ASSERT_EQ(auths[0].rfind("Negotiate ", 0), 0u) << auths[0];
    // "Negotiate " has 10 characters; the rest is the base64 token.
    const std::string token = auths[0].substr(10);

    // mech is handed on to the acceptor and not freed here; the decoded token is kept until the
    // very end.
    const unsigned char* mech = nullptr;
    size_t mechLength = 0;
    spnego_token_t* decoded = nullptr;
    ASSERT_EQ(spnegoGetMechToken(token.data(), token.size(), &mech, &mechLength, &decoded), SPNEGO_OK);
    EXPECT_EQ(decoded->type, SPNEGO_NEG_TOKEN_INIT);
    ASSERT_GT(mechLength, 0u);

    // The acceptor of this process uses the realm and the service's keytab.
    realm.exportEnv();
    // Has to be set before the accept call: without explicit credentials the library takes the
    // service key from the keytab named here.
    setenv("KRB5_KTNAME", ("FILE:" + serviceKeytab).c_str(), 1);
    OM_uint32 minor = 0;
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    // GSS buffers have no const form, so the cast is needed although the token is only input.
    gss_buffer_desc input{mechLength, const_cast<unsigned char*>(mech)};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    gss_name_t source = GSS_C_NO_NAME;
    gss_OID mechType = GSS_C_NO_OID;
    const OM_uint32 major = gss_accept_sec_context(&minor, &ctx, GSS_C_NO_CREDENTIAL, &input,
                                                   GSS_C_NO_CHANNEL_BINDINGS, &source, &mechType, &output,
                                                   nullptr, nullptr, nullptr);
    // The acceptor must finish in one call; a request for another round would fail here as well.
    ASSERT_EQ(major, static_cast<OM_uint32>(GSS_S_COMPLETE)) << gss_error(major, minor) << realm.log();
    ASSERT_NE(mechType, GSS_C_NO_OID);
    // OIDs are compared by content, as the pointers may refer to different copies.
    EXPECT_EQ(std::string(static_cast<const char*>(mechType->elements), mechType->length),
              std::string(static_cast<const char*>(gss_mech_krb5->elements), gss_mech_krb5->length));
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    gss_display_name(&minor, source, &name, nullptr);
    // The name the acceptor learned from the ticket must be that of the user who ran kinit.
    EXPECT_EQ(std::string(static_cast<const char*>(name.value), name.length), realm.principal("alice"));
    gss_release_buffer(&minor, &name);
    // Buffers, names and contexts of GSS each have their own release call. mechType is left alone,
    // since it refers to static storage of the library.
    gss_release_buffer(&minor, &output);
    gss_release_name(&minor, &source);
    gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    spnegoFree(&decoded);
}

}  // namespace
