/* The common base of the localised responses and the localised message
 * page. */
#include "pages/zkn_proxy_i18n_response.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_pages_common.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_path.h"

using namespace zkn_pages;

namespace zkn_pages {

// Supplies what the localised responses share and sends a message text as a page. The two header
// helpers turn a missing header into an empty string, so their results go straight into the locale
// decision. Setup takes the server language from the locale path and prepares the decision maker,
// which sendMsg requires. sendMsg then walks the language and charset lists, asks getLocaleCatMsg
// for a text for each pair until one is found, writes it as the response and releases it.
ZKNStringRef utf8Header(ZKNProxyRequest* request, const char* name) {
    ZKNStringRef value;
    if (request == nullptr || request->getUTF8Header(ZKNStringRef(name), &value) != 0 || value.getData() == nullptr)
        return ZKNStringRef("", 0);
    return value;
}

// Keeps the same contract for getNCPHeader: a null request, a failed lookup and null data all come
// back as an empty string.
ZKNNCPStringRef ncpHeader(ZKNProxyRequest* request, const char* name) {
    ZKNNCPStringRef value;
    if (request == nullptr || request->getNCPHeader(ZKNStringRef(name), &value) != 0 || value.getData() == nullptr)
        return ZKNNCPStringRef("", 0);
    return value;
}

}  // namespace zkn_pages

unsigned long ZKNProxyi18nResponse::initialize(ZKNConfigMgr& config, const ZKNStringRef& vhostName) {
    const char* path = zkn_get_path(ZKN_HTML_LOCALE_DIR);
    if (path == nullptr) return DVZIC0012E;
    std::string copy(path);
    // Relies on the path ending in a slash, which must go so that rfind finds the one before the
    // last directory: "/a/nls/en/" becomes "/a/nls/en", the slash is at offset 6 and the name is
    // "en".
    if (!copy.empty()) copy.pop_back();
    const size_t slash = copy.rfind('/');
    if (slash == std::string::npos) return DVZIC0002E;
    // A name that cannot be stored keeps the old one: only the default
    // language choice suffers.
    m_serverLanguage.set(copy.data() + slash + 1, static_cast<int>(copy.size() - slash - 1));
    return m_decisionMaker.initialize(config, vhostName);
}

unsigned long ZKNProxyi18nResponse::getLocaleCatMsg(unsigned messageId, const char* locale, const char* codeSet,
                                                    ZKNProxyi18nMsgTxt* message) const {
    if (message == nullptr) zkn_assert_fail(__FILE__, __LINE__, "message");
    // Overwrites the pointer without freeing it, so the caller must pass a message that is empty
    // or already released.
    message->text = nullptr;
    message->isDefault = true;
    unsigned long status = 0;
    // The name "C" bypasses the catalogs and goes directly to the built-in text, which isDefault
    // protects from being freed.
    if (locale != nullptr && strcmp(locale, "C") == 0) {
        message->text = const_cast<char*>(kv_msg_get_default_msg(messageId, &status));
        message->isDefault = true;
    } else {
        message->text = kv_msg_get_locale_cat_msg(messageId, locale, codeSet, 1, &status);
        message->isDefault = false;
    }
    // Drops a text that came with an error status; release also sets isDefault back to true.
    if (status != 0) message->release();
    if (message->text != nullptr) return 0;
    // Cleared so that an error from the first attempt cannot spoil the check on the built-in text.
    status = 0;
    message->text = const_cast<char*>(kv_msg_get_default_msg(messageId, &status));
    message->isDefault = true;
    if (status != 0) message->text = nullptr;
    return message->text != nullptr ? 0 : DVZIC0002E;
}

int ZKNProxyi18nMsg::sendMsg(ZKNProxyTransaction* transaction, int messageCode) {
    if (transaction == nullptr) zkn_assert_fail(__FILE__, __LINE__, "transaction");
    if (!m_decisionMaker.isInitialized()) return static_cast<int>(DVZIC0016E);
    if (messageCode == 0) return static_cast<int>(DVZIC0002E);
    ZKNProxyRequest* request = transaction->request();
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    const ZKNNCPStringRef agent = ncpHeader(request, "User-Agent");

    ZKNString languages(allocator);
    m_decisionMaker.generateLanguageList(utf8Header(request, "Accept-Language"), agent, &languages);
    // Appended last, "C" and "utf-8" guarantee at least one pair to try even if the request's
    // headers lead to empty lists.
    appendItem(languages, "C");
    ZKNString charsets(allocator);
    m_decisionMaker.generateCharsetList(utf8Header(request, "Accept-Charset"), agent, &charsets, nullptr);
    appendItem(charsets, "utf-8");

    ZKNProxyi18nMsgTxt message;
    ListWalk languageWalk(languages.getData(), languages.getLen());
    const char* language = nullptr;
    int languageLength = 0;
    while (message.text == nullptr && languageWalk.next(&language, &languageLength)) {
        // The walker hands out a pointer and a length inside the list, while the lookup needs a
        // terminated string, hence the copies.
        const std::string lang(language, static_cast<size_t>(languageLength));
        ListWalk charsetWalk(charsets.getData(), charsets.getLen());
        const char* charset = nullptr;
        int charsetLength = 0;
        while (message.text == nullptr && charsetWalk.next(&charset, &charsetLength)) {
            const std::string cs(charset, static_cast<size_t>(charsetLength));
            // The returned status is not needed: message.text stays null on failure, and both
            // loops test that.
            getLocaleCatMsg(static_cast<unsigned>(messageCode), lang.c_str(), cs.c_str(), &message);
        }
    }
    if (message.text == nullptr) {
        char code[48];
        // Gives the code in both notations, such as "904929282 (0x35f02002)"; the longest result
        // has 24 characters, well within the buffer.
        snprintf(code, sizeof code, "%d (0x%x)", messageCode, static_cast<unsigned>(messageCode));
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcRequest, svc_c_sev_error, DVZIC0782E, code, languages.getNullTermData());
        return static_cast<int>(DVZIC0002E);
    }
    ZKNProxyResponse* response = transaction->response();
    // Each step runs only if the one before succeeded, and the answer code is set last, so a
    // half-built response is not marked for sending.
    unsigned long status = response->setCode(200);
    if (status == 0) status = response->setContentType(ZKNStringRef("text/html"));
    if (status == 0) status = response->setNoCacheing();
    if (status == 0) status = response->setBody(ZKNBuffer(message.text, static_cast<int>(strlen(message.text))));
    if (status == 0) transaction->setAnswerCode(zkn_send_rsp_to_client);
    message.release();
    return static_cast<int>(status);
}
