#include "jct_cmd_support.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "admin/KVWCommandParser.h"
#include "admin/cmd_options.h"
#include "admin/cmd_output.h"
#include "dvweb/KVWSocketUtil.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/SSLJunctionServer.h"
#include "junctions/remote/SSLProxyJunctionServer.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "junctions/remote/TCPProxyJunctionServer.h"
#include "kv_uuid.h"
#include "wad_msgs.h"
#include "webcore/kvw_net.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace jctcmd {

namespace {

const std::string* option(const KVWFoundOptionList& options, const char* name, bool* given) {
    const std::string* value = nullptr;
    *given = get_option_from_list(options, name, &value) != 0;
    return value;
}

// The decimal value's low 16 bits (0 for anything else).
int portOf(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    return static_cast<int>(value & 0xffff);
}

bool isProxyType(uint32_t type) { return type == JCT_TYPE_TCP_PROXY || type == JCT_TYPE_SSL_PROXY; }
bool isSslType(uint32_t type) { return type == JCT_TYPE_SSL || type == JCT_TYPE_SSL_PROXY || type == JCT_TYPE_MUTUAL; }

// Reaches the new server once, as its junction would; a server that does
// not answer is still added, with the reason in the answer.
void testServer(const tarv_jct_s_t* definition, const tarv_jct_server_s_t* record, const char* locale, bool vhost,
                expbuf_s_t* buffer) {
    std::unique_ptr<JunctionServer> server;
    switch (definition->type) {
        case JCT_TYPE_TCP: server = std::make_unique<TCPJunctionServer>(record->uuid); break;
        case JCT_TYPE_SSL: server = std::make_unique<SSLJunctionServer>(record->uuid); break;
        case JCT_TYPE_TCP_PROXY: server = std::make_unique<TCPProxyJunctionServer>(record->uuid); break;
        case JCT_TYPE_SSL_PROXY: server = std::make_unique<SSLProxyJunctionServer>(record->uuid); break;
        default: return;  // mutual junction servers are not tested
    }
    JunctionConfig settings;
    settings.initialize(definition->jct_point);
    std::string presented;
    unsigned long status = server->buildFrom(definition->jct_point, record, &settings);
    if (status == 0) status = server->testConnection(&presented);
    if (status == 0) return;
    add_output_line(QNFWA1222E, locale, buffer);
    add_output_line(status, locale, buffer);
    if (status == QNFYT1216E) add_output_line(pick(vhost, QNFWM1432I, QNFWM2065I), locale, buffer);
    if (status == QNFYT1218E) add_output_line(pick(vhost, QNFWM1472I, QNFWM2066I), locale, buffer, presented.c_str());
}

}  // namespace

bool isVirtualHost(const KVWTokenList& arguments) {
    return !arguments.empty() && !arguments[0].lower().empty() && arguments[0].lower()[0] == 'v';
}

unsigned long get_mount_point(const KVWTokenList& arguments, bool vhost, const char* locale, expbuf_s_t* buffer,
                              std::string* point) {
    const size_t at = vhost ? 2 : 1;
    if (arguments.size() <= at || arguments[at].text().empty()) {
        const unsigned long code = pick(vhost, QNFWM1315E, QNFWM2088E);
        add_output_line(code, locale, buffer);
        return code;
    }
    const std::string& text = arguments[at].text();
    if (!vhost && text[0] != '/') {
        add_output_line(QNFWM2090E, locale, buffer);
        return QNFWM2090E;
    }
    if (vhost && text.find('/') != std::string::npos) {
        add_output_line(QNFWM2089E, locale, buffer);
        return QNFWM2089E;
    }
    *point = text;
    return 0;
}

std::string get_pobj_for_jct(const KVWTokenList& arguments, bool vhost) {
    const size_t at = vhost ? 2 : 1;
    if (arguments.size() <= at || arguments[at].text().empty()) return "/";
    const std::string& text = arguments[at].text();
    if (!vhost) return text[0] == '/' ? text : "/";
    return text.find('/') == std::string::npos ? "/@" + text : "/";
}

bool hasServers(uint32_t type) {
    return type == JCT_TYPE_TCP || type == JCT_TYPE_SSL || type == JCT_TYPE_TCP_PROXY || type == JCT_TYPE_SSL_PROXY ||
           type == JCT_TYPE_MUTUAL;
}

std::string uuidText(const kv_uuid_t& uuid) {
    char* text = nullptr;
    unsigned long st = 0;
    kv_uuid_to_string(&uuid, &text, &st);
    if (st != 0 || text == nullptr) return {};
    std::string out = text;
    kv_uuid_string_free(&text, &st);
    return out;
}

char* dup(const std::string& text, bool emptyIsNull) {
    if (text.empty() && emptyIsNull) return nullptr;
    return strdup(text.c_str());
}

unsigned long create_tp_jct_server(const KVWFoundOptionList& options, tarv_jct_s_t* definition, int defaultPort,
                                   int defaultSslPort, int index, const char* locale, bool vhost, bool adding,
                                   expbuf_s_t* detail, expbuf_s_t* out) {
    tarv_jct_server_s_t& server = definition->ext.servers[index];
    const uint32_t type = definition->type;
    const uint32_t bits = definition->ext.flags;
    bool given = false;
    // 1. The host.
    const std::string* host = option(options, "-h", &given);
    if (host == nullptr) return pick(vhost, QNFWM1320E, QNFWM2058E);
    // 2. The port.
    int port = defaultPort;
    if (const std::string* p = option(options, "-p", &given); p != nullptr) {
        port = portOf(*p);
        if (port == 0) {
            add_output_line(QNFWM1321E, locale, detail, p->c_str());
            return QNFWM1321E;
        }
    }
    // 3. The proxy, or the SSL port of a mutual junction.
    bool hasProxyPort = false;
    const std::string* proxyPortText = option(options, "-P", &hasProxyPort);
    const std::string* proxyHost = option(options, "-H", &given);
    int proxyPort = 0;
    int sslPort = defaultSslPort;
    if (proxyHost != nullptr) {
        if (proxyPortText == nullptr) return QNFWM1323E;
        if (!isProxyType(type)) return pick(vhost, QNFWM1517E, QNFWM2059E);
        proxyPort = portOf(*proxyPortText);
        if (proxyPort == 0) {
            add_output_line(QNFWM1322E, locale, detail, proxyPortText->c_str());
            return QNFWM1322E;
        }
    } else if (type == JCT_TYPE_MUTUAL) {
        if (proxyPortText != nullptr) {
            sslPort = portOf(*proxyPortText);
            if (sslPort == 0) {
                add_output_line(QNFWM1321E, locale, detail, proxyPortText->c_str());
                return QNFWM1321E;
            }
        }
    } else if (isProxyType(type)) {
        return hasProxyPort ? pick(vhost, QNFWM1518E, QNFWM2060E) : pick(vhost, QNFAD0794I, QNFWM2061I);
    } else if (hasProxyPort) {
        return pick(vhost, QNFWM1524E, QNFWM2059E);
    }
    // 4. The host (or the proxy) must resolve.
    {
        char* canonical = nullptr;
        struct sockaddr* address = nullptr;
        socklen_t length = 0;
        unsigned long st = 0;
        dvwinet_gethostbyname3(proxyHost != nullptr ? proxyHost->c_str() : host->c_str(), &canonical, &address,
                               &length, 0, &st);
        std::free(canonical);
        std::free(address);
        if (st != 0) return st;
    }
    // 5. The server's identifier.
    if (const std::string* uuid = option(options, "-u", &given); given) {
        if ((bits & kStateful) == 0) return pick(vhost, QNFWM1419E, QNFWM2062E);
        unsigned long st = 0;
        kv_uuid_from_string(uuid != nullptr ? uuid->c_str() : "", &server.uuid, &st);
        if (st != 0 || uuid == nullptr) return pick(vhost, QNFWM1420E, QNFWM2064E);
    } else {
        unsigned long st = 0;
        kv_uuid_create(&server.uuid, &st);
        if (st != 0) return st;
    }
    // 6. The certificate's distinguished name.
    const std::string* dn = option(options, "-D", &given);
    if (given && !isSslType(type)) return pick(vhost, QNFWM1427E, QNFWM2063E);
    // 7. A mutual junction's two ports differ.
    if (type == JCT_TYPE_MUTUAL && port == sslPort) {
        add_output_line(QNFWM1527E, locale, detail);
        return QNFWA1216E;
    }
    // 8. The local address.
    const std::string* localAddress = option(options, "-a", &given);
    if (localAddress != nullptr) {
        int fd = -1;
        const unsigned long st = KVWSocketUtil::bind(localAddress->c_str(), &fd);
        if (fd >= 0) ::close(fd);
        if (st != 0) {
            add_output_line(QNFWM4045E, locale, detail, localAddress->c_str());
            return QNFWM4045E;
        }
    }
    // 9. The record.
    server.type = type;
    server.host = dup(*host);
    server.port = port;
    server.mutual_ssl_port = type == JCT_TYPE_MUTUAL ? sslPort : 0;
    if (type == JCT_TYPE_MUTUAL) {
        if (const std::string* v = option(options, "-V", &given); v != nullptr) server.mutual_ssl_virtual_host = dup(*v);
    }
    if (proxyHost != nullptr) {
        server.proxy_host = dup(*proxyHost);
        server.proxy_port = proxyPort;
    }
    std::string virtualHost;
    if (const std::string* v = option(options, "-v", &given); v != nullptr) virtualHost = *v;
    if (vhost && virtualHost.empty()) {
        if (adding) {
            const char* first = definition->ext.server_count > 0 && index > 0 ? definition->ext.servers[0].virtual_host
                                                                              : nullptr;
            if (first == nullptr || *first == '\0') return QNFWM2091E;
            virtualHost = first;
        } else {
            virtualHost = *host;
            if (port != defaultPort) virtualHost += ":" + std::to_string(port);
        }
    }
    server.virtual_host = dup(virtualHost);
    if (const std::string* q = option(options, "-q", &given); q != nullptr) server.query_contents_url = dup(*q);
    if (dn != nullptr) server.server_dn = dup(*dn);
    if (localAddress != nullptr) server.local_address = dup(*localAddress);
    server.jct_flags = bits;
    if (definition->ext.mutual_auth != nullptr) server.mutual_auth = strdup(definition->ext.mutual_auth);
    uint32_t serverFlags = 0;
    if (get_option_from_list(options, "-i", nullptr)) serverFlags |= JCT_SERVER_CASE_INSENSITIVE;
    if (get_option_from_list(options, "-w", nullptr)) serverFlags |= JCT_SERVER_CASE_INSENSITIVE | JCT_SERVER_WIN32;
    if (vhost) serverFlags |= kVirtualHost;
    server.flags = serverFlags;
    server.server_op = SERVER_OP_ONLINE;
    // 10. The connection test.
    testServer(definition, &server, locale, vhost, out);
    return 0;
}

}  // namespace jctcmd

namespace jctcmd {

void display_build_failure(unsigned long heading, unsigned long status, const expbuf_s_t* detail, const char* locale,
                           expbuf_s_t* buffer) {
    if (detail == nullptr || detail->length == 0) {
        display_cmd_failure(heading, status, locale, buffer);
        return;
    }
    add_output_line(heading, locale, buffer);
    expbuf_append(buffer, detail->data, detail->length);
}

}  // namespace jctcmd
