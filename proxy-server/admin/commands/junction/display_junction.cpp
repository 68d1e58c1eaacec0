// The text display of a junction definition, line by line.
#include <cstring>
#include <ctime>
#include <string>

#include "ServerCmds.h"
#include "admin/KVWCommandParser.h"
#include "admin/KVWToken.h"
#include "admin/cmd_output.h"
#include "server/config/kx_config.h"
#include "wwm_msgs.h"

namespace jctcmd {

namespace {

const char* s(const char* text) { return text != nullptr ? text : ""; }

// The name without its base directory and the "/" after it.
std::string withoutBase(const char* name, const char* base) {
    std::string text = s(name);
    if (base == nullptr || *base == '\0') return text;
    const std::string prefix = std::string(base) + "/";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return text;
}

unsigned long typeLine(const tarv_jct_s_t* d, bool vh) {
    switch (d->type) {
        case JCT_TYPE_TCP: return QNFWM1538I;
        case JCT_TYPE_SSL: return QNFWM1539I;
        case JCT_TYPE_TCP_PROXY: return QNFWM1540I;
        case JCT_TYPE_SSL_PROXY: return QNFWM1541I;
        case JCT_TYPE_MUTUAL: return QNFWM1542I;
        default:
            if (!vh) return QNFWM1543I;
            return (d->local.flags & kLocalTcp) != 0 ? QNFWM1544I : QNFWM1545I;
    }
}

unsigned long basicAuthWord(uint32_t bits) {
    switch (bits & kBasicAuthMask) {
        case kBasicAuthIgnore: return QNFWM1554I;
        case kBasicAuthFilter: return QNFWM1555I;
        case kBasicAuthSupply: return QNFWM1556I;
        case kBasicAuthVyn: return QNFWM1557I;
        default: return QNFWM1558I;
    }
}

unsigned long qcWord(uint32_t state) {
    switch (state) {
        case 3: return QNFWM1613I;
        case 2: return QNFWM1614I;
        case 1: return QNFWM1615I;
        default: return QNFWM1558I;
    }
}

void code(unsigned long c, const char* locale, expbuf_s_t* buffer) { add_output_code(c, locale, buffer); }
void newline(expbuf_s_t* buffer) { add_output_newline(buffer); }

void displayServer(const tarv_jct_s_t* d, const tarv_jct_server_s_t& server, int number, const char* locale,
                   bool vh, expbuf_s_t* buffer) {
    add_output_line(QNFWM1591I, locale, buffer, number);
    add_output_line(QNFWM1592I, locale, buffer, uuidText(server.uuid).c_str());
    code(QNFWM1593I, locale, buffer);
    code(server_state_text(server.server_state), locale, buffer);
    newline(buffer);
    code(QNFWM1597I, locale, buffer);
    switch (server.server_op) {
        case SERVER_OP_OFFLINE:
            code(QNFWM1598I, locale, buffer);
            newline(buffer);
            break;
        case SERVER_OP_THROTTLED:
            code(QNFWM1599I, locale, buffer);
            newline(buffer);
            add_output_line(QNFWM1601I, locale, buffer,
                            KVWToken::formatAbsoluteDate(static_cast<std::time_t>(server.when_throttled)).c_str());
            break;
        default:
            code(QNFWM1600I, locale, buffer);
            newline(buffer);
            break;
    }
    const uint32_t type = d->type;
    if (type == JCT_TYPE_TCP_PROXY || type == JCT_TYPE_SSL_PROXY) {
        add_output_line(QNFWM1602I, locale, buffer, s(server.proxy_host));
        add_output_line(QNFWM1603I, locale, buffer, static_cast<unsigned>(server.proxy_port));
    }
    add_output_line(QNFWM1604I, locale, buffer, s(server.host));
    add_output_line(QNFWM1605I, locale, buffer, static_cast<unsigned>(server.port));
    if (type == JCT_TYPE_MUTUAL) add_output_line(QNFWM1606I, locale, buffer, static_cast<unsigned>(server.mutual_ssl_port));
    if (!vh) add_output_line(QNFWM1607I, locale, buffer, s(server.virtual_host));
    if (type == JCT_TYPE_MUTUAL) add_output_line(QNFWM1608I, locale, buffer, s(server.mutual_ssl_virtual_host));
    add_output_line(QNFWM1609I, locale, buffer, s(server.server_dn));
    add_output_string("    ", locale, buffer);
    code(QNFWM1610I, locale, buffer);
    add_output_string(s(server.local_address), locale, buffer);
    newline(buffer);
    add_output_line(QNFWM1611I, locale, buffer, s(server.query_contents_url));
    code(QNFWM1612I, locale, buffer);
    code(qcWord(server.qc_state), locale, buffer);
    newline(buffer);
    display_yes_no_flag(QNFWM1616I, server.flags, JCT_SERVER_CASE_INSENSITIVE, locale, buffer);
    display_yes_no_flag(QNFWM1617I, server.flags, JCT_SERVER_WIN32, locale, buffer);
    add_output_line(QNFWM1618I, locale, buffer, static_cast<int>(server.active_requests));
    add_output_line(QNFWM1619I, locale, buffer, static_cast<int>(server.total_requests));
}

void displayRemote(const tarv_jct_s_t* d, const char* locale, bool vh, expbuf_s_t* buffer) {
    const tarv_extern_jct_s_t& e = d->ext;
    const uint32_t bits = e.flags;
    add_output_line(QNFWM1553I, locale, buffer, admin_message_text(locale, basicAuthWord(bits)).c_str());
    if (e.vyn_target != nullptr && *e.vyn_target != '\0') add_output_line(QNFWM1559I, locale, buffer, e.vyn_target);
    if (e.fsso_conf_file != nullptr && *e.fsso_conf_file != '\0')
        add_output_line(QNFWM1560I, locale, buffer, withoutBase(e.fsso_conf_file, kxcfg.junction_fsso_base_path).c_str());
    else
        add_output_line(QNFWM1561I, locale, buffer);
    display_yes_no_flag(QNFWM1562I, bits, kRvoxSso, locale, buffer);
    code(QNFWM1563I, locale, buffer);
    if (bits & kIdentityHeaders) {
        code(QNFWM1564I, locale, buffer);
        // The header names are the names the back end sees, not text.
        if (bits & kHeaderUser) add_output_string("yt_user ", locale, buffer);
        if (bits & kHeaderLongUser) add_output_string("yt_user_l ", locale, buffer);
        if (bits & kHeaderGroups) add_output_string("yt_groups ", locale, buffer);
        if (bits & kHeaderCreds) add_output_string("yt_creds ", locale, buffer);
    } else {
        code(QNFWM1565I, locale, buffer);
    }
    newline(buffer);
    code(QNFWM1566I, locale, buffer);
    code((bits & kRemoteAddress) ? QNFWM1567I : QNFWM1565I, locale, buffer);
    newline(buffer);
    display_yes_no_flag(QNFWM1568I, bits, kStateful, locale, buffer);
    display_yes_no_flag(QNFWM1569I, bits, kBooleanRule, locale, buffer);
    if (!vh) {
        display_yes_no_flag(QNFWM1570I, bits, kScripting, locale, buffer);
        if (bits & (kScriptOnfocus | kScriptTrailer | kScriptXhtml10 | kScriptInhead)) {
            std::string words;
            for (const auto& [bit, word] : {std::pair<uint32_t, const char*>{kScriptOnfocus, "onfocus"},
                                            {kScriptTrailer, "trailer"},
                                            {kScriptXhtml10, "xhtml10"},
                                            {kScriptInhead, "inhead"}}) {
                if ((bits & bit) == 0) continue;
                if (!words.empty()) words += ' ';
                words += word;
            }
            add_output_line(QNFWM1571I, locale, buffer, words.c_str());
        }
        display_yes_no_flag(QNFWM1572I, bits, kPreserveCookieNames, locale, buffer);
        display_yes_no_flag(QNFWM1573I, bits, kCookieNamePath, locale, buffer);
        display_yes_no_flag(QNFWM1574I, bits, kTransparentPath, locale, buffer);
    }
    display_yes_no_flag(QNFWM1575I, bits, kDelegation, locale, buffer);
    if (bits & kMutualCert) {
        code(QNFWM1576I, locale, buffer);
        code(QNFWM1423I, locale, buffer);
        newline(buffer);
        code(QNFWM1577I, locale, buffer);
        add_output_string(s(e.mutual_auth), locale, buffer);
        newline(buffer);
    } else if (bits & kMutualBasicAuth) {
        code(QNFWM1578I, locale, buffer);
        code(QNFWM1423I, locale, buffer);
        newline(buffer);
        code(QNFWM1579I, locale, buffer);
        // The credential is the user, a newline and the password: only the
        // user is shown.
        const std::string credential = s(e.mutual_auth);
        add_output_string(credential.substr(0, credential.find('\n')), locale, buffer);
        newline(buffer);
    } else {
        code(QNFWM1580I, locale, buffer);
        code(QNFWM1424I, locale, buffer);
        newline(buffer);
    }
    code(QNFWM1581I, locale, buffer);
    if (bits & kRuvoCookie) {
        code(QNFWM1423I, locale, buffer);
        if (bits & kRuvoVersion2) code(QNFWM1582I, locale, buffer);
        newline(buffer);
        code(QNFWM1583I, locale, buffer);
        add_output_string(withoutBase(e.ruvo_keyfile, kxcfg.junction_ruvo_base_path), locale, buffer);
    } else {
        code(QNFWM1424I, locale, buffer);
    }
    newline(buffer);
    display_yes_no_flag(QNFWM1584I, bits, kSessionCookies, locale, buffer);
    if (bits & kRequestEncoding) {
        static const unsigned long kEncodings[] = {QNFWM1586I, QNFWM1587I, QNFWM1588I, QNFWM1589I};
        code(QNFWM1585I, locale, buffer);
        code(kEncodings[e.request_encoding & 3], locale, buffer);
        newline(buffer);
    }
    if (vh) add_output_line(QNFWM1590I, locale, buffer, e.server_count > 0 ? s(e.servers[0].virtual_host) : "");
    for (int i = 0; i < e.server_count; ++i) displayServer(d, e.servers[i], i + 1, locale, vh, buffer);
}

}  // namespace

unsigned long server_state_text(uint32_t state) {
    switch (state) {
        case 3: return QNFWM1594I;
        case 2: return QNFWM1595I;
        case 0: return QNFWM1596I;
        default: return QNFWM1558I;
    }
}

void display_yes_no_flag(unsigned long label, uint32_t bits, uint32_t bit, const char* locale, expbuf_s_t* buffer) {
    code(label, locale, buffer);
    code((bits & bit) != 0 ? QNFWM1423I : QNFWM1424I, locale, buffer);
    newline(buffer);
}

unsigned long display_junction(const tarv_jct_s_t* d, const char* locale, bool vh, expbuf_s_t* buffer) {
    add_output_line(vh ? QNFWM1537I : QNFWM1536I, locale, buffer, s(d->jct_point));
    add_output_line(typeLine(d, vh), locale, buffer);
    if (d->hard_limit < 1) add_output_line(QNFWM1547I, locale, buffer);
    else add_output_line(QNFWM1546I, locale, buffer, static_cast<int>(d->hard_limit));
    if (d->soft_limit < 1) add_output_line(QNFWM1549I, locale, buffer);
    else add_output_line(QNFWM1548I, locale, buffer, static_cast<int>(d->soft_limit));
    add_output_line(QNFWM1550I, locale, buffer, static_cast<int>(d->active_workers));
    const uint32_t flags = hasServers(d->type) ? d->ext.flags : d->local.flags;
    if ((flags & kPartner) != 0) add_output_line(QNFWM1551I, locale, buffer, s(d->partner));
    if (d->replica_set != nullptr && *d->replica_set != '\0') add_output_line(QNFWM1552I, locale, buffer, d->replica_set);
    if (hasServers(d->type)) {
        displayRemote(d, locale, vh, buffer);
    } else {
        const bool fixedPath =
            kxcfg.junction_local_junction_file_path != nullptr && *kxcfg.junction_local_junction_file_path != '\0';
        if (!fixedPath) add_output_line(QNFWM1620I, locale, buffer, s(d->local.local_dir));
        if (d->local.virtual_host != nullptr && *d->local.virtual_host != '\0')
            add_output_line(QNFWM1590I, locale, buffer, d->local.virtual_host);
    }
    return 0;
}

}  // namespace jctcmd
