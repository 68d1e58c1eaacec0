/* Pages kept below the HTML page root in one copy per language directory
 * and character-set directory. Every copy is read and split at start; a
 * request only chooses among the loaded copies by exact name, so no header
 * value ever reaches the file system. */
#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <string>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "nqe/nqe.h"
#include "pages/zkn_macro_values.h"
#include "pages/zkn_pages_common.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_html.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_printf.h"
#include "zkn/zkn_uri_encode.h"

using namespace zkn_pages;

namespace {

const char* const kWildcardLanguage = "*";
const char* const kDefaultCharset = "utf-8";

std::string lowered(const char* text, int length) {
    std::string out(text, static_cast<size_t>(length));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A catalog text begins with its message identifier ("DVZIC0019E   An
// authorization ..."): letters, digits, a severity letter, then blanks.
// The text after it; the whole text when it has none.
const char* withoutMessageId(const char* text) {
    const char* p = text;
    while (*p >= 'A' && *p <= 'Z') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == text || p == digits || !(*p >= 'A' && *p <= 'Z')) return text;
    ++p;
    if (*p != ' ') return text;
    while (*p == ' ') ++p;
    return p;
}

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithNoCase(const char* text, int length, const char* prefix) {
    const int n = static_cast<int>(strlen(prefix));
    return length >= n && strncasecmp(text, prefix, static_cast<size_t>(n)) == 0;
}

// A scheme and authority stay; the rest is encoded for a page.
bool urlTreatment(const char* text, int length, ZKNString* out) {
    int keep = 0;
    if (startsWithNoCase(text, length, "http://"))
        keep = 7;
    else if (startsWithNoCase(text, length, "https://"))
        keep = 8;
    if (keep > 0) {
        while (keep < length) {
            const unsigned char c = static_cast<unsigned char>(text[keep]);
            if (!isAsciiAlnum(c) && c != '.' && c != '-' && c != ':') break;
            ++keep;
        }
        if (!out->append(text, keep)) return false;
    }
    if (keep == length) return true;
    return zkn_uri_encode_macro(out, text + keep, length - keep);
}

// A host name ends before its first byte that no host name holds.
int hostLength(const char* text, int length) {
    int i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isAsciiAlnum(c) && c != '.' && c != '-') break;
        ++i;
    }
    return i;
}

// The code set of one page's character set, made once per call.
class PageCodeSet {
public:
    explicit PageCodeSet(const char* charset) : m_charset(charset) {}
    ~PageCodeSet() {
        if (m_cs != nullptr) nqe_cs_free(m_cs);
    }
    /* Converts UTF-8 text into the page's charset; the bytes stay as they
     * are for a UTF-8 page or when the conversion fails. */
    unsigned long convert(const ZKNStringRef& text, ZKNString* out) {
        if (m_cs == nullptr && !m_made) {
            m_made = true;
            m_cs = nqe_cs_new(m_charset);
        }
        if (m_cs == nullptr) return DVZIC0012E;
        const char* name = nqe_get_cs_name(m_cs);
        if (name == nullptr || strcmp(name, "UTF8") != 0) {
            ZKNUTF8ToCPConverter converter(m_cs);
            if (converter.doAppend(*out, text.getData(), text.getLen()) == 0) return 0;
        }
        return out->append(text.getData(), text.getLen()) ? 0 : DVZIC0012E;
    }

private:
    const char* m_charset;
    nqe_cs_t* m_cs = nullptr;
    bool m_made = false;
};

}  // namespace

unsigned long ZKNProxyi18nMacroFile::initialize(ZKNConfigMgr& config, const ZKNStringRef& vhostName,
                                                const char* fileName, int macros, bool quiet) {
    if (fileName == nullptr) zkn_assert_fail(__FILE__, __LINE__, "fileName");
    // A page name never leaves its charset directory.
    if (strstr(fileName, "..") != nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcAuthzServer, svc_c_sev_error, DVZIC1351E, fileName);
        return DVZIC0053E;
    }
    if (m_pages != nullptr) return DVZIC0015E;
    unsigned long status = ZKNProxyi18nResponse::initialize(config, vhostName);
    if (status != 0) return status;
    m_fileName.set(fileName, -1);

    m_pages.reset(new (std::nothrow) PageTable());
    if (m_pages == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcCommon, svc_c_sev_error, DVZIC0030E, "Memory could not be allocated.",
                   DVZIC0012E);
        shutdown();
        return DVZIC0012E;
    }
    const char* rootPath = zkn_get_path(ZKN_NLS_HTML_DIR);
    const std::string root = rootPath != nullptr ? rootPath : "";
    DIR* top = opendir(root.c_str());
    if (top == nullptr) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcCommon, svc_c_sev_error, DVZIC0005E, root.c_str(), strerror(error), error);
        shutdown();
        return DVZIC0004E;
    }
    while (struct dirent* language = readdir(top)) {
        const std::string l = language->d_name;
        if (l == "." || l == "..") continue;
        LanguageTable& table = (*m_pages)[l];
        DIR* sets = opendir((root + l).c_str());
        if (sets == nullptr) continue;
        while (struct dirent* charset = readdir(sets)) {
            const std::string c = charset->d_name;
            if (c == "." || c == "..") continue;
            const std::string path = root + l + "/" + c + "/" + fileName;
            auto copy = std::make_unique<ZKNMacroFile>();
            // A copy that cannot be read or split is left out.
            if (copy->initialize(path.c_str(), macros) != 0) continue;
            table[lowered(c.data(), static_cast<int>(c.size()))] = std::move(copy);
        }
        closedir(sets);
    }
    closedir(top);
    if (m_pages->empty()) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcCommon, svc_c_sev_error, DVZIC0005E, fileName, strerror(error), error);
        shutdown();
        return DVZIC0004E;
    }
    const std::string server(m_serverLanguage.getData(), static_cast<size_t>(m_serverLanguage.getLen()));
    auto found = m_pages->find(server);
    if (found == m_pages->end()) found = m_pages->begin();
    m_defaultLanguage = &found->second;
    m_defaultLanguageName = found->first;
    if (m_defaultLanguage->find(kDefaultCharset) == m_defaultLanguage->end()) {
        if (!quiet)
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcAuthzServer, svc_c_sev_error, DVZIC1144E, fileName,
                       m_defaultLanguageName.c_str(), kDefaultCharset);
        shutdown();
        return DVZIC0004E;
    }
    return 0;
}

unsigned long ZKNProxyi18nMacroFile::shutdown() {
    m_pages.reset();
    m_defaultLanguage = nullptr;
    // Also after a set-up that failed before its page table existed.
    m_decisionMaker.shutdown();
    return 0;
}

unsigned long ZKNProxyi18nMacroFile::findMacroFile(ZKNProxyTransaction* transaction, int messageId,
                                                   ZKNString* language, ZKNString* charset,
                                                   const ZKNMacroFile** file, ZKNProxyi18nMsgTxt* message) const {
    if (transaction == nullptr) zkn_assert_fail(__FILE__, __LINE__, "transaction");
    if (language == nullptr || charset == nullptr) zkn_assert_fail(__FILE__, __LINE__, "languagePtr");
    if (file == nullptr) zkn_assert_fail(__FILE__, __LINE__, "macroFilePtr");
    if (message == nullptr) zkn_assert_fail(__FILE__, __LINE__, "message");
    if (m_pages == nullptr) return DVZIC0016E;
    ZKNProxyRequest* request = transaction->request();
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    const ZKNNCPStringRef agent = ncpHeader(request, "User-Agent");

    ZKNString languages(allocator);
    m_decisionMaker.generateLanguageList(utf8Header(request, "Accept-Language"), agent, &languages);
    ZKN_PAGES_TRACE(6, "searching for the macro file based on the following languages: %s\n",
                    languages.getNullTermData());
    appendItem(languages, "C");

    *file = nullptr;
    const LanguageTable* table = nullptr;
    bool appendedOnly = false;
    {
        ListWalk walk(languages.getData(), languages.getLen());
        const char* item = nullptr;
        int length = 0;
        while (table == nullptr && walk.next(&item, &length)) {
            if (length == 1 && item[0] == '*') {
                table = m_defaultLanguage;
            } else {
                auto found = m_pages->find(std::string(item, static_cast<size_t>(length)));
                if (found != m_pages->end()) table = &found->second;
            }
            if (table != nullptr) {
                language->set(item, length);
                // The appended "C" is the list's last entry.
                appendedOnly = item + length == languages.getData() + languages.getLen();
            }
        }
    }
    if (m_pages->size() > 1 && (table == nullptr || appendedOnly))
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcRequest, svc_c_sev_error, DVZIC0782E, m_fileName.getNullTermData(),
                   languages.getNullTermData());

    ZKNString charsets(allocator);
    ZKNLCPString localCharsets(allocator);
    m_decisionMaker.generateCharsetList(utf8Header(request, "Accept-Charset"), agent, &charsets, &localCharsets);
    ZKN_PAGES_TRACE(6, "searching for the macro file based on the following charsets: %s\n",
                    charsets.getNullTermData());
    appendItem(charsets, kDefaultCharset);
    appendItem(localCharsets, kDefaultCharset);
    if (table == nullptr) return DVZIC0012E;
    {
        ListWalk utf8Walk(charsets.getData(), charsets.getLen());
        ListWalk localWalk(localCharsets.getData(), localCharsets.getLen());
        const char *utf8Item = nullptr, *localItem = nullptr;
        int utf8Length = 0, localLength = 0;
        while (*file == nullptr && utf8Walk.next(&utf8Item, &utf8Length) && localWalk.next(&localItem, &localLength)) {
            auto found = table->find(lowered(localItem, localLength));
            if (found == table->end()) continue;
            *file = found->second.get();
            charset->set(utf8Item, utf8Length);
        }
    }
    if (*file == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcRequest, svc_c_sev_error, DVZIC0792E, m_fileName.getNullTermData(),
                   languages.getNullTermData(), charsets.getNullTermData());
        return DVZIC0002E;
    }
    if (messageId != -1)
        getLocaleCatMsg(static_cast<unsigned>(messageId), language->getNullTermData(), charset->getNullTermData(),
                        message);
    return 0;
}

unsigned long ZKNProxyi18nMacroFile::sendFile(ZKNProxyTransaction* transaction, const ZKNMacroFile* file,
                                              const char* charset, ZKNMacro::Elements* elements,
                                              const char* errorText, int code) const {
    if (transaction == nullptr) zkn_assert_fail(__FILE__, __LINE__, "transaction");
    if (file == nullptr) zkn_assert_fail(__FILE__, __LINE__, "macroFile");
    if (m_pages == nullptr) return DVZIC0016E;
    ZKNProxyResponse* response = transaction->response();
    unsigned long status = response->setCode(code);
    if (status == 0) status = response->setContentType(ZKNStringRef("text/html"));
    if (status == 0) status = response->setNoCacheing();
    if (status != 0) return status;
    ZKN_PAGES_TRACE(8, "Constructing the macro file response:\n");

    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    MacroValues values(transaction, elements);
    PageCodeSet codeSet(charset != nullptr ? charset : kDefaultCharset);
    ZKNMacroIterator chunks(*file);
    ZKNMacro::zkn_macro_e kind;
    ZKNBuffer bytes;
    while (chunks.next(&kind, &bytes)) {
        if (kind == ZKNMacro::zkn_macro_literal) {
            if (bytes.getLen() == 0) continue;
            if ((status = response->setBody(bytes)) != 0) return status;
            ZKN_PAGES_TRACE(8, "%.*s", bytes.getLen(), reinterpret_cast<const char*>(bytes.getData()));
            continue;
        }
        ZKNString raw(allocator);     // the value before its treatment
        ZKNString treated(allocator); // what the page gets
        bool hidden = false;
        enum { kHTML, kURL, kHost, kNone } treatment = kHTML;
        switch (kind) {
        case ZKNMacro::zkn_macro_username:
            status = codeSet.convert(values.userName(), &raw);
            break;
        case ZKNMacro::zkn_macro_error_code:
            values.errorCode(&raw);
            break;
        case ZKNMacro::zkn_macro_error_text:
            if (errorText != nullptr) raw.append(errorText, -1);
            break;
        case ZKNMacro::zkn_macro_url: {
            treatment = kURL;
            if (elements != nullptr && !elements->url.isEmpty()) {
                raw.append(elements->url);
                break;
            }
            ZKNStringRef url;
            if ((status = values.url(&url)) != 0) return status;
            status = codeSet.convert(url, &raw);
            break;
        }
        case ZKNMacro::zkn_macro_hostname:
            treatment = kHost;
            raw.append(values.hostName());
            break;
        case ZKNMacro::zkn_macro_http_base:
        case ZKNMacro::zkn_macro_https_base: {
            treatment = kURL;
            const bool secure = values.secure();
            const bool wantSecure = kind == ZKNMacro::zkn_macro_https_base;
            if (secure != wantSecure) break;
            raw.append(wantSecure ? "https://" : "http://", -1);
            raw.append(values.hostName());
            if (values.port() != (wantSecure ? 443 : 80)) {
                raw.append(':');
                raw.append(values.portText());
            }
            break;
        }
        case ZKNMacro::zkn_macro_referer:
            treatment = kURL;
            raw.append(values.referer("Unknown"));
            break;
        case ZKNMacro::zkn_macro_back_url:
            treatment = kURL;
            raw.append(values.referer("/"));
            break;
        case ZKNMacro::zkn_macro_back_name: {
            bool present = false;
            values.referer("", &present);
            raw.append(present ? "BACK" : "HOME", -1);
            break;
        }
        case ZKNMacro::zkn_macro_custom:
            // The fields of self-posting forms: tokens, filled-in logins.
            hidden = true;
            if (elements != nullptr && !elements->custom.isEmpty())
                status = codeSet.convert(ZKNStringRef(elements->custom.getData(), elements->custom.getLen()), &raw);
            if (elements != nullptr && !elements->customEscape) treatment = kNone;
            break;
        case ZKNMacro::zkn_macro_post_url:
            treatment = kURL;
            if (elements != nullptr && !elements->postURL.isEmpty())
                status = codeSet.convert(ZKNStringRef(elements->postURL.getData(), elements->postURL.getLen()), &raw);
            break;
        case ZKNMacro::zkn_macro_cookies: {
            hidden = true;
            if (elements != nullptr && !elements->cookies.isEmpty()) {
                raw.append(elements->cookies);
            } else {
                ZKNNCPStringRef header;
                if (transaction->request()->getNCPHeader(ZKNStringRef("Cookie"), &header) == 0 &&
                    header.getData() != nullptr)
                    raw.append(header.getData(), header.getLen());
            }
            break;
        }
        case ZKNMacro::zkn_macro_http_body: {
            hidden = true;
            if (elements == nullptr || elements->noBody) break;
            ZKNBuffer body = elements->body;
            const bool fromSet = body.getLen() > 0;
            if (!fromSet && transaction->request()->getPostData(&body) != 0) body = ZKNBuffer();
            if (body.getLen() <= 0) break;
            if (fromSet && elements->bodyEncoded) {
                raw.append(reinterpret_cast<const char*>(body.getData()), body.getLen());
                break;
            }
            const size_t room = 4 * ((static_cast<size_t>(body.getLen()) + 2) / 3) + 1;
            ZKNString base64(allocator);
            if (!base64.reserve(room)) return DVZIC0012E;
            zkn_base64_std_encode(body.getData(), static_cast<size_t>(body.getLen()), base64.getWritableData(), room);
            base64.commitLength(static_cast<int>(strlen(base64.getData())));
            if (!zkn_uri_encode_form_arg(&raw, base64.getData(), base64.getLen())) return DVZIC0012E;
            break;
        }
        case ZKNMacro::zkn_macro_old_session:
            if (elements != nullptr && elements->oldSession) raw.append("1", 1);
            break;
        default:
            treatment = kNone;
            break;
        }
        if (status != 0) return status;
        if (raw.isEmpty()) continue;
        const ZKNString* value = &treated;
        switch (treatment) {
        case kHTML:
            if (ZKNHTML::escape(ZKNStringRefT<char>(raw.getData(), raw.getLen()), &treated, true) != 0)
                return DVZIC0012E;
            break;
        case kURL:
            if (!urlTreatment(raw.getData(), raw.getLen(), &treated)) return DVZIC0012E;
            break;
        case kHost:
            treated.append(raw.getData(), hostLength(raw.getData(), raw.getLen()));
            break;
        case kNone:
            value = &raw;
            break;
        }
        if (value->isEmpty()) continue;
        if ((status = response->setBody(ZKNBuffer(value->getData(), value->getLen()))) != 0) return status;
        // Cookies and bodies carry secrets: never into a trace; nor the
        // queries of URLs, which may carry tokens.
        if (hidden) {
            ZKN_PAGES_TRACE(8, "%s", "<hidden>");
        } else if (treatment == kURL) {
            const char* data = value->getData();
            const int length = value->getLen();
            int path = 0;
            while (path < length && data[path] != '?') ++path;
            ZKN_PAGES_TRACE(8, "%.*s%s", path, data, path < length ? "?<hidden>" : "");
        } else {
            ZKN_PAGES_TRACE(8, "%s", value->getNullTermData());
        }
    }
    ZKN_PAGES_TRACE(8, "\n");
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

unsigned long ZKNProxyi18nMacroFile::answer406(ZKNProxyTransaction* transaction) const {
    transaction->response()->setCode(406);
    transaction->setAnswerCode(zkn_send_default_rsp_to_client);
    return 0;
}

unsigned long ZKNProxyi18nMacroFile::sendFile(ZKNProxyTransaction* transaction, ZKNMacro::Elements* elements) const {
    const int messageId = elements != nullptr ? elements->errorCode : 0;
    ZKNString language(transaction->cachingAllocator()), charset(transaction->cachingAllocator());
    const ZKNMacroFile* file = nullptr;
    ZKNProxyi18nMsgTxt message;
    if (findMacroFile(transaction, messageId, &language, &charset, &file, &message) != 0)
        return answer406(transaction);
    const unsigned long status = sendFile(transaction, file, charset.getNullTermData(), elements, message.text);
    message.release();
    return status;
}

unsigned long ZKNProxyi18nMacroFile::sendFileWithServerError(ZKNProxyTransaction* transaction,
                                                             ZKNMacro::Elements* elements) const {
    const int messageId = elements != nullptr ? elements->errorCode : 0;
    ZKNCachingAllocator* allocator = transaction->cachingAllocator();
    ZKNString language(allocator), charset(allocator);
    const ZKNMacroFile* file = nullptr;
    ZKNProxyi18nMsgTxt message;
    if (findMacroFile(transaction, messageId, &language, &charset, &file, &message) != 0)
        return answer406(transaction);
    // A failure is no success: the page says so in its status. What went
    // wrong inside (the host's ID, the URI, the message identifiers) is in
    // the road's log line; the visitor gets the error's own words.
    const int code = elements != nullptr && elements->pageStatus >= 400 && elements->pageStatus <= 599
                         ? elements->pageStatus
                         : 500;
    ZKNString text(allocator);
    if (message.text != nullptr) text.set(withoutMessageId(message.text), -1);
    message.release();
    return sendFile(transaction, file, charset.getNullTermData(), elements, text.getNullTermData(), code);
}
