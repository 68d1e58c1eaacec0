// "create" and "virtualhost create": a new junction with its first server,
// or a local junction.
#include "CreateCmd.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "admin/OptCmdParser.h"
#include "admin/cmd_options.h"
#include "admin/cmd_output.h"
#include "authn/authn_cache.h"
#include "dvweb/SSLConnection.h"
#include "junctions/JunctionConfig.h"
#include "junctions/jct_interface.h"
#include "junctions/sso/FssoConfig.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "kv/kv_stanza.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace jctcmd {

namespace {

struct TypeRow {
    const char* word;
    uint32_t type;
    int port;
    int sslPort;
    bool regular;
    bool virtualHost;
    bool localTcp;
};

constexpr TypeRow kTypes[] = {
    {"tcp", JCT_TYPE_TCP, 80, 0, true, true, false},
    {"ssl", JCT_TYPE_SSL, 443, 0, true, true, false},
    {"tcpproxy", JCT_TYPE_TCP_PROXY, 80, 0, true, true, false},
    {"sslproxy", JCT_TYPE_SSL_PROXY, 443, 0, true, true, false},
    {"mutual", JCT_TYPE_MUTUAL, 80, 443, true, false, false},
    {"local", JCT_TYPE_LOCAL, 0, 0, true, false, false},
    {"localtcp", JCT_TYPE_LOCAL, 0, 0, false, true, true},
    {"localssl", JCT_TYPE_LOCAL, 0, 0, false, true, false},
};

// The option letters each remote type accepts.
const char* typeOptions(uint32_t type, bool vhost) {
    if (!vhost) {
        switch (type) {
            case JCT_TYPE_TCP: return "fb:c:rD:ih:p:q:st:T:v:wu:jJ:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:";
            case JCT_TYPE_SSL: return "fb:c:rD:ih:p:q:st:T:v:wu:jJ:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:CK:";
            case JCT_TYPE_TCP_PROXY: return "fb:c:rD:ih:p:q:st:T:v:wu:jJ:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:H:P:";
            case JCT_TYPE_SSL_PROXY: return "fb:c:rD:ih:p:q:st:T:v:wu:jJ:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:CH:P:K:";
            case JCT_TYPE_MUTUAL: return "fb:c:rD:ih:p:q:st:T:v:wu:jJ:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:CP:K:V:";
            default: return "";
        }
    }
    switch (type) {
        case JCT_TYPE_TCP: return "g:z:fb:c:rD:ih:p:q:st:T:v:wu:BU:W:l:L:kAF:Z:S:Re:2Ya:";
        case JCT_TYPE_SSL: return "g:z:fb:c:rD:ih:p:q:st:T:v:wu:BU:W:l:L:kAF:Z:S:Re:2Ya:CK:";
        case JCT_TYPE_TCP_PROXY: return "g:z:fb:c:rD:ih:p:q:st:T:v:wu:BU:W:l:L:kAF:Z:S:Re:2Ya:H:P:";
        case JCT_TYPE_SSL_PROXY: return "g:z:fb:c:rD:ih:p:q:st:T:v:wu:BU:W:l:L:kAF:Z:S:Re:2Ya:H:P:CK:";
        default: return "";
    }
}

const std::string* value(const KVWFoundOptionList& options, const char* name) {
    const std::string* v = nullptr;
    get_option_from_list(options, name, &v);
    return v;
}

bool has(const KVWFoundOptionList& options, const char* name) {
    return get_option_from_list(options, name, nullptr) != 0;
}

// Digits only, 0 to 100.
bool get_percent(const std::string& text, int32_t* percent) {
    if (text.empty() || text.size() > 3) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const int v = std::atoi(text.c_str());
    if (v > 100) return false;
    *percent = v;
    return true;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        words.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return words;
        start = comma + 1;
    }
}

bool lowerEquals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Whether the configuration has the federated sign-on stanza of the point.
bool rvoxStanzaExists(const std::string& stanza) {
    const std::string file = JunctionConfig::configFile();
    if (file.empty()) return false;
    unsigned long st = 0;
    stanzaFile* reader = stzFileOpen(file.c_str(), STZ_FLAG_READ, &st);
    if (reader == nullptr) return false;
    const bool found = stzMoveStanza(reader, stanza.c_str()) == 1;
    stzFileClose(reader);
    return found;
}

// The remote definition: the checks in their order, then the first server.
unsigned long create_tp_jct(const KVWFoundOptionList& options, int defaultPort, int defaultSslPort,
                            const char* locale, bool vh, const char* types, uint32_t initialBits, expbuf_s_t* detail,
                            expbuf_s_t* out, tarv_jct_s_t* definition) {
    const uint32_t type = definition->type;
    const bool ssl = type == JCT_TYPE_SSL || type == JCT_TYPE_SSL_PROXY;
    const bool sslOrMutual = ssl || type == JCT_TYPE_MUTUAL;
    uint32_t bits = initialBits;
    // 1. Options of other types.
    if (has(options, "-P") && type != JCT_TYPE_TCP_PROXY && type != JCT_TYPE_SSL_PROXY && type != JCT_TYPE_MUTUAL)
        return pick(vh, QNFWM1524E, QNFWM2059E);
    if (has(options, "-V") && type != JCT_TYPE_MUTUAL) {
        add_output_line(QNFWM1528E, locale, detail);
        return QNFWA1216E;
    }
    if (const unsigned long st = check_options(types, options, locale, detail); st != 0) return st;
    // 2. Basic authentication.
    if (has(options, "-b")) {
        const std::string* mode = value(options, "-b");
        static const struct {
            const char* word;
            uint32_t bit;
        } kModes[] = {{"ignore", kBasicAuthIgnore}, {"filter", kBasicAuthFilter}, {"supply", kBasicAuthSupply},
                      {"vyn", kBasicAuthVyn}};
        uint32_t bit = 0;
        for (const auto& m : kModes)
            if (mode != nullptr && *mode == m.word) bit = m.bit;
        if (bit == 0) return QNFWM1302E;
        bits |= bit;
    } else {
        bits |= kBasicAuthFilter;
    }
    // 3. Delegation.
    if (has(options, "-C")) {
        if (!ssl) return pick(vh, QNFWM1435E, QNFWM2051E);
        if (has(options, "-B")) return QNFWM1523E;
        bits |= kDelegation | kIdentityHeaders | kHeaderUser | kHeaderGroups | kHeaderCreds | kHeaderLongUser;
    }
    // 5. The credential-vault target goes with "-b vyn" only.
    const bool vyn = (bits & kBasicAuthVyn) != 0;
    if (has(options, "-T") && !vyn) return pick(vh, QNFWM1324E, QNFWM2052E);
    if (vyn && value(options, "-T") == nullptr) return pick(vh, QNFWM1325E, QNFWM2053E);
    if (const std::string* target = value(options, "-T")) definition->ext.vyn_target = dup(*target);
    // 6. Flags without values.
    static const struct {
        const char* name;
        uint32_t bit;
    } kFlags[] = {{"-s", kStateful},           {"-R", kBooleanRule},     {"-j", kScripting},
                  {"-r", kRemoteAddress},      {"-k", kSessionCookies},  {"-n", kPreserveCookieNames},
                  {"-I", kCookieNamePath},     {"-x", kTransparentPath}};
    for (const auto& f : kFlags)
        if (has(options, f.name)) bits |= f.bit;
    // 8. Mutual authentication by certificate.
    if (const bool cert = has(options, "-K"); cert) {
        if (!sslOrMutual) return pick(vh, QNFWM1437E, QNFWM2055E);
        const std::string* label = value(options, "-K");
        if (label == nullptr || !SSLConnection::verifyKeyLabel(label->c_str())) return QNFWM1471I;
        bits |= kMutualCert;
        definition->ext.mutual_auth = dup(*label);
    }
    // 9. Mutual authentication by basic authentication.
    if (has(options, "-B")) {
        if (!sslOrMutual) return pick(vh, QNFWM1437E, QNFWM2055E);
        if (has(options, "-K")) return pick(vh, QNFWM1436E, QNFWM2054E);
        const std::string* user = value(options, "-U");
        const std::string* password = value(options, "-W");
        if (user == nullptr || password == nullptr) return pick(vh, QNFWM1439E, QNFWM2056E);
        if (has(options, "-b")) return pick(vh, QNFWM1438E, QNFWM2057E);
        if (has(options, "-C")) return QNFWM1523E;
        bits |= kMutualBasicAuth;
        definition->ext.mutual_auth = dup(*user + "\n" + *password);
    }
    // 10. Token cookies for the back end.
    const bool ruvo = has(options, "-A");
    if (ruvo ? (value(options, "-F") == nullptr || value(options, "-Z") == nullptr)
             : (has(options, "-F") || has(options, "-Z") || has(options, "-2")))
        return QNFWM1507E;
    if (ruvo) {
        bits |= kRuvoCookie;
        if (has(options, "-2")) bits |= kRuvoVersion2;
        definition->ext.ruvo_keyfile_pwd = dup(*value(options, "-Z"));
    }
    // 11. Forms single sign-on.
    if (const std::string* fsso = value(options, "-S")) {
        std::string file = *fsso;
        if (kxcfg.junction_fsso_base_path != nullptr && *kxcfg.junction_fsso_base_path != '\0') {
            if (file.find('/') != std::string::npos) return QNFWM1532E;
            file = std::string(kxcfg.junction_fsso_base_path) + "/" + file;
        }
        FssoConfig reader;
        std::string complaints;
        unsigned long st = 0;
        const bool caseSensitive = !has(options, "-i") && !has(options, "-w");
        reader.readConfigFile(file.c_str(), caseSensitive, &complaints, &st);
        if (st != 0) {
            add_output_string(complaints, locale, detail);
            if (!complaints.empty() && complaints.back() != '\n') add_output_newline(detail);
            return st;
        }
        definition->ext.fsso_conf_file = dup(file);
    }
    // 12. Federated single sign-on.
    if (has(options, "-Y")) {
        const std::string stanza = std::string("rvoxsso:") + definition->jct_point;
        if (!rvoxStanzaExists(stanza)) {
            add_output_line(QNFWM4041E, locale, detail, stanza.c_str(), definition->jct_point);
            return QNFWM4042E;
        }
        bits |= kRvoxSso;
    }
    // 13. The request encoding.
    uint32_t encoding = 1;
    if (has(options, "-e")) {
        static const char* const kEncodings[] = {"utf8_bin", "utf8_uri", "lcp_bin", "lcp_uri"};
        const std::string* word = value(options, "-e");
        bool known = false;
        for (uint32_t i = 0; i < 4 && word != nullptr; ++i) {
            if (*word == kEncodings[i]) {
                encoding = i;
                known = true;
            }
        }
        if (!known) return QNFWM4037E;
    }
    bits |= kRequestEncoding;
    definition->ext.request_encoding = encoding;
    // 4. The identity headers.
    if (const std::string* headers = value(options, "-c")) {
        for (const std::string& word : splitCommas(*headers)) {
            if (word == "yt-user" || word == "yt_user") bits |= kHeaderUser;
            else if (word == "yt-user-l" || word == "yt_user_l") bits |= kHeaderLongUser;
            else if (word == "yt-groups" || word == "yt_groups") bits |= kHeaderGroups;
            else if (word == "yt-creds" || word == "yt_creds") bits |= kHeaderCreds;
            else if (word == "all") bits |= kHeaderUser | kHeaderGroups | kHeaderCreds;
            else return QNFWM1502I;
        }
        bits |= kIdentityHeaders;
    }
    // 7. The options of the junction identification script (with -j).
    if (const std::string* script = value(options, "-J"); script != nullptr) {
        uint32_t scriptBits = 0;
        for (const std::string& word : splitCommas(*script)) {
            if (lowerEquals(word, "onfocus")) scriptBits |= kScriptOnfocus;
            else if (lowerEquals(word, "trailer")) scriptBits |= kScriptTrailer;
            else if (lowerEquals(word, "inhead")) scriptBits |= kScriptInhead;
            else if (lowerEquals(word, "xhtml10")) scriptBits |= kScriptXhtml10;
            else return QNFWM1522E;
            if ((scriptBits & kScriptOnfocus) && (scriptBits & kScriptXhtml10)) scriptBits &= ~kScriptXhtml10;
            if ((scriptBits & kScriptTrailer) && (scriptBits & kScriptInhead)) scriptBits &= ~kScriptInhead;
        }
        if (bits & kScripting) bits |= scriptBits;
    }
    // 10, last: the key file below its directory.
    if (ruvo) {
        std::string keyFile = *value(options, "-F");
        if (kxcfg.junction_ruvo_base_path != nullptr && *kxcfg.junction_ruvo_base_path != '\0') {
            if (keyFile.find('/') != std::string::npos) return QNFWM1531E;
            keyFile = std::string(kxcfg.junction_ruvo_base_path) + "/" + keyFile;
        }
        definition->ext.ruvo_keyfile = dup(keyFile);
    }
    definition->ext.type = type;
    definition->ext.flags = bits;
    // 14. The first server.
    definition->ext.servers = static_cast<tarv_jct_server_s_t*>(std::calloc(1, sizeof(tarv_jct_server_s_t)));
    if (definition->ext.servers == nullptr) return QNFWA0150E;
    definition->ext.server_count = 1;
    return create_tp_jct_server(options, definition, defaultPort, defaultSslPort, 0, locale, vh, false, detail, out);
}

unsigned long create_local_jct(const KVWFoundOptionList& options, const TypeRow& row, const char* locale, bool vh,
                               expbuf_s_t* detail, tarv_jct_s_t* definition) {
    if (kxcfg.junction_disable_local_junctions) return QNFWM2094I;
    const bool fixedPath =
        kxcfg.junction_local_junction_file_path != nullptr && *kxcfg.junction_local_junction_file_path != '\0';
    const char* letters = vh ? (fixedPath ? "g:z:v:ft:l:L:" : "g:z:v:ft:l:L:d:") : (fixedPath ? "ft:l:L:" : "ft:l:L:d:");
    if (const unsigned long st = check_options(letters, options, locale, detail); st != 0) return st;
    const std::string* virtualHost = value(options, "-v");
    if (vh && virtualHost == nullptr) return QNFWM2067E;
    std::string root;
    if (fixedPath) root = kxcfg.junction_local_junction_file_path;
    else if (const std::string* d = value(options, "-d")) root = *d;
    else return pick(vh, QNFWM1327E, QNFWM2068E);
    for (char& c : root)
        if (c == '\\') c = '/';
    definition->local.local_dir = dup(root);
    if (virtualHost != nullptr) definition->local.virtual_host = dup(*virtualHost);
    definition->local.flags = (vh ? kVirtualHost : 0) | (row.localTcp ? kLocalTcp : 0);
    return 0;
}

}  // namespace

unsigned long CreateCmd::doHandleCommand(azn_creds_h_t, const char* locale, azn_attrlist_h_t, expbuf_s_t* buffer,
                                         azn_attrlist_h_t*) {
    const bool vh = vhost();
    const auto* parser = static_cast<const OptCmdParser*>(parser_);
    // 1. The options the parser accepts.
    if (const unsigned long st = check_options(parser->optionString().c_str(), options_, locale, buffer); st != 0)
        return st;
    // 2. The type.
    const std::string* typeWord = value(options_, "-t");
    if (typeWord == nullptr) {
        const unsigned long code = pick(vh, QNFWM1314E, QNFWM2047E);
        add_output_line(code, locale, buffer);
        return code;
    }
    const TypeRow* row = nullptr;
    for (const TypeRow& r : kTypes)
        if (*typeWord == r.word && (vh ? r.virtualHost : r.regular)) row = &r;
    if (row == nullptr) {
        const unsigned long code = pick(vh, QNFWM1481I, QNFWM2039I);
        add_output_line(code, locale, buffer);
        return code;
    }
    // 3. The worker-thread limits.
    int32_t soft = 0, hard = 0;
    for (const auto& [name, limit] : {std::pair<const char*, int32_t*>{"-l", &soft}, {"-L", &hard}}) {
        if (!has(options_, name)) continue;
        const std::string* text = value(options_, name);
        if (text == nullptr || !get_percent(*text, limit)) {
            const unsigned long code = pick(vh, QNFWM1491I, QNFWM2048I);
            add_output_line(code, locale, buffer);
            return code;
        }
    }
    if (soft > hard || (hard > 0 && soft == 0)) {
        const unsigned long code = pick(vh, QNFWM1492I, QNFWM2049I);
        add_output_line(code, locale, buffer);
        return code;
    }
    // 4. The point or label.
    std::string point;
    if (const unsigned long st = get_mount_point(arguments_, vh, locale, buffer, &point); st != 0) return st;

    tarv_jct_s_t definition;
    jct_init(&definition);
    definition.jct_point = dup(point, false);
    definition.type = row->type;
    definition.soft_limit = soft;
    definition.hard_limit = hard;
    // 5. The partner and the replica set of a virtual host junction.
    if (vh) {
        if (const std::string* partner = value(options_, "-g")) definition.partner = dup(*partner);
        if (authn_cache_is_remote()) {
            const std::string* replicaSet = value(options_, "-z");
            if (replicaSet == nullptr) {
                add_output_line(QNFAD0752E, locale, buffer, point.c_str());
                jct_destroy(&definition);
                return QNFAD0753E;
            }
            unsigned long st = 0;
            KXCacheKey* key = authn_cache_get_key(replicaSet->c_str(), &st);
            free_session_id(&key);
            if (st != 0) {
                if (st == QNFNS1065E) add_output_line(QNFNS1064E, locale, buffer, replicaSet->c_str());
                else add_output_line(st, locale, buffer);
                jct_destroy(&definition);
                return st;
            }
            definition.replica_set = dup(*replicaSet);
        } else if (has(options_, "-z")) {
            add_output_line(QNFWM1299E, locale, buffer, 'z');
            jct_destroy(&definition);
            return QNFAD0321E;
        }
    }
    // 6. The definition of the type.
    Scratch detail;
    unsigned long status = 0;
    if (row->type == JCT_TYPE_LOCAL) {
        status = create_local_jct(options_, *row, locale, vh, &detail.buffer, &definition);
    } else {
        const uint32_t initialBits = (vh ? kVirtualHost : 0) | (definition.partner != nullptr ? kPartner : 0);
        status = create_tp_jct(options_, row->port, row->sslPort, locale, vh, typeOptions(row->type, vh),
                               initialBits, &detail.buffer, buffer, &definition);
    }
    if (status == 0 && row->type == JCT_TYPE_LOCAL && definition.partner != nullptr) definition.local.flags |= kPartner;
    // 7. A failed build.
    const unsigned long failureHeading = pick(vh, QNFWM1318E, QNFWM2041E);
    if (status != 0) {
        display_build_failure(failureHeading, status, &detail.buffer, locale, buffer);
        jct_destroy(&definition);
        return status;
    }
    // 8. An existing junction is replaced only with -f.
    tarv_jct_s_t existing;
    jct_init(&existing);
    jct_fetch(point.c_str(), tableKind(vh), &existing, &status);
    jct_destroy(&existing);
    if (status == 0 && !has(options_, "-f")) {
        add_output_line(pick(vh, QNFWM1316W, QNFWM2050W), locale, buffer, point.c_str());
        add_output_line(pick(vh, QNFWM1476I, QNFWM2040I), locale, buffer);
        jct_destroy(&definition);
        return pick(vh, QNFWM1316W, QNFWM2050W);
    }
    if (status == 0 || status == QNFWA1201E) jct_set(&definition, tableKind(vh), &status);
    jct_destroy(&definition);
    if (status != 0) {
        display_cmd_failure(failureHeading, status, locale, buffer);
        return status;
    }
    // 9. Done.
    add_output_line(pick(vh, QNFWM1319I, QNFWM2042I), locale, buffer, point.c_str());
    return 0;
}

}  // namespace jctcmd
