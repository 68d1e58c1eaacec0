// The built-in "kerberosv5" mechanism over MIT GSS-API: the acceptor
// credential of a service principal, exported once at start-up, and per
// request the acceptance of a client's Kerberos token with a private import
// of that credential, the client principal turned into a registry user.
// Tokens, credentials and key-table contents are never logged.
#include "kerberos.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "credential_builder.h"
#include "framework.h"
#include "ias_msgs.h"
#include "ticket_service.h"
#include "kv/fiber/blocking_pool.h"

namespace kvauthn {
namespace {

// The texts of a GSS-API failure (major and minor), for the log.
std::string gssError(OM_uint32 major, OM_uint32 minor) {
    std::string text;
    for (auto [code, type] : {std::pair{major, GSS_C_GSS_CODE}, std::pair{minor, GSS_C_MECH_CODE}}) {
        if (code == 0) continue;
        OM_uint32 context = 0, ignored = 0;
        do {
            gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
            if (gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context, &message) != GSS_S_COMPLETE) break;
            if (!text.empty()) text += "; ";
            text.append(static_cast<const char*>(message.value), message.length);
            gss_release_buffer(&ignored, &message);
        } while (context != 0);
    }
    return text;
}

std::string displayName(gss_name_t name) {
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (gss_display_name(&minor, name, &text, nullptr) != GSS_S_COMPLETE) return {};
    std::string out(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&minor, &text);
    return out;
}

// The position of the realm separator of a displayed principal: the last
// "@" that is not escaped.
size_t realmSeparator(const std::string& principal) {
    for (size_t i = principal.size(); i-- > 0;) {
        if (principal[i] != '@') continue;
        size_t backslashes = 0;
        for (size_t j = i; j > 0 && principal[j - 1] == '\\'; --j) ++backslashes;
        if (backslashes % 2 == 0) return i;
    }
    return std::string::npos;
}

void freeBytes(void* value, uint32_t) { std::free(value); }

void wipeBytes(void* value, uint32_t length) {
    if (value != nullptr) explicit_bzero(value, length);
}

// What a refused acceptance means to the caller.
unsigned long acceptStatus(OM_uint32 major, OM_uint32 minor) {
    // The Kerberos reason first: a replay, or a ticket out of its time.
    switch (static_cast<krb5_error_code>(static_cast<int32_t>(minor))) {
        case KRB5KRB_AP_ERR_REPEAT:
            return QNFIA0215E;
        case KRB5KRB_AP_ERR_TKT_EXPIRED:
        case KRB5KRB_AP_ERR_TKT_NYV:
        case KRB5KRB_AP_ERR_SKEW:
            return QNFIA0203E;
        default:
            break;
    }
    switch (GSS_ROUTINE_ERROR(major)) {
        case GSS_S_DEFECTIVE_TOKEN:
        case GSS_S_BAD_MECH:
        case GSS_S_BAD_SIG:
            return QNFIA0215E;
        case GSS_S_CREDENTIALS_EXPIRED:
        case GSS_S_DEFECTIVE_CREDENTIAL:
            return QNFIA0203E;
        default:
            break;
    }
    // A replayed token is refused as an invalid one.
    if ((major & (GSS_S_DUPLICATE_TOKEN | GSS_S_OLD_TOKEN)) != 0) return QNFIA0215E;
    return QNFIA0200E;
}

unsigned long serverCredential(ytauthn_kerberos_info_t& record) {
    record.server_cred = nullptr;
    record.server_cred_length = 0;
    const char* principal = record.principal;
    if (principal == nullptr || std::strchr(principal, '@') == nullptr) return QNFIA0110E;
    OM_uint32 minor = 0;
    gss_buffer_desc nameText{std::strlen(principal), const_cast<char*>(principal)};
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nameText, GSS_C_NT_HOSTBASED_SERVICE, &name);
    if (GSS_ERROR(major)) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, QNFIA0172E, principal, gssError(major, minor).c_str());
        return QNFIA0110E;
    }
    gss_OID_set_desc mechanisms{1, const_cast<gss_OID>(gss_mech_krb5)};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    major = gss_acquire_cred(&minor, name, GSS_C_INDEFINITE, &mechanisms, GSS_C_ACCEPT, &cred, nullptr, nullptr);
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &name);
    if (GSS_ERROR(major)) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, QNFIA0172E, principal, gssError(major, minor).c_str());
        return QNFIA0203E;
    }
    gss_buffer_desc exported = GSS_C_EMPTY_BUFFER;
    major = gss_export_cred(&minor, cred, &exported);
    gss_release_cred(&ignored, &cred);
    if (GSS_ERROR(major) || exported.length == 0 || exported.length > UINT32_MAX) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_error, QNFIA0172E, principal, gssError(major, minor).c_str());
        gss_release_buffer(&ignored, &exported);
        return QNFIA0100E;
    }
    void* bytes = std::malloc(exported.length);
    if (bytes == nullptr) {
        gss_release_buffer(&ignored, &exported);
        return QNFIA0111E;
    }
    std::memcpy(bytes, exported.value, exported.length);
    record.server_cred = bytes;
    record.server_cred_length = static_cast<uint32_t>(exported.length);
    record.release_cred = freeBytes;
    gss_release_buffer(&ignored, &exported);
    return 0;
}

// Whether the service a ticket names ("HTTP/host") is the configured
// host-based service "service@host". A credential imported from its
// exported form accepts a ticket for any key of the key table, so the
// service the ticket names is checked here.
bool sameService(const char* configured, const std::string& name) {
    if (configured == nullptr) return false;
    const char* at = std::strrchr(configured, '@');
    if (at == nullptr) return false;
    const std::string service(configured, static_cast<size_t>(at - configured));
    const std::string host(at + 1);
    if (name.size() != service.size() + 1 + host.size() || name.compare(0, service.size(), service) != 0 ||
        name[service.size()] != '/')
        return false;
    return strcasecmp(name.c_str() + service.size() + 1, host.c_str()) == 0;
}

}  // namespace

std::string kerberosUser(const std::string& client, const std::string& acceptor, bool requireDomain) {
    const size_t at = realmSeparator(client);
    if (at == std::string::npos || at == 0 || at + 1 == client.size()) return {};
    if (requireDomain) return client;
    // Without domains a short name must come from the realm of the service
    // that accepted it: a trusted foreign realm cannot log in as a local
    // user of the same short name.
    const size_t acceptorAt = realmSeparator(acceptor);
    if (acceptorAt == std::string::npos || client.compare(at + 1, std::string::npos, acceptor, acceptorAt + 1) != 0)
        return {};
    return client.substr(0, at);
}

namespace {

unsigned long accept(ytauthn_authn_info_t& info, ytauthn_kerberos_info_t& record, azn_creds_h_t& creds) {
    if (record.token == nullptr || record.token_length == 0 || record.server_cred == nullptr ||
        record.server_cred_length == 0)
        return QNFIA0201E;
    // The copy is the caller's: wiped by the release function once used.
    record.release_cred = wipeBytes;
    OM_uint32 minor = 0, ignored = 0;
    gss_buffer_desc exported{record.server_cred_length, record.server_cred};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 major = gss_import_cred(&minor, &exported, &cred);
    if (GSS_ERROR(major)) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_warning, QNFIA0173E, gssError(major, minor).c_str());
        return QNFIA0100E;
    }
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc input{record.token_length, record.token};
    gss_buffer_desc reply = GSS_C_EMPTY_BUFFER;
    gss_name_t source = GSS_C_NO_NAME;
    gss_OID mechanism = GSS_C_NO_OID;
    // The GSS library may read its replay cache and key table inside the
    // call: a request's coroutine runs it on the blocking pool.
    major = kv::fiber::BlockingPool::call([&] {
        return gss_accept_sec_context(&minor, &context, cred, &input, GSS_C_NO_CHANNEL_BINDINGS, &source,
                                      &mechanism, &reply, nullptr, nullptr, nullptr);
    });
    unsigned long status = 0;
    std::string client, acceptor;
    if (GSS_ERROR(major)) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_warning, QNFIA0173E, gssError(major, minor).c_str());
        status = acceptStatus(major, minor);
    } else if (major == GSS_S_CONTINUE_NEEDED) {
        // A browser's Kerberos token completes in one step.
        status = QNFIA0220E;
    } else if (mechanism == GSS_C_NO_OID || !gss_oid_equal(mechanism, gss_mech_krb5)) {
        status = QNFIA0215E;
    } else {
        client = displayName(source);
        gss_name_t target = GSS_C_NO_NAME;
        if (gss_inquire_context(&ignored, context, nullptr, &target, nullptr, nullptr, nullptr, nullptr, nullptr) ==
            GSS_S_COMPLETE) {
            acceptor = displayName(target);
            gss_release_name(&ignored, &target);
        }
    }
    if (status == 0 && reply.length > 0 && reply.length <= UINT32_MAX) {
        record.value = std::malloc(reply.length);
        if (record.value != nullptr) {
            std::memcpy(record.value, reply.value, reply.length);
            record.value_length = static_cast<uint32_t>(reply.length);
            record.release_value = freeBytes;
        }
    }
    gss_release_buffer(&ignored, &reply);
    gss_release_name(&ignored, &source);
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    gss_release_cred(&ignored, &cred);
    std::string ticketName, ticketRealm;
    if (status == 0 && (!ticketService(record.token, record.token_length, ticketName, ticketRealm) ||
                        !sameService(record.principal, ticketName))) {
        const std::string why = "the ticket is for " + ticketName + "@" + ticketRealm;
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_warning, QNFIA0173E, why.c_str());
        status = QNFIA0200E;
    }
    if (status != 0) {
        if (record.release_value != nullptr) record.release_value(record.value, record.value_length);
        record.value = nullptr;
        record.value_length = 0;
        record.release_value = nullptr;
        return status;
    }

    const std::string user = kerberosUser(client, acceptor, record.require_domain != 0);
    if (user.empty()) {
        KV_SVC_MSG(svcHandle(), 0, svc_c_sev_warning, QNFIA0174E, client.c_str());
        return QNFIA0210E;
    }
    Identity identity;
    identity.type = 2;
    identity.name = user;
    return buildCredential("kerberosv5", info, identity, {}, creds);
}

}  // namespace

unsigned long kerberos(ytauthn_authn_info_t& info, azn_creds_h_t& creds, void** outputToken) {
    auto* record = static_cast<ytauthn_kerberos_info_t*>(info.mech_info);
    if (record == nullptr) return QNFIA0201E;
    record->release_cred = nullptr;
    record->release_value = nullptr;
    record->value = nullptr;
    record->value_length = 0;
    if (record->mode == YTAUTHN_KRB_SERVER_CRED) return serverCredential(*record);
    if (record->mode != YTAUTHN_KRB_ACCEPT) return QNFIA0110E;
    const unsigned long status = accept(info, *record, creds);
    if (outputToken != nullptr) *outputToken = record->value;
    return status;
}

}  // namespace kvauthn
