// The administration context, the one rule every administration call is
// judged by, and the plug-in's object spaces with their configuration entries.
#include <ctype.h>

#include "kv/kv_printf.h"
#include "ytadmin_policy.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn_config_io.h"
#include "zkn_proxy_config.h"
#include "zkn_web_config.h"

namespace {

constexpr const char* kRootSpace = "/KVSarnik";

// Runs of white space become one blank; none at either end.
std::string folded(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (isspace(static_cast<unsigned char>(c))) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace

unsigned long ZKNProxyConfig::examineAdminAPIRsp(ytadmin_response** response, const char* command,
                                                 unsigned long accepted) {
    if (*response == nullptr) return 0;
    if (ytadmin_response_getok(*response)) {
        ytadmin_free(*response);
        *response = nullptr;
        return 0;
    }
    const unsigned long status = ytadmin_response_getcode(*response, 0);
    if (status == accepted) return 0;
    if (status == YTADMIN_STATUS_NOT_RESPONDING) {
        m_io->display(DVZCO0216E);
        m_io->displayBlankLine();
    } else {
        const char* text = ytadmin_response_getmessage(*response, 0);
        m_io->display(DVZCO0407I, command, text != nullptr ? text : "");
    }
    ytadmin_free(*response);
    *response = nullptr;
    return DVZCO0217E;
}

unsigned long ZKNProxyConfig::createAdminContext(bool configureAction) {
    if (m_adminContext != nullptr) {
        ytadmin_response* response = nullptr;
        ytadmin_context_delete(m_adminContext, &response);
        ytadmin_free(response);
        ytadmin_free(m_adminContext);
        m_adminContext = nullptr;
    }
    ytadmin_response* response = nullptr;
    ytadmin_context_create3(m_adminName.c_str(), m_adminPwd.c_str(), zkn_get_dv_domain_name(), "UTF8", nullptr,
                            nullptr, nullptr, nullptr, nullptr, &m_adminContext, &response);
    if (response == nullptr || ytadmin_response_getok(response)) {
        ytadmin_free(response);
        return 0;
    }
    const char* text = ytadmin_response_getmessage(response, 0);
    m_io->display(DVZCO0406I, text != nullptr ? text : "");
    m_io->displayBlankLine();
    const unsigned long status = ytadmin_response_getcode(response, 0);
    ytadmin_free(response);
    // As for every other call: a store that does not answer is named so.
    if (status == YTADMIN_STATUS_NOT_RESPONDING) {
        m_io->display(DVZCO0216E);
        m_io->displayBlankLine();
    }
    if (configureAction || status != YTADMIN_STATUS_NOT_RESPONDING) return status;
    if (m_interactive) {
        if (unsigned long st = askForceQuestion()) return st;
    }
    if (m_force) {
        m_noPolicyServer = true;
        std::fill(m_adminPwd.begin(), m_adminPwd.end(), '\0');
        m_adminPwd.clear();
        return 0;
    }
    return YTADMIN_STATUS_NOT_RESPONDING;
}

int ZKNProxyConfig::countPluginObjectSpaces() {
    unsigned long count = 0;
    char** names = nullptr;
    ytadmin_response* response = nullptr;
    ytadmin_objectspace_list(m_adminContext, &count, &names, &response);
    int found = 0;
    const size_t length = std::char_traits<char>::length(kRootSpace);
    for (unsigned long i = 0; i < count; ++i) {
        if (names[i] != nullptr && std::string(names[i]).compare(0, length, kRootSpace) == 0) ++found;
        ytadmin_free(names[i]);
    }
    ytadmin_free(names);
    ytadmin_free(response);
    return found;
}

unsigned long ZKNProxyConfig::configureAdminService() {
    std::string selected;
    if (unsigned long st = m_webConfig->getVirtualHosts(selected, nullptr)) {
        kv_printf_utf8(st);
        return st;
    }
    const ZKNConfigPaths& paths = zkncfg_paths();
    unsigned long failure = 0;
    zknStanzaFile* f = zkncfg_open_config(*m_io, failure);
    if (f == nullptr) return failure;
    auto closeWith = [f](unsigned long st) {
        zknStzFileClose(f);
        return st;
    };
    const std::string rootDescription = zkncfg_message(zkncfg_root_objspace_description);
    if (countPluginObjectSpaces() == 0) {
        ytadmin_response* response = nullptr;
        ytadmin_objectspace_create(m_adminContext, kRootSpace, 0, rootDescription.c_str(), &response);
        if (unsigned long st =
                examineAdminAPIRsp(&response, "ytadmin_objectspace_create", static_cast<unsigned long>(-1)))
            return closeWith(st);
        ytadmin_protobj_attachacl(m_adminContext, kRootSpace, "default-kvsarnik", &response);
        examineAdminAPIRsp(&response, "ytadmin_protobj_attachacl", static_cast<unsigned long>(-1));
    }
    const std::string type = m_webConfig->webServerConfig()->typeOfServer();
    for (const std::string& element : zkncfg_split_list(selected)) {
        const std::string host = folded(element);
        std::string description = zkncfg_message(zkncfg_vhost_objspace_description, host.c_str());
        if (description.empty()) description = host;
        const std::string name = std::string(kRootSpace) + "/" + host;
        ytadmin_response* response = nullptr;
        ytadmin_objectspace_create(m_adminContext, name.c_str(), 0, description.c_str(), &response);
        if (unsigned long st = examineAdminAPIRsp(&response, "ytadmin_objectspace_create", YTADMIN_STATUS_OBJSPACE_EXISTS))
            return closeWith(st);
        ytadmin_free(response);
        std::string docRoot;
        if (unsigned long st = m_webConfig->getDocRoot(host, docRoot)) {
            kv_printf_utf8(st);
            return closeWith(st);
        }
        if (docRoot.empty()) continue;
        const std::string stanza = zkncfg_to_lcp(type) + ":" + kRootSpace + "/" + zkncfg_to_lcp(host);
        if (zknStzAddStanza(f, stanza.c_str()) != 1 || f->status != 0) {
            m_io->display(DVZCO0234E, zkncfg_to_utf8(stanza).c_str(), paths.uConfigFile.c_str());
            return closeWith(DVZCO0236E);
        }
        if (zknStzAddEntry(f, "doc-root", zkncfg_to_lcp(docRoot).c_str()) != 1 || f->status != 0) {
            m_io->display(DVZCO0235E, "doc-root", zkncfg_to_utf8(stanza).c_str(), paths.uConfigFile.c_str());
            return closeWith(DVZCO0236E);
        }
    }
    if (zknStzAddStanza(f, "kvweb-plugins") != 1 || f->status != 0) {
        m_io->display(DVZCO0234E, "kvweb-plugins", paths.uConfigFile.c_str());
        return closeWith(DVZCO0236E);
    }
    if (zknStzAddEntry(f, "web-server", type.c_str()) != 1 || f->status != 0) {
        m_io->display(DVZCO0235E, "web-server", "kvweb-plugins", paths.uConfigFile.c_str());
        return closeWith(DVZCO0236E);
    }
    std::string contents;
    m_webConfig->getQueryContents(contents);
    if (!contents.empty()) {
        if (zknStzAddStanza(f, type.c_str()) != 1 || f->status != 0) {
            m_io->display(DVZCO0234E, type.c_str(), paths.uConfigFile.c_str());
            return closeWith(DVZCO0236E);
        }
        if (zknStzAddEntry(f, "query-contents", zkncfg_to_lcp(contents).c_str()) != 1 || f->status != 0) {
            m_io->display(DVZCO0235E, "query-contents", type.c_str(), paths.uConfigFile.c_str());
            return closeWith(DVZCO0236E);
        }
    }
    return closeWith(0);
}

unsigned long ZKNProxyConfig::unconfigureAdminService() {
    std::string selected;
    if (unsigned long st = m_webConfig->getVirtualHosts(selected, nullptr)) return st;
    for (const std::string& element : zkncfg_split_list(selected)) {
        const std::string name = std::string(kRootSpace) + "/" + element;
        ytadmin_response* response = nullptr;
        ytadmin_objectspace_delete(m_adminContext, name.c_str(), &response);
        examineAdminAPIRsp(&response, "ytadmin_objectspace_delete", static_cast<unsigned long>(-1));
    }
    if (countPluginObjectSpaces() == 1) {
        ytadmin_response* response = nullptr;
        ytadmin_objectspace_delete(m_adminContext, kRootSpace, &response);
        examineAdminAPIRsp(&response, "ytadmin_objectspace_delete", static_cast<unsigned long>(-1));
    }
    return 0;
}
