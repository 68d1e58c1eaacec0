// Client certificates mapped by an external authentication application:
// the server asks the application at [certificate] eai-uri itself, with the
// client's headers and cookies and the certificate's fields as headers, and
// logs in whom the application's EAI answer names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authn/authn_creds.h"
#include "authn/authn_eai.h"
#include "authn/authn_flow_trace.h"
#include "authn/dispatch_authn.h"
#include "authn/road_authn.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/runtime_msg.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "junctions/client_ident.h"
#include "junctions/jct_dispatch.h"
#include "junctions/jct_interface.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "webcore/nvlist.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"

namespace {

constexpr int kEaiListSize = 20;
constexpr const char* kUnknownField = "Unknown";

// The request the application is asked: a GET of the configured address
// that otherwise looks like the client's request.
void build_request(h_s_t* h, HTTPRequest* client, HTTPRequest* internal, const ytauthn_cert_element_t* elements,
                   int count) {
    if (client != nullptr) internal->copyFrom(*client, HTTPMessage::copyHeadersAndCookies);
    internal->url.buildUrl(kxcfg.certificate_eai_uri);
    internal->method = "GET";
    internal->version = "HTTP/1.1";
    internal->secure = client != nullptr ? client->secure : 0;
    internal->setMessageBody(new BufferInStream(nullptr, 0, false), true);
    internal->headers.remove("content-length");
    internal->headers.remove("transfer-encoding");

    const char* qop = "None";
    if (h->connector != nullptr && *h->connector->description().getChars() != '\0')
        qop = h->connector->description().getChars();
    internal->headers.put("eai_qop", qop);
    internal->headers.put("eai_domain", kxcfg.ssl_ssl_local_domain != nullptr ? kxcfg.ssl_ssl_local_domain : "Default");

    // Put, not appended: a header of that name that the client sent itself
    // never reaches the application beside the certificate's.
    for (const kx_cert_eai_header_s* header = kx_cert_eai_headers; header != nullptr && header->field != 0; ++header) {
        std::string value = kUnknownField;
        for (int i = 0; i < count; ++i) {
            if (elements[i].type == header->field && elements[i].data != nullptr) {
                value.assign(static_cast<const char*>(elements[i].data), elements[i].size);
                break;
            }
        }
        internal->headers.put(header->name, value.c_str());
    }
}

bool holds_data(const nvlist_s_t* list) {
    if (list == nullptr) return false;
    for (int i = 0; i < list->size; ++i) {
        if (list->items[i].name != nullptr) return true;
    }
    return false;
}

std::string status_text(unsigned long status) {
    char text[KV_MSG_ERROR_TEXT_SIZE];
    int result = 0;
    kv_error_inq_text_sized(status, text, sizeof text, &result);
    return result == 0 ? text : "";
}

// The cookies the application set, kept in the handle: the answer the
// client gets is only chosen later (it may come from a back end).
void keep_cookies(h_s_t* h, HTTPResponse* answer) {
    std::vector<std::string> texts;
    answer->cookies.visit([&texts](const Cookie& cookie) {
        ZUTF8String_7_0_0 text;
        cookie.appendToString(&text);
        texts.emplace_back(text.getChars());
    });
    if (texts.empty()) return;
    size_t kept = 0;
    if (h->eai_cookies != nullptr) {
        while (h->eai_cookies[kept] != nullptr) ++kept;
    }
    auto* all = static_cast<char**>(halloc(h, sizeof(char*) * (kept + texts.size() + 1)));
    for (size_t i = 0; i < kept; ++i) all[i] = h->eai_cookies[i];
    for (size_t i = 0; i < texts.size(); ++i) all[kept + i] = hstrdup(h, texts[i].c_str());
    all[kept + texts.size()] = nullptr;
    h->eai_cookies = all;
}

}  // namespace

azn_creds_h_t get_cert_eai_cred(h_s_t* h, HTTPRequest* request, HTTPResponse* response, azn_creds_h_t existing,
                                ytauthn_cert_element_t* elements, int count, unsigned long* status) {
    (void)response;  // the cookies reach it through the handle
    *status = 0;
    HTTPRequest internal;
    build_request(h, request, &internal, elements, count);

    // The marks the internal request's junction processing may set are the
    // client request's again afterwards.
    constexpr uint32_t kOwnMarks =
        H_FLAG_INTERNAL_RUNNING | H_FLAG_EAI_DATA | H_FLAG_DISPATCH_1 | H_FLAG_DISPATCH_2 | H_FLAG_TRANSFORMED;
    const uint32_t savedFlags = h->flags & kOwnMarks;
    const int32_t savedPending = h->eai_pending;
    h->flags &= ~kOwnMarks;
    h->flags |= H_FLAG_INTERNAL_RUNNING;
    eai_set_pending(h, true);
    azn_creds_h_t temporary = 0;
    const char* savedUser = h->client_ident.user_name;
    auto restore = [&] {
        h->flags = (h->flags & ~kOwnMarks) | savedFlags;
        h->eai_pending = savedPending;
        if (temporary != 0 && h->client_ident.creds == temporary) {
            h->client_ident.creds = 0;
            h->client_ident.user_name = savedUser;
            azn_creds_delete(&temporary);
        }
    };
    if (h->client_ident.creds == 0) {
        unsigned long st = 0;
        temporary = get_unauth_cred(h, &st);
        if (st != 0 || temporary == 0) {
            if (temporary != 0) azn_creds_delete(&temporary);
            restore();
            *status = st != 0 ? st : QNFIA0211E;
            return 0;
        }
        client_ident_insert_auth_data(&h->client_ident, temporary, savedUser, &st);
    }

    // The internal request has a virtual-host record of its own (junction
    // processing may replace the handle's), the client's comes back after.
    KxHost* savedHost = h->vhost_junction;
    h->vhost_junction = nullptr;
    if (kxcfg.certificate_eai_certificate_junction_host_enable != 0) {
        const char* host = kxcfg.certificate_eai_certificate_junction_host;
        if (host != nullptr && *host != '\0') {
            internal.headers.put("host", host);
            h->vhost_junction = jct_get_vhost(h->connector, &internal);
        }
    } else if (savedHost != nullptr) {
        // The client's own host header chooses, as for the client.
        h->vhost_junction = jct_get_vhost(h->connector, &internal);
    }

    HTTPResponse answer(0);
    nvlist_s_t* list = nvlist_malloc(kEaiListSize);
    unsigned long junctionStatus = 0;
    {
        ClientOutputInfo info;
        process_junction(h, &internal, &answer, &info, list, &junctionStatus);
    }
    delete h->vhost_junction;
    h->vhost_junction = savedHost;
    restore();

    azn_creds_h_t creds = 0;
    if (junctionStatus != 0 && junctionStatus != JCT_RESPONSE_GENERATED) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS0900E, status_text(junctionStatus).c_str(),
                   junctionStatus);
    } else if (!holds_data(list)) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_error, QNFNS0901E);
    } else {
        char* unreadable = nullptr;
        // Data that did not read logs nobody in, whoever it names.
        if (nvlist_lookup(list, "eai_status", &unreadable) == 0)
            *status = std::strtoul(unreadable, nullptr, 10);
        else
            creds = get_EAI_cred(h, existing, list, status);
        if (*status != 0) {
            std::fprintf(stdout, "%s\n", status_text(*status).c_str());
            std::fflush(stdout);
            if (creds != 0) azn_creds_delete(&creds);
            nvlist_free(list);
            return 0;
        }
        if (creds != 0) {
            keep_cookies(h, &answer);
            char* redirect = nullptr;
            if (nvlist_lookup(list, "eai_redir_url", &redirect) == 0) h->eai_redirect_url = hstrdup(h, redirect);
            DVWTRACE(authn_flow_trace(), 8, "certificate EAI: credential 0x%lx", static_cast<unsigned long>(creds));
            nvlist_free(list);
            return creds;
        }
    }
    if (list != nullptr) nvlist_free(list);
    *status = QNFIA0211E;
    KV_SVC_MSG(trv_svc_handle, wwa_s_eai, svc_c_sev_error, QNFIA0211E);
    return 0;
}
