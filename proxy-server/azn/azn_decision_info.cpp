/*
 * Maps configured attribute names to parts of an HTTP request and adds their values to the
 * attribute list of an access decision. load_azn_decision_info parses the configuration stanza
 * into a table shared by the whole process, and prepare_azn_decision_info walks that table for
 * each request. Parts the request does not have are skipped, while a failure to add an entry ends
 * the walk. The body is peeked at and parsed only if a post-data item asks for it. Whether the
 * authorization service reports dynADI is kept in a separate flag that the walk does not consult.
 */
#include "azn/azn_decision_info.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "azn_request_data.h"
#include "dvweb/runtime_msg.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/json_parser.h"
#include "http/server/h_s_t.h"
#include "kv/kv_svc.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"

namespace {

enum class InfoKind { Method, Uri, Header, Cookie, PostData, Scheme, ClientIp, QueryArg };

// The name is the attribute name given to the decision. The argument says which header, cookie,
// field or query argument to read, and stays empty for kinds that need none.
struct DecisionInfoItem {
    std::string name;
    InfoKind kind;
    std::string argument;
};

// Built at start-up and only read afterwards. Entries are taken in the
// reverse of the file's order.
std::vector<DecisionInfoItem> decisionInfo;
// Once set it stays set: a later list without the value does not reset it.
bool dynAdiLoaded = false;

constexpr const char* kStanza = "azn-decision-info";
constexpr unsigned long kStanzaOpenFailed = 0x38cfc193;

// Plain words must match the whole value, prefixed ones only its start: "header:host" gives Header
// with the argument "host", while "methods" matches nothing and is refused. Matching is
// case-sensitive.
bool parse_kind(const std::string& value, InfoKind* kind, std::string* argument) {
    static const struct {
        const char* word;
        InfoKind kind;
    } plain[] = {{"method", InfoKind::Method},
                 {"uri", InfoKind::Uri},
                 {"scheme", InfoKind::Scheme},
                 {"client_ip", InfoKind::ClientIp}};
    static const struct {
        const char* prefix;
        InfoKind kind;
    } prefixed[] = {{"header:", InfoKind::Header},
                    {"cookie:", InfoKind::Cookie},
                    {"post-data:", InfoKind::PostData},
                    {"query-arg:", InfoKind::QueryArg}};
    for (const auto& p : plain) {
        if (value == p.word) {
            *kind = p.kind;
            return true;
        }
    }
    for (const auto& p : prefixed) {
        const size_t n = std::strlen(p.prefix);
        if (value.compare(0, n, p.prefix) == 0) {
            // A prefix with nothing after it names no item, so "cookie:" alone is refused.
            if (value.size() == n) return false;
            *kind = p.kind;
            *argument = value.substr(n);
            return true;
        }
    }
    return false;
}

// The reader's path of a dotted name: "a.b" is /"a"/"b", a number an index.
std::string json_path(const std::string& dotted) {
    std::string path;
    size_t start = 0;
    // The test is <= so that an empty last step still counts: "a." gives /"a"/"", and an empty
    // name gives /"".
    while (start <= dotted.size()) {
        size_t end = dotted.find('.', start);
        if (end == std::string::npos) end = dotted.size();
        const std::string step = dotted.substr(start, end - start);
        // Only a step made wholly of digits becomes an unquoted index: "items.0.id" gives
        // /"items"/0/"id", but "0x" is quoted as a key.
        const bool index = !step.empty() && step.find_first_not_of("0123456789") == std::string::npos;
        path += index ? "/" + step : "/\"" + step + "\"";
        start = end + 1;
    }
    return path;
}

// The body's form arguments or JSON tree, read once per call at the first
// post-data item.
class PostBody {
public:
    ~PostBody() {
        if (json_ != nullptr) freeJSONObject(json_);
    }
    // The value of one post-data item, or empty when it has none.
    bool value(HTTPRequest* request, const std::string& name, std::string* out) {
        if (!read_) load(request);
        // A parsed JSON tree takes precedence; form arguments are looked at only without one. The
        // node's text is copied out before it is freed.
        if (json_ != nullptr) {
            char* text = findNodeString(json_path(name).c_str(), json_);
            if (text == nullptr) return false;
            *out = text;
            freeNodeString(&text);
            return true;
        }
        if (!haveArgs_) return false;
        const char* v = args_.get(name.c_str(), 0);
        if (v == nullptr) return false;
        *out = v;
        return true;
    }

private:
    void load(HTTPRequest* request) {
        // Set before anything can fail, so a body that cannot be peeked or parsed is not tried
        // again for the next item; those items then simply have no value.
        read_ = true;
        const char* data = nullptr;
        size_t length = 0;
        bool whole = false;
        if (kxazn::peek_body(request, &data, &length, &whole) != 0 || data == nullptr) return;
        if (isContentType(request->headers.get("content-type"), "application/json")) {
            // A JSON body above 65536 bytes is left unparsed. The return below keeps it from being
            // read as form data, so its items are absent.
            if (length <= kxazn::kMaxParsedSize) json_ = parseJSONData(data, length);
            return;
        }
        // The parser is told when the buffered body is not the whole one, as the last argument may
        // then be cut short.
        haveArgs_ = kxazn::parse_form(data, length, !whole, false, &args_) == 0;
    }

    bool read_ = false;
    bool haveArgs_ = false;
    _JSONOBJECT* json_ = nullptr;
    HTTPPostArgsSet args_{1, 1};
};

}  // namespace

// Fills the table and gives 0, or the status of a stanza that cannot be read or of its first bad
// entry. Names already in the table count as repeated, so a second load of the same stanza needs
// cleanup_azn_decision_info first.
unsigned long load_azn_decision_info(const char* configPath) {
    config_stanza_t stanza{};
    config_item_t row = {CONFIG_TYPE_STANZA, kStanza, nullptr, &stanza, 1, 1};
    if (configPath == nullptr || !config_item_load(configPath, &row, 1)) return kStanzaOpenFailed;
    unsigned long status = 0;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const config_stanza_entry_t& entry = stanza.entries[i];
        const std::string name = entry.name != nullptr ? entry.name : "";
        const std::string value = entry.value != nullptr ? entry.value : "";
        // After the first bad entry the loop still runs to the end, because each entry's name and
        // value must be freed; it only stops adding items.
        if (status == 0) {
            DecisionInfoItem item{name, InfoKind::Method, std::string()};
            bool repeated = false;
            // Names are compared exactly, across all entries taken so far, so one attribute name
            // cannot have two sources.
            for (const DecisionInfoItem& known : decisionInfo) repeated = repeated || known.name == name;
            if (value.empty() || repeated || !parse_kind(value, &item.kind, &item.argument)) {
                KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0412E, kStanza, name.c_str(),
                           value.c_str());
                status = QNFCF0528W;
            } else {
                decisionInfo.insert(decisionInfo.begin(), std::move(item));
            }
        }
        std::free(entry.name);
        std::free(entry.value);
    }
    std::free(stanza.entries);
    return status;
}

void cleanup_azn_decision_info() { decisionInfo.clear(); }

void isDynADILoaded(azn_attrlist_h_t initInfo) {
    // The attribute can have several values; the index rises until a read fails, which marks the
    // end.
    for (unsigned int i = 0;; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(initInfo, azn_svc_version, i, &value) != 0) break;
        if (value != nullptr && std::strcmp(value, "dynADI") == 0) dynAdiLoaded = true;
        azn_release_string(&value);
    }
}

bool dyn_adi_loaded() { return dynAdiLoaded; }

bool isContentType(const char* value, const char* mediaType) {
    if (value == nullptr) return false;
    const size_t n = std::strlen(mediaType);
    // The character after the match must end the type: "application/json;charset=utf-8" matches
    // "application/json", but "application/jsonp" does not. The prefix match ensures that value[n]
    // is within the string or its terminating null.
    return std::strncmp(value, mediaType, n) == 0 && (value[n] == '\0' || value[n] == ';');
}

unsigned long prepare_azn_decision_info(HTTPRequest* request, h_s_t* h, azn_attrlist_h_t* appContext) {
    if (decisionInfo.empty()) return 0;
    // One reader serves all items of this call, so several post-data items share a single parse,
    // and its JSON tree is freed on every return.
    PostBody body;
    const bool post = request->method.str() == "POST";
    for (const DecisionInfoItem& item : decisionInfo) {
        std::string value;
        bool present = false;
        switch (item.kind) {
            case InfoKind::Method:
                value = request->method.str();
                present = true;
                break;
            case InfoKind::Uri:
                value = request->url.rawUrl();
                present = true;
                break;
            case InfoKind::Header:
                if (const char* v = request->headers.get(item.argument.c_str())) {
                    value = v;
                    present = true;
                }
                break;
            case InfoKind::Cookie:
                if (const Cookie* c = request->cookies.getByName(item.argument.c_str())) {
                    value = c->value.str();
                    present = true;
                }
                break;
            case InfoKind::PostData:
                // For methods other than POST the body is not touched at all.
                present = post && body.value(request, item.argument, &value);
                break;
            case InfoKind::Scheme:
                value = h->client_ident.kind == TARV_CLIENT_SSL ? "https" : "http";
                present = true;
                break;
            case InfoKind::ClientIp:
                if (h->client_ident.client_address != nullptr) {
                    value = h->client_ident.client_address;
                    present = true;
                }
                break;
            case InfoKind::QueryArg:
                present = request->url.getEncodedQueryArg(item.argument.c_str(), value);
                break;
        }
        // Absent and empty differ: a missing header adds no entry, while a header that is there
        // with no text adds an empty value.
        if (!present) continue;
        const unsigned long st = kxazn::add_entry(appContext, item.name.c_str(), value.c_str());
        // Entries added before the failure stay in the list, which remains with the caller.
        if (st != 0) return st;
    }
    return 0;
}
