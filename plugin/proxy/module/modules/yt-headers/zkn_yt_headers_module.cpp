// The identity-headers module object (its configuration and the session
// data key) and the reading of the accepted headers of a request.
#include "zkn_yt_headers_module.h"

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_string_session_data.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNYTHeadersModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNYTHeadersAuthModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNYTHeadersSessionModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNYTHeadersPostAuthznModule)

const ZKNStringRef ZKNYTHeadersModule::m_sessionDataType("yt-headers");

namespace {

enum { kSvcModule = 6 };
// The order in which accepted headers are looked at: it decides which one
// wins when a request carries several.
const int kAcceptOrder[] = {zkn_yt_creds, zkn_yt_user, zkn_yt_user_l, zkn_yt_remote_address,
                            zkn_yt_remote_address_ipv6};

}  // namespace

uint32_t ZKNYTHeadersModule::initialize() {
    ZKNModuleConfig config(*this);
    const int accept = config.add("accept", ZKNModuleConfig::kMultiString, nullptr);
    const int utf8 = config.add("use-utf8", ZKNModuleConfig::kBoolean, nullptr);
    if (accept < 0 || utf8 < 0) return DVZIC0012E;
    uint32_t status = config.load();
    if (status != 0) return status;
    m_useUTF8 = config.hasValue(utf8) && config.boolean(utf8);
    status = makeAcceptList(config.strings(accept));
    if (status != 0) return status;
    status = ZKNStringSessionData::initializeAllocator();
    if (status != 0) return status;
    m_allocatorHeld = true;
    return createSessionDataKey(m_sessionDataType, ZKNStringRef(name().getData(), name().getLen()),
                                &m_sessionDataKey, nullptr);
}

uint32_t ZKNYTHeadersModule::shutdown() {
    if (m_allocatorHeld) ZKNStringSessionData::releaseAllocator();
    m_allocatorHeld = false;
    return 0;
}

uint32_t ZKNYTHeadersModule::makeAcceptList(const std::vector<std::string>& values) {
    for (bool& flag : m_accept) flag = false;
    for (const std::string& value : values) {
        const int type = zkn_yt_accept_type(value);
        if (type < 0) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0406E, virtualHostName().getData(),
                            name().getData(), value.c_str());
            return DVZIC0407E;
        }
        if (type == zkn_yt_all) {
            for (int t : kAcceptOrder) m_accept[t] = true;
        } else {
            m_accept[type] = true;
        }
    }
    return 0;
}

ZKNYTHeadersReader::ZKNYTHeadersReader(const ZKNYTHeadersModule& module, const ZKNCharsetDecoder& decoder,
                                       ZKNProxyRequest* request, ZKNAllocator* allocator)
    : m_module(module), m_decoder(decoder), m_request(request), m_decoded(allocator) {}

bool ZKNYTHeadersReader::next(int* type, ZKNStringRef* value) {
    while (m_index < static_cast<int>(sizeof kAcceptOrder / sizeof kAcceptOrder[0])) {
        const int t = kAcceptOrder[m_index++];
        if (!m_module.accepts(t)) continue;
        const ZKNStringRef name(zkn_yt_header_name(t));
        if (m_module.useUTF8()) {
            ZKNStringRef found;
            if (m_request->getUTF8Header(name, &found) != 0 || found.getData() == nullptr) continue;
            *type = t;
            value->set(found.getData(), found.getLen());
            return true;
        }
        if (!m_fetched) {
            if (m_request->getUTF8Header(ZKNStringRef("Accept-Charset"), &m_acceptCharset) != 0) m_acceptCharset.set("", 0);
            if (m_request->getNCPHeader(ZKNStringRef("User-Agent"), &m_userAgent) != 0) m_userAgent.set("", 0);
            m_fetched = true;
        }
        ZKNNCPStringRef raw;
        if (m_request->getNCPHeader(name, &raw) != 0 || raw.getData() == nullptr) continue;
        const ZKNStringRefT<char> bytes(raw.getData(), raw.getLen());
        const unsigned long decoded = m_chosen ? m_decoder.decode(m_context, bytes, &m_decoded)
                                               : m_decoder.decode(m_acceptCharset, m_userAgent, bytes, &m_decoded,
                                                                  &m_context);
        *type = t;
        if (decoded == 0) {
            m_chosen = true;
            value->set(m_decoded.getData(), m_decoded.getLen());
        } else {
            // A value no candidate charset decodes is used as it came.
            value->set(raw.getData(), raw.getLen());
        }
        return true;
    }
    return false;
}
