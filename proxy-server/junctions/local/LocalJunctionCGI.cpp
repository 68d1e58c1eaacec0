// CGI/1.1 programs below a local junction: the program's environment, its
// input (the request body) and its output read back as the response.
//
// The program is started directly (no shell): its path is the file the
// request named inside the junction's root directory, its environment is
// handed over as data, and nothing of the request reaches a command line.
#include <ctype.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "azn.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ExecStream.h"
#include "http/http_cookie_set.h"
#include "http/http_header_set_iterator.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "junctions/EnvPair.h"
#include "junctions/FileContext.h"
#include "junctions/LocalJunction.h"
#include "junctions/client_ident.h"
#include "junctions/jct_status.h"
#include "junctions/remote/remote_jct_seams.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"

namespace {

// Runs a program for a request and turns its output into the response. runCGI gathers the
// environment in an EnvPairList, starts the program through an ExecStream, writes the request body
// to it and closes its input. It then parses the output, as a complete response for names
// beginning with "nph-" and as headers followed by a body otherwise. The stream changes owner on
// the way: first the method, then the BufferedDuplexStream, and at last the response.
constexpr unsigned long kNotImplemented = QNFWA1072E;
constexpr unsigned long kBadRequest = QNFWA1060E;
constexpr unsigned long kScriptFailed = QNFWA1962W;
constexpr const char* kUnauthenticated = "Unauthenticated";

// Request headers that would give the program a second copy of an
// identity variable the proxy sets itself.
constexpr const char* kReservedHeaderVariables[] = {"YT_USER",        "YT_GROUPS", "YT_USER_UTF8",
                                                    "YT_GROUPS_UTF8", "YT_CREDS",  "AUTHORIZATION"};

// Takes the text over and frees it. Null becomes empty, so a caller to whom the two differ has to
// test the pointer first.
std::string takeText(char* text) {
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

std::string headerEncoded(const std::string& text) { return takeText(uri_encode_header(text.c_str())); }

std::string systemHostName() {
    if (kxcfg.host_name != nullptr && *kxcfg.host_name != '\0') return kxcfg.host_name;
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so a name that fills it still ends in a
    // zero.
    if (gethostname(host, sizeof host - 1) != 0) return "localhost";
    return host;
}

bool allDigits(const char* text) {
    // Empty text does not count as a number, so an empty content-length is refused as well.
    if (text == nullptr || *text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (isdigit(static_cast<unsigned char>(*c)) == 0) return false;
    }
    return true;
}

std::string variableOfHeader(const std::string& name) {
    std::string out = name;
    // "content-type" becomes CONTENT_TYPE. The cast is needed because toupper is undefined for
    // negative values, which a plain char may hold.
    for (char& c : out) c = c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// The credential as the identity headers carry it; empty without one.
std::string credentialText(const tarv_client_ident_s_t* client) {
    if (client == nullptr || client->creds == 0) return "";
    azn_buffer_t pac = nullptr;
    if (azn_creds_get_pac(client->creds, nullptr, &pac) != AZN_S_COMPLETE) return "";
    std::string value = "Version=1, ";
    if (pac != nullptr && pac->value != nullptr) {
        // Appended by length, as the buffer is not assumed to end in a zero. With no value the
        // text is just the version prefix.
        value.append(static_cast<const char*>(pac->value), pac->length);
    }
    azn_release_buffer(&pac);
    return value;
}

// A "status" header of a program: a number of three digits' range, one
// blank and a reason. False when it is malformed.
bool parseStatusHeader(const std::string& value, uint32_t* code, std::string* reason) {
    const size_t blank = value.find(' ');
    // "404 Not Found" gives 404 and "Not Found". A missing number, a missing blank or nothing
    // behind the blank is malformed.
    if (blank == std::string::npos || blank == 0 || blank + 1 >= value.size()) return false;
    const std::string number = value.substr(0, blank);
    // The limit of three digits comes before the conversion, so it cannot overflow. "099" passes
    // here and is refused by the range check.
    if (!allDigits(number.c_str()) || number.size() > 3) return false;
    const unsigned long n = std::strtoul(number.c_str(), nullptr, 10);
    if (n < 100 || n > 999) return false;
    *code = static_cast<uint32_t>(n);
    *reason = value.substr(blank + 1);
    return true;
}

}  // namespace

// A null value gives "NAME=", a variable that is set but empty.
EnvPair::EnvPair(const char* name, const char* value) {
    std::string text = name != nullptr ? name : "";
    text += '=';
    text += value != nullptr ? value : "";
    text_ = dvw_utf8_to_local_check_valid(text.data(), text.size());
}

// Copies the text, because each pair frees its own in the destructor.
EnvPair::EnvPair(const EnvPair& other) : text_(other.text_ != nullptr ? strdup(other.text_) : nullptr) {}

EnvPair::~EnvPair() { free(text_); }

// The pointers borrow the text of the pairs and the array ends in null, as starting a program
// requires. The list must stay alive and unchanged while the array is in use.
std::vector<const char*> EnvPairList::envp() const {
    std::vector<const char*> out;
    out.reserve(pairs_.size() + 1);
    for (const EnvPair& pair : pairs_) {
        if (pair.text() != nullptr) out.push_back(pair.text());
    }
    out.push_back(nullptr);
    return out;
}

const char* EnvPairList::find(const char* name) const {
    const size_t length = std::strlen(name);
    for (const EnvPair& pair : pairs_) {
        const char* text = pair.text();
        // The "=" has to follow the name directly, so looking for YT_USER does not stop at
        // YT_USER_UTF8. The first match wins, and the result points into the pair.
        if (text != nullptr && std::strncmp(text, name, length) == 0 && text[length] == '=') {
            return text + length + 1;
        }
    }
    return nullptr;
}

unsigned long LocalJunction::runCGI(bool withBody, h_s_t* h, const FileContext& file,
                                    tarv_client_ident_s_t* client, HTTPRequest* request,
                                    HTTPResponse* response) {
    if (kxcfg.junction_enable_local_junction_scripts == 0) return kNotImplemented;
    const bool nph = file.name.str().compare(0, 4, "nph-") == 0;

    // Comes before the environment is built, so that headers this adds to the request are there
    // when the headers are copied below.
    unsigned long st = tagvalue_add_headers(h, this, request);
    if (st != 0) return st;

    EnvPairList env;
    if (const char* type = request->headers.get("content-type")) env.add("CONTENT_TYPE", type);
    const bool chunked = request->isChunked();
    // A chunked body has no length known in advance, so the variable is left out. Otherwise a
    // missing header counts as "0".
    if (!chunked) {
        const char* length = request->headers.get("content-length");
        if (length != nullptr && !allDigits(length)) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1117E);
            return kBadRequest;
        }
        env.add("CONTENT_LENGTH", length != nullptr ? length : "0");
    }
    if (isVirtualHost()) {
        env.add("SERVER_NAME", virtualHostname());
    } else if (kxcfg.server_web_host_name != nullptr && *kxcfg.server_web_host_name != '\0') {
        env.add("SERVER_NAME", kxcfg.server_web_host_name);
    } else {
        env.add("SERVER_NAME", systemHostName());
    }
    env.add("SERVER_PROTOCOL", request->version.getChars());
    env.add("REQUEST_METHOD", request->method.getChars());
    env.add("SCRIPT_NAME", file.path.getChars());
    if (request->url.hasEncodedQuery()) env.add("QUERY_STRING", request->url.origQuery());
    env.add("SERVER_SOFTWARE", "Vortane/7.0.0.0 (Build 121024)");
    env.add("GATEWAY_INTERFACE", "CGI/1.1");
    // A virtual host reports its own port, so shop-tls gives 443 whatever the connection says.
    // Others use the client's port, or 0 without a client.
    const unsigned port = isVirtualHost() ? this->port() : (client != nullptr ? client->port : 0);
    env.add("SERVER_PORT", std::to_string(port));
    if (const char* exec = getenv("Memora_ExecDirectory")) env.add("Memora_ExecDirectory", exec);
    if (config_file_path != nullptr) env.add("VORTANE_CONFIG_FILE", config_file_path);

    unsigned long identSt = 0;
    char* rawName = client != nullptr ? client_ident_get_name(client, &identSt) : nullptr;
    // Noted before takeText turns null into an empty string, since an empty name and no name lead
    // to different variables.
    const bool named = rawName != nullptr;
    const std::string name = takeText(rawName);
    char* rawGroups = client != nullptr ? client_ident_get_groups(client, &identSt) : nullptr;
    const bool grouped = rawGroups != nullptr;
    const std::string groups = takeText(rawGroups);
    const std::string userText = named ? name : kUnauthenticated;
    for (const char* variable : {"REMOTE_USER", "YT_USER", "HTTP_YT_USER"}) env.add(variable, userText);
    env.add("YT_GROUPS", grouped ? groups : kUnauthenticated);
    // The two group variables differ for a named user without groups: YT_GROUPS says
    // "Unauthenticated" while HTTP_YT_GROUPS is empty. With neither name nor groups both say
    // "Unauthenticated".
    env.add("HTTP_YT_GROUPS", grouped ? groups : (named ? "" : kUnauthenticated));
    const std::string userUtf8 = named ? headerEncoded(name) : kUnauthenticated;
    for (const char* variable : {"REMOTE_USER_UTF8", "YT_USER_UTF8", "HTTP_YT_USER_UTF8"}) {
        env.add(variable, userUtf8);
    }
    const std::string groupsUtf8 = grouped ? headerEncoded(groups) : std::string();
    env.add("YT_GROUPS_UTF8", grouped ? groupsUtf8 : kUnauthenticated);
    env.add("HTTP_YT_GROUPS_UTF8", grouped ? groupsUtf8 : (named ? "" : kUnauthenticated));
    if (client != nullptr) {
        char* ipv4 = nullptr;
        char* ipv6 = nullptr;
        client_ident_get_remote_address(client, &ipv4, &ipv6);
        if (ipv4 != nullptr) env.add("REMOTE_ADDR", ipv4);
        if (ipv6 != nullptr) env.add("REMOTE_ADDR6", ipv6);
        // Both addresses belong to this method once returned; free accepts the one that stayed
        // null.
        free(ipv4);
        free(ipv6);
    }
    std::string creds = credentialText(client);
    env.add("YT_CREDS", creds);
    env.add("HTTP_YT_CREDS", creds);
    std::fill(creds.begin(), creds.end(), '\0');

    const kvlist_s_t& passed = kxcfg.cgi_environment_variables_stanza;
    for (uint32_t i = 0; i < passed.count; ++i) {
        const char* variable = passed.entries[i].value;
        if (variable == nullptr || *variable == '\0') continue;
        const char* value = getenv(variable);
        // A variable that is not set in the proxy's own environment still reaches the program,
        // with a single blank as its value.
        env.add(variable, value != nullptr ? value : " ");
    }

    HTTPHeaderSetIterator headers(request->headers);
    while (headers.moveNext()) {
        const std::string variable = variableOfHeader(headers.getHeaderName()->str());
        bool reserved = false;
        // Compared after the conversion, so "YT-User" and "yt_user" are both caught. Otherwise
        // HTTP_YT_USER would be there twice, once from the proxy and once from the request.
        for (const char* identity : kReservedHeaderVariables) reserved = reserved || variable == identity;
        if (reserved) continue;
        env.add(("HTTP_" + variable).c_str(), headers.getHeaderValue()->getChars());
    }

    std::string cookies;
    CookieSetIterator jar(request->cookies);
    while (jar.moveNext()) {
        const Cookie* cookie = jar.current();
        // Cookies whose names begin with this prefix are kept from the program.
        if (cookie->name.str().compare(0, 8, "DVWEBJCT") == 0) continue;
        // The separator goes in front of later cookies only, giving "a=1;b=2".
        if (!cookies.empty()) cookies += ';';
        cookies += cookie->name.str() + "=" + cookie->value.str();
    }
    if (!cookies.empty()) env.add("HTTP_COOKIE", cookies);

    char** argv = nullptr;
    int argc = 0;
    file.getArgList(&argv, &argc);
    if (argv == nullptr) return QNFWA0150E;
    // Built after the last env.add, since the array does not follow later changes to the list.
    const std::vector<const char*> envp = env.envp();
    auto* program = new ExecStream();
    program->setTimeout(kxcfg.cgi_cgi_timeout);
    st = program->startChild(argv, envp.data(), file.parent.getChars());
    free(argv);
    if (st != 0) {
        delete program;
        return st;
    }

    // The body goes to the program as it is meant, without chunk framing.
    if (chunked) {
        void* current = nullptr;
        request->body.getIOCtlInput(IOCtlChunkedInput, &current);
        const uint8_t wasOn = current != nullptr ? *static_cast<uint8_t*>(current) : 0;
        uint8_t on = 1;
        // The mode is switched on only if it was off, and switched back under the same condition,
        // so the body is left as it was found.
        if (wasOn == 0) request->body.IOCtlInput(IOCtlChunkedInput, &on);
        st = program->doWrite(&request->body, false);
        uint8_t off = 0;
        if (wasOn == 0) request->body.IOCtlInput(IOCtlChunkedInput, &off);
    } else {
        uint8_t known = 0;
        // Nothing is written without a positive length and a stream behind the body, so a request
        // without a body goes straight on to closing the input.
        if (request->getContentLength(&known) > 0 && request->body.hasStream()) {
            st = program->doWrite(&request->body, false);
        }
    }
    // Closing tells the program that its input has ended; one that reads to the end would wait
    // otherwise. It is done after a failed write too, and the write's status then takes
    // precedence.
    const unsigned long closed = program->closeOutput();
    if (st == 0) st = closed;
    if (st != 0) {
        delete program;
        return st;
    }

    // From here on the program belongs to this stream, so the error path below deletes the stream
    // alone.
    auto* output = new BufferedDuplexStream(program, true);
    HTTPParser parser(static_cast<uint64_t>(config().item(JunctionConfig::MAX_JCT_READ)));
    if (nph) {
        // Such a program writes its own status line, so none of the defaults below apply to it.
        st = parser.parseResponse(output, response, 1);
    } else {
        st = parser.parseHeaderSet(output, response, 0);
        if (st == 0) {
            if (response->headers.get("content-type") == nullptr &&
                kxcfg.content_mime_types_deftype != nullptr) {
                response->headers.put("content-type", kxcfg.content_mime_types_deftype);
            }
            // The later steps override the earlier ones: 200 by default, 302 with a location
            // header, and a status header above both. A location with "301 Moved" therefore ends
            // as 301.
            response->statusCode = 200;
            response->reasonPhrase = "OK";
            if (response->headers.get("location") != nullptr) {
                response->statusCode = 302;
                response->reasonPhrase = "Found";
            }
            if (const char* status = response->headers.get("status")) {
                uint32_t code = 0;
                std::string reason;
                if (parseStatusHeader(status, &code, &reason)) {
                    response->statusCode = code;
                    response->reasonPhrase = reason.c_str();
                    // The header is an instruction to the proxy and is not passed on once it has
                    // been used.
                    response->headers.remove("status");
                } else {
                    st = kScriptFailed;
                }
            }
            // The response takes the stream over only after the headers were accepted.
            if (st == 0) response->setMessageBody(output, true);
        }
    }
    if (st != 0) {
        // A failed parse may or may not have attached the body already. If it did, the response
        // gives the stream up; if not, it is still owned here.
        if (response->body.hasStream()) {
            response->clearMessageBody();
        } else {
            delete output;
        }
        return st;
    }
    // The program has run and its headers are kept; just the body is dropped for a caller that
    // does not want one.
    if (!withBody) response->clearMessageBody();
    return 0;
}
