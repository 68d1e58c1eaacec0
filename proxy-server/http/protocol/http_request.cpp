// Requests and the method tables of HTTP/1.0 and HTTP/1.1.
#include "http/http_request.h"

#include <cstring>
#include <mutex>

#include "hashTable.h"
#include "http/http_message_options.h"

namespace {

// Values of the method tables: whether the method must not carry a body.
const int32_t true_ = 1;
const int32_t false_ = 0;

using MethodTable = hashTable<ZUTF8String_7_0_0, const int32_t>;

MethodTable* v1_0_methods_h_t = nullptr;
MethodTable* v1_1_methods_h_t = nullptr;
std::once_flag httpmethod_hashtable_once;

const char* const kHttp11BodyMethods[] = {
    "PATCH",       "SEARCH",      "PROPPATCH",        "MOVE",          "MKCOL",
    "COPY",        "LOCK",        "UNLOCK",           "POLL",          "BMOVE",
    "SUBSCRIBE",   "BDELETE",     "BPROPPATCH",       "BCOPY",         "UNSUBSCRIBE",
    "SUBSCRIPTIONS", "NOTIFY",    "ACL",              "PROPFIND",      "CHECKIN",
    "CHECKOUT",    "UNCHECKOUT",  "VERSIONCONTROL",   "BIND",          "REBIND",
    "UNBIND",      "BASELINE-CONTROL", "LABEL",       "MERGE",         "MKACTIVITY",
    "MKREDIRECTREF", "MKWORKSPACE", "ORDERPATCH",     "REPORT",        "UPDATE",
    "UPDATEDIRECTREF", "RPC_IN_DATA", "RPC_OUT_DATA",
};

// The tables live for the whole process.
void httpmethod_hashtable_init() {
    v1_0_methods_h_t = new MethodTable(false, 9);
    v1_0_methods_h_t->put("GET", &true_);
    v1_0_methods_h_t->put("HEAD", &true_);
    v1_0_methods_h_t->put("POST", &false_);
    v1_0_methods_h_t->put("PUT", &false_);
    v1_0_methods_h_t->put("DELETE", &true_);
    v1_0_methods_h_t->put("LINK", &true_);
    v1_0_methods_h_t->put("UNLINK", &true_);
    v1_0_methods_h_t->put("RPC_IN_DATA", &false_);
    v1_0_methods_h_t->put("RPC_OUT_DATA", &false_);

    v1_1_methods_h_t = new MethodTable(false, 47);
    v1_1_methods_h_t->put("GET", &true_);
    v1_1_methods_h_t->put("HEAD", &true_);
    v1_1_methods_h_t->put("POST", &false_);
    v1_1_methods_h_t->put("PUT", &false_);
    v1_1_methods_h_t->put("DELETE", http_opt_http_delete_allow_body() ? &false_ : &true_);
    v1_1_methods_h_t->put("OPTIONS", &false_);
    v1_1_methods_h_t->put("TRACE", &true_);
    v1_1_methods_h_t->put("LINK", &true_);
    v1_1_methods_h_t->put("UNLINK", &true_);
    for (const char* method : kHttp11BodyMethods) v1_1_methods_h_t->put(method, &false_);
}

}  // namespace

HTTPRequest::HTTPRequest() : HTTPMessage(1, 1) {}

HTTPRequest::~HTTPRequest() = default;

void HTTPRequest::clear() {
    url.clear();
    postArgs.clear();
    method = "";
    ranges = 0;
    secure = 0;
    HTTPMessage::clear();
}

void HTTPRequest::copyFrom(HTTPRequest& other, CopyType copyType) {
    if (&other == this) return;
    HTTPMessage::copyFrom(other, copyType);
    copyRequestLine(other);
}

void HTTPRequest::copyAllShowingHeaders(HTTPRequest& other, bool withUrl) {
    if (&other == this) return;
    HTTPMessage::copyAllShowingHeaders(other);
    if (withUrl) {
        url = other.url;
    } else {
        url.clear();
    }
    copyMethod(other);
}

void HTTPRequest::copyRequestLine(HTTPRequest& other) {
    url = other.url;
    copyMethod(other);
}

void HTTPRequest::copyMethod(HTTPRequest& other) {
    method = other.method;
    ranges = other.ranges;
}

uint64_t HTTPRequest::getSize() {
    return HTTPMessage::getSize() + url.getSize() + method.length();
}

bool HTTPRequest::verifyMethod(const char* method, http_version_e version, uint32_t* noBody) {
    if (method == nullptr) return false;
    // Most requests: in both tables, without a body, whatever is set.
    if (method[0] == 'G' && method[1] == 'E' && method[2] == 'T' && method[3] == '\0') {
        if (noBody != nullptr) *noBody = 1;
        return true;
    }
    std::call_once(httpmethod_hashtable_once, httpmethod_hashtable_init);
    const MethodTable* table = version == HTTP_1_0 ? v1_0_methods_h_t : v1_1_methods_h_t;
    const int32_t* flag = table->find(ZUTF8String_7_0_0(method));
    if (flag == nullptr) return false;
    if (noBody != nullptr) *noBody = static_cast<uint32_t>(*flag);
    return true;
}
