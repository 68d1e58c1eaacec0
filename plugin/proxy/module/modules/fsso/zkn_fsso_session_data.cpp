// The forms single-sign-on library's session data: the state of one
// pending sign-on, its serialised form and the harvest of the login form.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_html_parser.h"
#include "zkn/zkn_trace.h"
#include "zkn/zkn_vault.h"
#include "zkn_fsso_module.h"

const ZKNStringRef ZKNFSSOSessionData::m_type("fsso");
const ZKNStringRef ZKNFSSOSessionData::m_matchedURIName("com.bexolin.dv.sarnik.fsso.matchedURI");
const ZKNStringRef ZKNFSSOSessionData::m_redirectQueryName("com.bexolin.dv.sarnik.fsso.redirectQuery");
const ZKNStringRef ZKNFSSOSessionData::m_filterName("com.bexolin.dv.sarnik.fsso.filter");
const ZKNStringRef ZKNFSSOSessionData::m_methodName("com.bexolin.dv.sarnik.fsso.method");
const ZKNStringRef ZKNFSSOSessionData::m_actionName("com.bexolin.dv.sarnik.fsso.action");
const ZKNStringRef ZKNFSSOSessionData::m_hiddenAnswersName("com.bexolin.dv.sarnik.fsso.hidden");

namespace {

enum { kSvcModule = 6 };

const ZKNHTMLParser::TagListEntry tagList[] = {
    {"/form", 5, 0}, {"/body", 5, 1}, {"input", 5, 2}, {nullptr, 0, ZKNHTMLParser::zkn_html_end}};
const ZKNHTMLParser::TagListEntry inputAttrList[] = {
    {"type", 4, 3}, {"name", 4, 4}, {"value", 5, 5}, {nullptr, 0, ZKNHTMLParser::zkn_html_end}};

std::string text(const ZKNStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}
std::string text(const ZKNNCPStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    zkn_base64_std_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(), out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

std::string unbase64(const std::string& textIn) {
    std::string out(textIn.size() / 4 * 3 + 3, '\0');
    size_t decoded = out.size();
    zkn_base64_std_decode(textIn.data(), textIn.size(), reinterpret_cast<unsigned char*>(out.data()), &decoded);
    out.resize(decoded);
    return out;
}

/* The rule field: decimal, "0x" hexadecimal or leading-0 octal, the whole
 * field a number no greater than 4; anything else is rule 0. */
ZKNFSSOFormInput::AnswerRule ruleOf(const std::string& field) {
    if (field.empty()) return ZKNFSSOFormInput::kNone;
    char* end = nullptr;
    const unsigned long value = strtoul(field.c_str(), &end, 0);
    if (end == field.c_str() || *end != '\0' || field[0] == '-' || field[0] == '+' || value > 4)
        return ZKNFSSOFormInput::kNone;
    return static_cast<ZKNFSSOFormInput::AnswerRule>(value);
}

void wipe(std::string& secret) {
    if (!secret.empty()) memset(secret.data(), 0, secret.size());
    secret.clear();
}

std::string statusText(uint32_t status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

}  // namespace

ZKNFSSOSessionData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance) {
    const char* kept = zkn_module_intern_name(instance);
    m_keptInstance.set(kept != nullptr ? kept : "", -1);
}

ZKNSessionData* ZKNFSSOSessionData::Creator::createData() const {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNFSSOSessionData(m_keptInstance);
}

ZKNFSSOSessionData::ZKNFSSOSessionData(const ZKNStringRef& instance)
    : ZKNSessionData(m_type, instance), m_expiry(::time(nullptr) + kLifetime) {}

ZKNFSSOSessionData::~ZKNFSSOSessionData() { forgetVyn(); }

void ZKNFSSOSessionData::forgetVyn() {
    wipe(m_vynUser);
    wipe(m_vynPassword);
    m_vynLoaded = false;
}

void ZKNFSSOSessionData::filter(ZKNSession* session, const ZKNFSSOFormFilter* filter, const char* vhost,
                                const char* instance) {
    if (filter == nullptr) return;
    m_filterStanza = filter->stanza();
    if (!filter->needsVyn() || m_vynLoaded || session == nullptr) return;
    const ZKNStringRef* user = session->userName();
    const std::string name = user != nullptr ? text(*user) : std::string();
    char* resourceUser = nullptr;
    char* resourcePassword = nullptr;
    const uint32_t status =
        zkn_vyn_resource_cred_show(name.c_str(), filter->vynResource().c_str(), &resourceUser, &resourcePassword);
    if (status == 0 && resourceUser != nullptr && resourcePassword != nullptr) {
        m_vynUser = resourceUser;
        m_vynPassword = resourcePassword;
        m_vynLoaded = true;
    } else {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1029W, vhost, instance,
                   filter->vynResource().c_str(), name.c_str(), statusText(status).c_str(), status);
    }
    if (resourcePassword != nullptr) {
        memset(resourcePassword, 0, strlen(resourcePassword));
        free(resourcePassword);
    }
    free(resourceUser);
}

const char* ZKNFSSOSessionData::getVynValue(const std::string& name) const {
    if (!m_vynLoaded) return nullptr;
    if (name == "username") return m_vynUser.c_str();
    if (name == "password") return m_vynPassword.c_str();
    return nullptr;
}

uint32_t ZKNFSSOSessionData::captureFormControls(ZKNModuleIF* kind, const std::string& action, Method method,
                                                 ZKNHTMLParser& parser) {
    ZKNTrace* trace = kind != nullptr ? kind->trace() : nullptr;
    m_method = method;
    m_action = action;
    m_hidden.clear();
    while (!parser.end()) {
        ZKNNCPStringRef token;
        const int32_t id = parser.tag(tagList, token);
        if (id == 0 || id == 1) {
            parser.commit();
            break;
        }
        if (id == 2) {
            bool harvest = true;
            std::string name, value;
            // Each attribute read moves on; the count only guards the loop.
            for (int guard = 0; !parser.tagEnd() && guard < 4096; ++guard) {
                ZKNStringRef attrName;
                ZKNNCPStringRef attrValue;
                const int32_t attr = parser.attribute(inputAttrList, attrName, attrValue);
                if (attr == 3)
                    harvest = ZKNHTMLParser::compare(attrValue, "hidden") || ZKNHTMLParser::compare(attrValue, "submit");
                else if (attr == 4)
                    name = text(attrValue);
                else if (attr == 5)
                    value = text(attrValue);
            }
            if (harvest && !name.empty()) {
                ZKNFSSOFormInput input(name, value, ZKNFSSOFormInput::kString);
                if (!input.name().empty()) {
                    if (trace != nullptr)
                        trace->ftrace(4, __FILE__, __LINE__, "Harvesting hidden input %s\n", input.name().c_str());
                    m_hidden.push_back(std::move(input));
                }
            }
        }
        parser.commit();
    }
    changed();
    return 0;
}

uint32_t ZKNFSSOSessionData::getData(ZKNSessionDataStrings& table) const {
    const auto add = [&](const ZKNStringRef& name, const std::string& value) {
        return table.addString(name, ZKNStringRef(value.c_str(), static_cast<int>(value.size())));
    };
    uint32_t status = add(m_matchedURIName, m_matchedURI);
    if (status == 0) status = add(m_redirectQueryName, m_redirectQuery);
    if (status == 0 && !m_filterStanza.empty()) status = add(m_filterName, m_filterStanza);
    if (status == 0)
        status = add(m_methodName, m_method == kGet ? "GET" : m_method == kPost ? "POST" : "UNKNOWN");
    if (status == 0) status = add(m_actionName, m_action);
    if (status == 0 && !m_hidden.empty()) {
        std::string hidden;
        for (const ZKNFSSOFormInput& input : m_hidden) {
            if (!hidden.empty()) hidden += ':';
            hidden += base64(input.name()) + ":" + base64(input.value()) + ":" + std::to_string(input.rule());
        }
        status = add(m_hiddenAnswersName, hidden);
    }
    // The vault values never leave this process: a server that takes the
    // session over reads the vault again.
    return status;
}

uint32_t ZKNFSSOSessionData::setData(const ZKNSessionDataStrings& table) {
    const auto read = [&](const ZKNStringRef& name, std::string* out) -> uint32_t {
        ZKNStringRef value;
        const uint32_t status = table.getString(name, &value);
        if (status == 0) *out = text(value);
        return status == DVZIC0002E ? 0 : status;
    };
    uint32_t status = read(m_matchedURIName, &m_matchedURI);
    if (status == 0) status = read(m_redirectQueryName, &m_redirectQuery);
    if (status == 0) status = read(m_filterName, &m_filterStanza);
    std::string method = "-";
    if (status == 0) status = read(m_methodName, &method);
    if (status == 0 && method != "-") m_method = method == "GET" ? kGet : method == "POST" ? kPost : kUnknown;
    if (status == 0) status = read(m_actionName, &m_action);
    std::string hidden;
    bool hasHidden = false;
    if (status == 0) {
        ZKNStringRef value;
        const uint32_t got = table.getString(m_hiddenAnswersName, &value);
        if (got == 0) {
            hidden = text(value);
            hasHidden = true;
        } else if (got != DVZIC0002E) {
            status = got;
        }
    }
    if (status == 0 && hasHidden) {
        m_hidden.clear();
        std::vector<std::string> fields;
        size_t start = 0;
        while (start <= hidden.size()) {
            size_t end = hidden.find(':', start);
            if (end == std::string::npos) end = hidden.size();
            std::string field = hidden.substr(start, end - start);
            field.erase(0, field.find_first_not_of(' ') == std::string::npos ? field.size()
                                                                               : field.find_first_not_of(' '));
            fields.push_back(field);
            start = end + 1;
        }
        for (size_t i = 0; i < fields.size(); i += 3) {
            const std::string name = unbase64(fields[i]);
            const std::string value = i + 1 < fields.size() ? unbase64(fields[i + 1]) : std::string();
            const ZKNFSSOFormInput::AnswerRule rule =
                i + 2 < fields.size() ? ruleOf(fields[i + 2]) : ZKNFSSOFormInput::kNone;
            // The names and values were written unquoted already.
            m_hidden.emplace_back(name, value, rule, false);
        }
    }
    return status;
}
