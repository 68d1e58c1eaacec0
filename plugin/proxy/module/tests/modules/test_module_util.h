// What the test module libraries share: reading the request, answering the
// browser, and the configuration of a module instance.
#ifndef ZKNTEST_MODULE_UTIL_H
#define ZKNTEST_MODULE_UTIL_H

#include <fstream>
#include <sstream>
#include <string>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_http.h"

namespace zkntest_module {

template <class S>
std::string text(const S& s) {
    return s.getData() != nullptr ? std::string(s.getData(), static_cast<size_t>(s.getLen())) : std::string();
}

inline std::string uriOf(ZKNProxyTransaction* transaction) {
    ZKNStringRef uri;
    return transaction->request()->getURI(&uri) == 0 ? text(uri) : std::string();
}

inline bool isPost(ZKNProxyTransaction* transaction) {
    ZKNHTTPMethod method;
    return transaction->request()->getMethod(&method) == 0 && method == ZKN_HTTP_POST;
}

/* A field of the posted form; false when absent. */
inline bool posted(ZKNProxyTransaction* transaction, const char* name, std::string* value) {
    ZKNNCPStringRef found;
    if (transaction->request()->getPostData(ZKNStringRef(name), &found) != 0) return false;
    *value = text(found);
    return true;
}

inline bool cookie(ZKNProxyTransaction* transaction, const std::string& name, std::string* value) {
    ZKNNCPStringRef found;
    if (transaction->request()->getCookie(ZKNStringRef(name.c_str()), &found, nullptr, nullptr, nullptr) != 0)
        return false;
    *value = text(found);
    return !value->empty();
}

/* Answers the browser with a page; %URL% in the text becomes the requested
 * path (HTML-escaped) and %STATUS% the status given. */
inline uint32_t sendPage(ZKNProxyTransaction* transaction, int code, std::string page, const std::string& status = "") {
    std::string uri;
    for (char c : uriOf(transaction)) {
        if (c == '&') uri += "&amp;";
        else if (c == '<') uri += "&lt;";
        else if (c == '>') uri += "&gt;";
        else if (c == '"') uri += "&quot;";
        else uri += c;
    }
    for (const auto& [macro, value] : {std::pair<std::string, std::string>{"%URL%", uri}, {"%STATUS%", status}})
        for (size_t at = page.find(macro); at != std::string::npos; at = page.find(macro, at + value.size()))
            page.replace(at, macro.size(), value);
    ZKNProxyResponse* response = transaction->response();
    response->setCode(code);
    response->setContentType(ZKNStringRef("text/html"));
    const unsigned long status2 = response->setBody(ZKNBuffer(page.data(), static_cast<int>(page.size())));
    if (status2 != 0) return static_cast<uint32_t>(status2);
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return 0;
}

inline std::string readFile(const char* path) {
    std::ifstream in(path != nullptr ? path : "");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* A redirect to a local path only; anything else is refused. */
inline bool redirectLocal(ZKNProxyTransaction* transaction, const std::string& target) {
    if (target.empty() || target[0] != '/' || (target.size() > 1 && (target[1] == '/' || target[1] == '\\')))
        return false;
    for (unsigned char c : target)
        if (c < 0x20 || c == 0x7f) return false;
    if (transaction->response()->generateUTF8Redirect(ZKNStringRef(target.c_str()), nullptr, nullptr) != 0)
        return false;
    transaction->setAnswerCode(zkn_send_rsp_to_client);
    return true;
}

}  // namespace zkntest_module

#endif
