// The junction file format: writing a definition record as elements and
// filling one from the parser's events.
#include "junctions/kvKXjuncent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "junctions/migrationException.h"
#include "kv_uuid.h"
#include "webcore/dvw_base64.h"

// Turns a junction record into a JUNCTION element and fills a record from one. Write() walks the
// record and emits an element for each value, while Read() hands control to the ifile parser,
// whose events arrive in handleStartTag(), handleData() and handleEndTag(). Flags are empty
// elements and take effect at their start tag; texts and numbers are stored when their data
// arrives, matched by currentElement. Order matters: the junction type decides which elements are
// accepted and where they go, and a server element belongs to the entry opened last. Failures are
// thrown as exceptions, for the caller to catch.
const char* const kvKXjuncent::objTag = "JUNCTION";
const char* const kvKXjuncent::objType = "KXROUTE";
const char* const kvKXjuncent::jctVersion = "VERSION";
const char* const kvKXjuncent::junctionNameTag = "NAME";
const char* const kvKXjuncent::junctionTypeTag = "JUCTYPE";
const char* const kvKXjuncent::threadHardLimitTag = "HARDLIMIT";
const char* const kvKXjuncent::threadSoftLimitTag = "SOFTLIMIT";
const char* const kvKXjuncent::PartnerTag = "PARTNER";
const char* const kvKXjuncent::ReplicaSetTag = "REPLICASET";
const char* const kvKXjuncent::basicAuthTag = "BASICAUTH";
const char* const kvKXjuncent::VYNtargetTag = "VYNTARGET";
const char* const kvKXjuncent::clientIDTag = "CLIENTID";
const char* const kvKXjuncent::mutualAuthnBATag = "MUTAUTHBA";
const char* const kvKXjuncent::mutualAuthnBAUPTag = "MUTAUTHBAUP";
const char* const kvKXjuncent::mutualAuthnCertTag = "MUTAUTHCERT";
const char* const kvKXjuncent::mutualAuthnCertLabelTag = "MUTAUTHCERTLABEL";
const char* const kvKXjuncent::scriptCookieTag = "SCRIPTCOOKIE";
const char* const kvKXjuncent::scriptCookieFocusTag = "SCRIPTCOOKIEUSEFOCUS";
const char* const kvKXjuncent::scriptCookieTrailerTag = "SCRIPTCOOKIETRAILER";
const char* const kvKXjuncent::scriptCookieHEADTag = "SCRIPTCOOKIEHEAD";
const char* const kvKXjuncent::scriptCookieToSpecTag = "SCRIPTCOOKIETOSPEC";
const char* const kvKXjuncent::cookieNameIncludePathTag = "COOKIENAMEINCLUDEPATH";
const char* const kvKXjuncent::transparentPathTag = "TRANSPARENTPATH";
const char* const kvKXjuncent::rvoxSSOTag = "RVOXJCTSSO";
const char* const kvKXjuncent::remoteAddressTag = "REMOTEADDRESS";
const char* const kvKXjuncent::YTSSLTag = "YTSSL";
const char* const kvKXjuncent::VirtualHostJctTag = "VIRTUALHOSTJCT";
const char* const kvKXjuncent::VirtualHostIsPartnerTag = "ISPARTNER";
const char* const kvKXjuncent::stateTag = "STATEFUL";
const char* const kvKXjuncent::ruleReasonTag = "RULEREASON";
const char* const kvKXjuncent::sessionCookieTag = "SESSIONCOOKIE";
const char* const kvKXjuncent::fssoConfFileTag = "FSSOCONFFILE";
const char* const kvKXjuncent::ruvoKeyfileTag = "RUVOKEYFILE";
const char* const kvKXjuncent::ruvoKeyfilePasswdTag = "RUVOKEYFILEPASSWD";
const char* const kvKXjuncent::ruvoV2Tag = "RUVOVERSION2";
const char* const kvKXjuncent::preserveCookieNamesTag = "PRESERVECOOKIENAMES";
const char* const kvKXjuncent::requestEncodingTag = "REQUESTENCODING";
const char* const kvKXjuncent::dfsLocDirTag = "DFSLOCDIR";
const char* const kvKXjuncent::JctVHLocalTCPTag = "LOCAL_TCP";
const char* const kvKXjuncent::virtHostnameTag = "VIRTHOSTNM";
const char* const kvKXjuncent::minQopTag = "MINQOP";
const char* const kvKXjuncent::uuidTag = "UUID";
const char* const kvKXjuncent::TCPhostTag = "TCPHOST";
const char* const kvKXjuncent::TCPportTag = "TCPPORT";
const char* const kvKXjuncent::hostTag = "HOST";
const char* const kvKXjuncent::portTag = "PORT";
const char* const kvKXjuncent::serverDNTag = "SERVERDN";
const char* const kvKXjuncent::URLQCTag = "URLQC";
const char* const kvKXjuncent::localAddressTag = "LOCALADDRESS";
const char* const kvKXjuncent::caseInsensTag = "CASEINS";
const char* const kvKXjuncent::mutualSSLPortTag = "MUTUALSSLPORT";
const char* const kvKXjuncent::mutualSSLVirtualHostTag = "MUTUALSSLVIRTHOSTNM";
const char* const kvKXjuncent::win32supTag = "WIN32SUP";
const char* const kvKXjuncent::serverOpTag = "OPERATIONALMODE";
const char* const kvKXjuncent::whenThrottledTag = "WHENTHROTTLED";
const char* const kvKXjuncent::targetYTTag = "TARGETYT";

namespace {

// Written into each block. The reader skips the VERSION element, so this text is not compared with
// anything here.
constexpr const char* kVersionText = "7.0.0.0 (Build 121024)";

// Junction flag bits that have an element of their own.
constexpr uint32_t kBasicAuthMask = 0x0000000F;
// Says that identity headers are inserted at all; the bits of kIdentityKinds say which ones.
constexpr uint32_t kIdentityHeaders = 0x10;
constexpr uint32_t kStateful = 0x20;
constexpr uint32_t kYtSsl = 0x40;
constexpr uint32_t kRemoteAddress = 0x80;
constexpr uint32_t kScriptCookie = 0x100;
constexpr uint32_t kMutualCert = 0x200;
constexpr uint32_t kMutualBasic = 0x400;
// Four bits, 0x0800, 0x1000, 0x2000 and 0x4000, one for each kind of identity. Words for several
// kinds combine them: insert_pass_usgr is 0x0800 + 0x1000 + 0x10 = 0x1810.
constexpr uint32_t kIdentityKinds = 0x7800;
constexpr uint32_t kSessionCookie = 0x8000;
constexpr uint32_t kRuvoKeyfile = 0x10000;
constexpr uint32_t kRuleReason = 0x20000;
constexpr uint32_t kPreserveCookieNames = 0x40000;
constexpr uint32_t kRequestEncoding = 0x80000;
constexpr uint32_t kScriptCookieFocus = 0x100000;
constexpr uint32_t kScriptCookieTrailer = 0x200000;
constexpr uint32_t kScriptCookieToSpec = 0x400000;
constexpr uint32_t kCookieNameIncludePath = 0x800000;
// This bit, kPartner and kLocalTcp are also used in the flags of a local junction, which are kept
// apart from those of a remote one.
constexpr uint32_t kVirtualHost = 0x1000000;
constexpr uint32_t kTransparentPath = 0x2000000;
constexpr uint32_t kLocalTcp = 0x4000000;
constexpr uint32_t kPartner = 0x8000000;
constexpr uint32_t kRuvoV2 = 0x10000000;
constexpr uint32_t kScriptCookieHead = 0x20000000;
constexpr uint32_t kRvoxSso = 0x40000000;

// One row serves both directions: the reader looks up the word and sets the bits, the writer looks
// up the bits and takes the word.
struct ClientIdWord {
    const char* word;
    uint32_t bits;
};
// "insert_all" stands before "insert" so that the writer, which picks the
// first word with the junction's bits, never writes the older word.
const ClientIdWord kClientIdWords[] = {
    {"insert_all", 0x7810},         {"insert", 0x7810},
    {"insert_pass_user", 0x0810},   {"insert_pass_groups", 0x1010},
    {"insert_pass_creds", 0x2010},  {"insert_pass_longname", 0x4010},
    {"insert_pass_usgr", 0x1810},   {"insert_pass_uscr", 0x2810},
    {"insert_pass_usln", 0x4810},   {"insert_pass_grcr", 0x3010},
    {"insert_pass_grln", 0x5010},   {"insert_pass_crln", 0x6010},
    {"insert_pass_usgrcr", 0x3810}, {"insert_pass_usgrln", 0x5810},
    {"insert_pass_uscrln", 0x6810}, {"insert_pass_grcrln", 0x7010},
};

// The position in this list is the number kept in request_encoding, so the order must not change.
// The length 4 is repeated in map_encode_str() and Write().
const char* const kEncodings[] = {"utf8_bin", "utf8_uri", "lcp_bin", "lcp_uri"};

struct TypeWord {
    uint32_t code;
    const char* word;
};
// Words of the type element and the codes behind them, used for reading and writing. Codes 4 and 5
// are also tested directly in writeServer().
const TypeWord kTypeWords[] = {{1, "tcp"},      {2, "ssl"},      {3, "local"},
                               {4, "tcpproxy"}, {5, "sslproxy"}, {6, "mutual"}};

const char* typeWord(uint32_t type) {
    for (const TypeWord& t : kTypeWords) {
        if (t.code == type) return t.word;
    }
    // No row of the table has this word, so reading it back leaves the record's type as it was.
    return "unknown";
}

// The copy comes from strdup() and is released with free(), like the other texts of the record.
// Running out of memory is thrown, so callers need no null check.
char* copyText(const ZUTF8String_7_0_0& text) {
    char* copy = strdup(text.getChars());
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

void replaceText(char** field, const ZUTF8String_7_0_0& text) {
    // Copied before the old text is freed: if the copy throws, the field still holds its old
    // value. When an element occurs twice the later text wins and the earlier one is released.
    char* copy = copyText(text);
    free(*field);
    *field = copy;
}

// The encoded secret form: the value's bytes and one zero byte, base64 in
// the variant alphabet. Decoding always yields a terminated text, whether
// or not the decoded bytes carried their own zero byte.
char* decodeSecret(const ZUTF8String_7_0_0& text) {
    const size_t length = text.length();
    // Decoded base64 is never longer than its input, so the input length plus one byte for the
    // terminator is enough.
    auto* out = static_cast<char*>(malloc(length + 1));
    if (out == nullptr) throw std::bad_alloc();
    size_t decoded = 0;
    mime64_decode2(text.getChars(), length, out, &decoded);
    out[decoded < length ? decoded : length] = '\0';
    return out;
}

// Follows strtol(): "12abc" gives 12, text without leading digits gives 0, and a value out of
// range gives the nearest limit of long.
long toLong(const ZUTF8String_7_0_0& text) {
    return strtol(text.getChars(), nullptr, 10);
}

int32_t low32(long value) {
    // Keeps the low 32 bits. Where long has 64 bits, 4294967297 becomes 1 and -1 stays -1; the
    // step through the unsigned type makes the reduction well defined.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Together with isLocal() this decides whether a junction's data is kept in ext or in local. A
// type may be neither, for instance before the type element was read, so both are asked
// separately.
bool isRemote(uint32_t type) {
    return JCT_EXTERN(static_cast<int>(type)) != 0;
}
bool isLocal(uint32_t type) {
    return JCT_LOCAL(static_cast<int>(type)) != 0;
}

}  // namespace

// The handle for reading. It lists the tags it knows, registers itself with the file and
// initialises the record, so an earlier content of the record must not be needed any more. A new
// element has to be added to memberTags here as well as to the handlers.
kvKXjuncent::kvKXjuncent(ifile* f, tarv_jct_s_t* record) : record_(record) {
    file = f;
    tag = objTag;
    entityTags = {objTag};
    objectTypes = {objType};
    memberTags = {jctVersion,
                  junctionNameTag,
                  junctionTypeTag,
                  threadHardLimitTag,
                  threadSoftLimitTag,
                  PartnerTag,
                  ReplicaSetTag,
                  basicAuthTag,
                  VYNtargetTag,
                  clientIDTag,
                  mutualAuthnBATag,
                  mutualAuthnBAUPTag,
                  mutualAuthnCertTag,
                  mutualAuthnCertLabelTag,
                  scriptCookieTag,
                  scriptCookieFocusTag,
                  scriptCookieTrailerTag,
                  scriptCookieHEADTag,
                  scriptCookieToSpecTag,
                  cookieNameIncludePathTag,
                  transparentPathTag,
                  rvoxSSOTag,
                  remoteAddressTag,
                  YTSSLTag,
                  VirtualHostJctTag,
                  VirtualHostIsPartnerTag,
                  stateTag,
                  ruleReasonTag,
                  sessionCookieTag,
                  fssoConfFileTag,
                  ruvoKeyfileTag,
                  ruvoKeyfilePasswdTag,
                  ruvoV2Tag,
                  preserveCookieNamesTag,
                  requestEncodingTag,
                  dfsLocDirTag,
                  JctVHLocalTCPTag,
                  virtHostnameTag,
                  minQopTag,
                  uuidTag,
                  TCPhostTag,
                  TCPportTag,
                  hostTag,
                  portTag,
                  serverDNTag,
                  URLQCTag,
                  localAddressTag,
                  caseInsensTag,
                  mutualSSLPortTag,
                  win32supTag,
                  serverOpTag,
                  whenThrottledTag,
                  targetYTTag,
                  mutualSSLVirtualHostTag};
    // Registered after the tag lists are filled, so the file never holds a handle with incomplete
    // lists.
    if (file != nullptr) file->setNextMember(this);
    jct_init(record_);
}

// The handle for writing. It neither registers with the file nor initialises the record, since the
// record is the source here. The name is copied and may be null.
kvKXjuncent::kvKXjuncent(ifile* f, const ZUTF8String_7_0_0* name, tarv_jct_s_t* record)
    : record_(record) {
    file = f;
    tag = objTag;
    objectTypes = {objType};
    if (name != nullptr) name_ = *name;
}

// ---------------------------------------------------------------- converters

void kvKXjuncent::get_basicauth_type(const char* word, uint32_t* mode) {
    // The modes are the low four flag bits of kBasicAuthMask, so a result can be combined into the
    // junction flags directly. An unknown or null word gives 0, which sets no bit.
    static const struct {
        const char* word;
        uint32_t mode;
    } words[] = {{"ignore", 1}, {"filter", 2}, {"supply", 4}, {"use VYN", 8}};
    *mode = 0;
    if (word == nullptr) return;
    for (const auto& w : words) {
        if (strcmp(word, w.word) == 0) *mode = w.mode;
    }
}

const char* kvKXjuncent::get_basicauth_string(uint32_t flags) {
    // Exactly one of the four bits has to be set: 2 gives "filter", while 0 or a mixture such as 3
    // gives "unknown".
    switch (flags & kBasicAuthMask) {
        case 1:
            return "ignore";
        case 2:
            return "filter";
        case 4:
            return "supply";
        case 8:
            return "use VYN";
        default:
            return "unknown";
    }
}

// A null or unknown word means online, so a server is taken out of use just by one of the two
// exact words.
void kvKXjuncent::get_serverop(const char* word, server_op_t* op) {
    if (word != nullptr && strcmp(word, "offline") == 0) {
        *op = SERVER_OP_OFFLINE;
    } else if (word != nullptr && strcmp(word, "throttled") == 0) {
        *op = SERVER_OP_THROTTLED;
    } else {
        *op = SERVER_OP_ONLINE;
    }
}

const char* kvKXjuncent::get_serverop_string(server_op_t op) {
    switch (op) {
        case SERVER_OP_OFFLINE:
            return "offline";
        case SERVER_OP_THROTTLED:
            return "throttled";
        case SERVER_OP_ONLINE:
            return "online";
    }
    return "unknown";
}

// Leaves *qop untouched for a null or unknown word, so the caller has to set it beforehand. Four
// characters are compared, which accepts both "auth" and "authentication".
void kvKXjuncent::get_qop(const char* word, azn_qop_t* qop) {
    if (word == nullptr) return;
    if (strcmp(word, "none") == 0) *qop = AZN_QOP_NONE;
    else if (strncmp(word, "auth", 4) == 0) *qop = AZN_QOP_AUTHENTICATION;
    else if (strncmp(word, "priv", 4) == 0) *qop = AZN_QOP_PRIVACY;
}

const char* kvKXjuncent::get_qop_string(azn_qop_t qop) {
    switch (qop) {
        case AZN_QOP_NONE: return "none";
        case AZN_QOP_AUTHENTICATION: return "authentication";
        case AZN_QOP_PRIVACY: return "privacy";
        default: return "unknown";
    }
}

// Returns the position in kEncodings, for example 1 for "utf8_uri". There is no default: an
// unknown or null word throws, with the junction name and the place in the file.
uint32_t kvKXjuncent::map_encode_str(const char* word) const {
    for (uint32_t i = 0; i < 4; ++i) {
        if (word != nullptr && strcmp(word, kEncodings[i]) == 0) return i;
    }
    throw migrationException_("Inconsistant option for junction encoding:%s ", name_.str(),
                              place.str());
}

// -------------------------------------------------------------------- writer

void kvKXjuncent::writeText(const char* t, const char* value) {
    const ZUTF8String_7_0_0 name(t);
    // Start tag, text and end tag are expected on one line by the archive code, whose locateData()
    // finds a value within a single line.
    file->writeStartElement(name, 1);
    file->writeCharacterData(ZUTF8String_7_0_0(value != nullptr ? value : ""));
    file->writeEndElement(name);
}

void kvKXjuncent::writeTextOrNull(const char* t, const char* value) {
    // For elements that are always present. The reader has no special case for the word "null" and
    // stores it as ordinary text.
    writeText(t, value != nullptr ? value : "null");
}

// A null value is encoded like an empty one, as a single zero byte, so the element always has some
// text. For "abc" four bytes are encoded.
void kvKXjuncent::writeSecret(const char* t, const char* value) {
    const char* v = value != nullptr ? value : "";
    const size_t length = strlen(v) + 1;  // the zero byte travels too
    std::string encoded(DVW_BASE64_ENCODED_LEN(length) + 1, '\0');
    size_t written = 0;
    mime64_encode2(v, length, encoded.data(), &written);
    // The buffer was sized for the worst case; without the cut its spare zero bytes would stay
    // part of the string.
    encoded.resize(written);
    writeText(t, encoded.c_str());
}

void kvKXjuncent::writeDecimal(const char* t, long long value) {
    writeText(t, std::to_string(value).c_str());
}

// The presence of the element is the value. A cleared flag is not written at all, and the reader
// sets the bit on the start tag.
void kvKXjuncent::writeFlag(const char* t) {
    file->writeEmptyElement(ZUTF8String_7_0_0(t));
}

// An element without text: the end tag follows the start tag on its line.
void kvKXjuncent::writeBare(const char* t) {
    const ZUTF8String_7_0_0 name(t);
    file->writeStartElement(name, 1);
    file->writeEndElement(name);
}

// Writes one server entry, UUID first, because the reader opens a new entry at each UUID and adds
// the following elements to it.
void kvKXjuncent::writeServer(const tarv_jct_server_s_t& s) {
    char* uuidText = nullptr;
    unsigned long st = 0;
    kv_uuid_to_string(&s.uuid, &uuidText, &st);
    if (st != 0 || uuidText == nullptr) {
        // Without its UUID line the entry would merge into the one before.
        throw migrationException_("Write failure: %s", "Invalid server UUID",
                                  "kvKXjuncent::Write() ");
    }
    // Copied so that the library's string can be freed before writeText(), which may throw and
    // would otherwise leak it.
    const std::string uuid(uuidText);
    kv_uuid_string_free(&uuidText, &st);
    writeText(uuidTag, uuid.c_str());

    // Types 4 and 5 are "tcpproxy" and "sslproxy" in kTypeWords; they carry the address of the
    // proxy in addition to that of the server.
    const bool viaProxy = s.type == 4 || s.type == 5;
    const bool remote = isRemote(s.type);
    if (viaProxy) {
        writeTextOrNull(TCPhostTag, s.proxy_host);
        writeDecimal(TCPportTag, s.proxy_port);
    }
    if (remote) {
        writeTextOrNull(hostTag, s.host);
        writeDecimal(portTag, s.port);
        writeTextOrNull(virtHostnameTag, s.virtual_host);
        writeTextOrNull(serverDNTag, s.server_dn);
        writeTextOrNull(URLQCTag, s.query_contents_url);
        // Optional values are left out when unset. The reader zeroes a new entry, so a missing
        // element comes back as null or 0, unlike the host names above, which are written as
        // "null".
        if (s.local_address != nullptr) writeText(localAddressTag, s.local_address);
        if (s.flags & JCT_SERVER_CASE_INSENSITIVE) writeFlag(caseInsensTag);
        if (s.mutual_ssl_port != 0) writeDecimal(mutualSSLPortTag, s.mutual_ssl_port);
        if (s.mutual_ssl_virtual_host != nullptr) {
            writeText(mutualSSLVirtualHostTag, s.mutual_ssl_virtual_host);
        }
        if (s.flags & JCT_SERVER_WIN32) writeFlag(win32supTag);
    }
    writeText(serverOpTag, get_serverop_string(static_cast<server_op_t>(s.server_op)));
    writeDecimal(whenThrottledTag, s.when_throttled);
}

// Writes the whole record as one JUNCTION element. The order of the elements is part of the
// format, as the reader interprets each one with the help of those before it.
void kvKXjuncent::Write() {
    if (record_ == nullptr) {
        throw migrationException_("Write failure: %s", "Junction info was NULL",
                                  "kvKXjuncent::Write() ");
    }
    const tarv_jct_s_t& r = *record_;
    const ZUTF8String_7_0_0 root(objTag);
    // The archive finds the start of a block by this tag standing right before a line end, in
    // contrast to the value elements, whose text follows on the same line.
    file->writeStartElement(root, 0);
    writeText(jctVersion, kVersionText);
    // The name comes early because the reader puts it into its error texts, and because the
    // archive's remapping picks the replacements by it before any value follows.
    writeText(junctionNameTag, r.jct_point);
    // The type must precede everything that depends on it: the reader ignores or refuses elements
    // for remote or local junctions until r.type is known.
    writeText(junctionTypeTag, typeWord(r.type));
    writeDecimal(threadHardLimitTag, r.hard_limit);
    writeDecimal(threadSoftLimitTag, r.soft_limit);
    if (r.partner != nullptr) writeText(PartnerTag, r.partner);
    if (r.replica_set != nullptr) writeText(ReplicaSetTag, r.replica_set);

    if (isRemote(r.type)) {
        const tarv_extern_jct_s_t& e = r.ext;
        const uint32_t f = e.flags;
        writeText(basicAuthTag, get_basicauth_string(f));
        if (e.vyn_target != nullptr) writeText(VYNtargetTag, e.vyn_target);
        if (!(f & kIdentityHeaders)) {
            // This text is not in kClientIdWords, so the reader matches nothing and leaves the
            // identity bits clear, which is the state written here.
            writeText(clientIDTag, "do not insert");
        } else {
            const char* word = nullptr;
            for (const ClientIdWord& w : kClientIdWords) {
                // Compares the kind bits alone, as kIdentityHeaders is already known to be set.
                // For flags 0x1810 both sides give 0x1800 at "insert_pass_usgr".
                if ((w.bits & kIdentityKinds) == (f & kIdentityKinds)) {
                    word = w.word;
                    break;
                }
            }
            if (word != nullptr) {
                writeText(clientIDTag, word);
            } else {
                // Headers are switched on but no kind is chosen; each word in the table has at
                // least one kind, so none fits.
                writeBare(clientIDTag);
            }
        }
        if (f & kMutualBasic) {
            writeFlag(mutualAuthnBATag);
            // The field mutual_auth serves two purposes: here it is a secret and goes out encoded,
            // with a certificate it is a label and goes out as plain text.
            writeSecret(mutualAuthnBAUPTag, e.mutual_auth);
        }
        if (f & kMutualCert) {
            writeFlag(mutualAuthnCertTag);
            writeText(mutualAuthnCertLabelTag, e.mutual_auth);
        }
        if (f & kScriptCookie) {
            writeFlag(scriptCookieTag);
            // The four variants are written just within the script cookie block; without
            // kScriptCookie their bits do not reach the file.
            if (f & kScriptCookieFocus) writeFlag(scriptCookieFocusTag);
            if (f & kScriptCookieTrailer) writeFlag(scriptCookieTrailerTag);
            if (f & kScriptCookieHead) writeFlag(scriptCookieHEADTag);
            if (f & kScriptCookieToSpec) writeFlag(scriptCookieToSpecTag);
        }
        if (f & kCookieNameIncludePath) writeFlag(cookieNameIncludePathTag);
        if (f & kTransparentPath) writeFlag(transparentPathTag);
        if (f & kRvoxSso) writeFlag(rvoxSSOTag);
        if (f & kRemoteAddress) writeFlag(remoteAddressTag);
        if (f & kYtSsl) writeFlag(YTSSLTag);
        if (f & kVirtualHost) writeFlag(VirtualHostJctTag);
        if (f & kPartner) writeFlag(VirtualHostIsPartnerTag);
        if (f & kStateful) writeFlag(stateTag);
        if (f & kRuleReason) writeFlag(ruleReasonTag);
        if (f & kSessionCookie) writeFlag(sessionCookieTag);
        if (e.fsso_conf_file != nullptr) writeText(fssoConfFileTag, e.fsso_conf_file);
        // Key file, password and the version 2 flag go together and are written when the flag bit
        // is set, whatever the two pointers hold.
        if (f & kRuvoKeyfile) {
            writeText(ruvoKeyfileTag, e.ruvo_keyfile);
            writeSecret(ruvoKeyfilePasswdTag, e.ruvo_keyfile_pwd);
            if (f & kRuvoV2) writeFlag(ruvoV2Tag);
        }
        if (f & kPreserveCookieNames) writeFlag(preserveCookieNamesTag);
        if (f & kRequestEncoding) {
            // Guards the index into kEncodings; a number of 4 or more is written as an element
            // without text.
            if (e.request_encoding < 4) {
                writeText(requestEncodingTag, kEncodings[e.request_encoding]);
            } else {
                writeBare(requestEncodingTag);
            }
        }
        // Servers come last because the reader copies the junction's flags and mutual_auth into
        // each entry when it opens it. A junction element placed after a server would be missing
        // from that entry.
        for (int32_t i = 0; e.servers != nullptr && i < e.server_count; ++i) {
            writeServer(e.servers[i]);
        }
    } else if (isLocal(r.type)) {
        // A local junction has its own flags word and no server list, so these are all the
        // elements it gets.
        const tarv_local_jct_s_t& l = r.local;
        writeTextOrNull(dfsLocDirTag, l.local_dir);
        if (l.flags & kVirtualHost) writeFlag(VirtualHostJctTag);
        if (l.flags & kPartner) writeFlag(VirtualHostIsPartnerTag);
        if (l.flags & kLocalTcp) writeFlag(JctVHLocalTCPTag);
        // The same tag as for a server's virtual host. The reader tells them apart by the junction
        // type.
        if (l.virtual_host != nullptr) writeText(virtHostnameTag, l.virtual_host);
    }
    file->writeEndElement(root);
    // Set after the end tag, so it stays unset when an exception ends the writing early.
    written = 1;
}

// Runs the parser over the file; the handlers below store each value directly in the record. If an
// exception ends the run, the fields stored up to then remain, so the record must not be used as a
// full definition, yet still has texts to release.
void kvKXjuncent::Read() {
    if (record_ == nullptr) {
        throw migrationException_("Read failure: %s", "Junction info was NULL",
                                  "kvKXjuncent::Read() ");
    }
    ifile::parse(file);
}

// -------------------------------------------------------------------- reader

[[noreturn]] void kvKXjuncent::typeError(const char* format) const {
    // Always throws, so code after a call may rely on the type being right. The format takes the
    // junction name for its one %s.
    throw migrationException_(format, name_.str(), place.str());
}

void kvKXjuncent::handleStartTag(const ZUTF8String_7_0_0& t, const ifileAttrValues&) {
    // Remembered for handleData(), which gets the text without the name of its element.
    currentElement = t;
    tarv_jct_s_t& r = *record_;
    const bool remote = isRemote(r.type);
    const bool local = isLocal(r.type);
    // Flags that need no more than their bit set in the remote junction's flags. Those with a type
    // check or another target are handled one by one below.
    static const struct {
        const char* const* tag;
        uint32_t bit;
    } remoteFlags[] = {
        {&YTSSLTag, kYtSsl},
        {&remoteAddressTag, kRemoteAddress},
        {&scriptCookieTag, kScriptCookie},
        {&mutualAuthnCertTag, kMutualCert},
        {&mutualAuthnBATag, kMutualBasic},
        {&sessionCookieTag, kSessionCookie},
        {&ruvoKeyfileTag, kRuvoKeyfile},
        {&preserveCookieNamesTag, kPreserveCookieNames},
        {&scriptCookieFocusTag, kScriptCookieFocus},
        {&scriptCookieTrailerTag, kScriptCookieTrailer},
        {&scriptCookieToSpecTag, kScriptCookieToSpec},
        {&cookieNameIncludePathTag, kCookieNameIncludePath},
        {&transparentPathTag, kTransparentPath},
        {&ruvoV2Tag, kRuvoV2},
        {&scriptCookieHEADTag, kScriptCookieHead},
        {&rvoxSSOTag, kRvoxSso},
    };
    if (t == stateTag) {
        // For any type but a remote one the element is ignored without an error, as with
        // RULEREASON below.
        if (remote) r.ext.flags |= kStateful;
    } else if (t == ruleReasonTag) {
        if (remote) r.ext.flags |= kRuleReason;
    } else if (t == caseInsensTag || t == win32supTag) {
        // Belongs to the most recent server entry; before the first one
        // there is none, and the flag is ignored.
        if (tarv_jct_server_s_t* s = lastServer()) {
            s->flags |= (t == caseInsensTag) ? JCT_SERVER_CASE_INSENSITIVE : JCT_SERVER_WIN32;
        }
    } else if (t == VirtualHostJctTag || t == VirtualHostIsPartnerTag) {
        // Both kinds of junction know these two flags. A local one keeps them in its own flags
        // word, any other type in that of ext.
        const uint32_t bit = (t == VirtualHostJctTag) ? kVirtualHost : kPartner;
        (local ? r.local.flags : r.ext.flags) |= bit;
    } else if (t == JctVHLocalTCPTag) {
        if (local) r.local.flags |= kLocalTcp;
    } else {
        for (const auto& f : remoteFlags) {
            if (t == *f.tag) {
                // Bits are added and never cleared during reading, so a repeated element changes
                // nothing.
                r.ext.flags |= f.bit;
                break;
            }
        }
    }
}

// Returns the entry that server elements belong to, or null before the first one. With two entries
// started and a server_count of 2 this is servers[1]; the comparison with server_count keeps the
// index inside the array.
tarv_jct_server_s_t* kvKXjuncent::lastServer() {
    const tarv_extern_jct_s_t& e = record_->ext;
    if (entriesStarted_ <= 0 || e.servers == nullptr || entriesStarted_ > e.server_count) {
        return nullptr;
    }
    return &e.servers[entriesStarted_ - 1];
}

// Appends an entry to the array and makes it the current one. The junction's flags and
// authentication text are copied as they stand at this moment.
void kvKXjuncent::startServerEntry() {
    tarv_jct_s_t& r = *record_;
    if (isRemote(r.type)) {
        tarv_extern_jct_s_t& e = r.ext;
        const size_t count = static_cast<size_t>(e.server_count) + 1;
        auto* grown = static_cast<tarv_jct_server_s_t*>(
            realloc(e.servers, count * sizeof(tarv_jct_server_s_t)));
        // The result went into its own variable: when realloc() fails the old array is still valid
        // and still held by e.servers.
        if (grown == nullptr) throw std::bad_alloc();
        // Stored at once, because realloc() may have moved the array and the copies further down
        // can throw.
        e.servers = grown;
        tarv_jct_server_s_t& s = grown[count - 1];
        // realloc() leaves the new part undefined. replaceText() frees the old pointer of a field,
        // so each pointer must start as null.
        memset(&s, 0, sizeof s);
        // Counted once the entry is zeroed and before the first text is copied, so an exception
        // there leaves an array whose entries are all well formed.
        e.server_count = static_cast<int32_t>(count);
        e.type = r.type;
        s.type = r.type;
        // Starts as an empty text and not as null, so an entry without a proxy still has a string
        // here.
        s.proxy_host = copyText(ZUTF8String_7_0_0(""));
        if ((e.flags & (kMutualCert | kMutualBasic)) && e.mutual_auth != nullptr) {
            // Each entry gets its own copy, so freeing or replacing one text does not affect the
            // junction or the other servers.
            s.mutual_auth = copyText(ZUTF8String_7_0_0(e.mutual_auth));
        }
        s.server_op = SERVER_OP_ONLINE;
        // A snapshot: a flag element that comes after this point changes e.flags but not this
        // entry.
        s.jct_flags = e.flags;
    }
    // Raised for other types too, where no entry was added; handleServerTags() runs right
    // afterwards and throws for them.
    ++entriesStarted_;
    inServerRun_ = true;
}

// Stores the text of the current element. Each call for a UUID opens a new server entry, so the
// text of an element has to arrive in one call. Elements that do not fit the type are either
// ignored or refused with typeError(), as each branch shows.
void kvKXjuncent::handleData(const ZUTF8String_7_0_0& text) {
    tarv_jct_s_t& r = *record_;
    const ZUTF8String_7_0_0& el = currentElement;
    const bool remote = isRemote(r.type);
    const bool local = isLocal(r.type);
    tarv_extern_jct_s_t& e = r.ext;

    if (el == objTag || el == jctVersion) return;
    if (el == junctionNameTag) {
        replaceText(&r.jct_point, text);
        // Kept as well for the messages of typeError() and map_encode_str().
        name_ = text;
    } else if (el == junctionTypeTag) {
        // A word that is not in the table leaves the type unchanged.
        for (const TypeWord& w : kTypeWords) {
            if (text == w.word) r.type = w.code;
        }
    } else if (el == threadHardLimitTag) {
        r.hard_limit = low32(toLong(text));
    } else if (el == threadSoftLimitTag) {
        r.soft_limit = low32(toLong(text));
    } else if (el == basicAuthTag) {
        uint32_t mode = 0;
        get_basicauth_type(text.getChars(), &mode);
        if (remote) e.flags |= mode;
    } else if (el == PartnerTag) {
        replaceText(&r.partner, text);
    } else if (el == ReplicaSetTag) {
        replaceText(&r.replica_set, text);
    } else if (el == virtHostnameTag && local) {
        // Applies to local junctions; for any other type the condition fails and the text falls
        // through to the server elements at the end.
        replaceText(&r.local.virtual_host, text);
    } else if (el == clientIDTag) {
        for (const ClientIdWord& w : kClientIdWords) {
            if (text == w.word) {
                // The bits are set when the type is already known to be remote, so this element
                // has to follow the type element.
                if (remote) e.flags |= w.bits;
                break;
            }
        }
    } else if (el == VYNtargetTag) {
        if (!remote) typeError("Inconsistant operation for junction type:%s ");
        replaceText(&e.vyn_target, text);
    } else if (el == dfsLocDirTag) {
        if (!local) typeError("Inconsistant operation for junction type:%s ");
        replaceText(&r.local.local_dir, text);
    } else if (el == minQopTag) {
        // Refused for every junction type. The tag is known to the reader, but Write() never
        // produces it.
        typeError("Inconsistant operation for junction type:%s ");
    } else if (el == ruvoKeyfileTag) {
        e.flags |= kRuvoKeyfile;
        replaceText(&e.ruvo_keyfile, text);
    } else if (el == ruvoKeyfilePasswdTag) {
        char* secret = decodeSecret(text);
        // The password element has no row in the start tag table, so the bit is set here; without
        // it the writer would leave out key file and password.
        e.flags |= kRuvoKeyfile;
        free(e.ruvo_keyfile_pwd);
        e.ruvo_keyfile_pwd = secret;
    } else if (el == mutualAuthnBAUPTag) {
        char* secret = decodeSecret(text);
        // Freed after decoding has succeeded, so an exception from decodeSecret() leaves the old
        // secret in place. No flag is set here, as it comes from the MUTAUTHBA element.
        free(e.mutual_auth);
        e.mutual_auth = secret;
    } else if (el == mutualAuthnCertLabelTag) {
        replaceText(&e.mutual_auth, text);
    } else if (el == fssoConfFileTag) {
        if (!remote) typeError("Inconsistant operation for junction type:%s ");
        replaceText(&e.fsso_conf_file, text);
    } else if (el == requestEncodingTag) {
        if (!remote) typeError("Inconsistant operation for junction type:%s ");
        // Converted first: an unknown word throws before the flag is set, so the flag never stands
        // without a valid number.
        const uint32_t code = map_encode_str(text.getChars());
        e.flags |= kRequestEncoding;
        e.request_encoding = code;
    } else {
        // A server element: "UUID" always opens a new entry, any other one
        // opens an entry when it stands outside a run of server elements.
        if (el == uuidTag) inServerRun_ = false;
        // For UUID, HOST, PORT, UUID, HOST this opens two entries, one at each UUID; HOST and PORT
        // find the run open and join the entry before them. A file that starts with HOST opens its
        // entry there.
        if (!inServerRun_) startServerEntry();
        handleServerTags(text);
    }
}

// Stores one value in the entry that handleData() has just opened or continued. An unknown element
// reaches this point too and is refused if the junction is not remote, otherwise passed over.
void kvKXjuncent::handleServerTags(const ZUTF8String_7_0_0& text) {
    if (!isRemote(record_->type)) typeError("Inconsistant operation for junction type: %s ");
    tarv_jct_server_s_t* s = lastServer();
    if (s == nullptr) return;
    const ZUTF8String_7_0_0& el = currentElement;
    if (el == hostTag) {
        replaceText(&s->host, text);
    } else if (el == portTag) {
        // Ports are kept as 32-bit numbers and are not checked against the valid port range.
        s->port = low32(toLong(text));
    } else if (el == TCPhostTag) {
        replaceText(&s->proxy_host, text);
    } else if (el == TCPportTag) {
        s->proxy_port = low32(toLong(text));
    } else if (el == URLQCTag) {
        replaceText(&s->query_contents_url, text);
    } else if (el == virtHostnameTag) {
        replaceText(&s->virtual_host, text);
    } else if (el == serverDNTag) {
        replaceText(&s->server_dn, text);
    } else if (el == localAddressTag) {
        replaceText(&s->local_address, text);
    } else if (el == caseInsensTag) {
        // The start tag has set this bit already; setting it again has no effect.
        s->flags |= JCT_SERVER_CASE_INSENSITIVE;
    } else if (el == win32supTag) {
        s->flags |= JCT_SERVER_WIN32;
    } else if (el == uuidTag) {
        unsigned long st = 0;
        kv_uuid_from_string(text.getChars(), &s->uuid, &st);
    } else if (el == serverOpTag) {
        // An unknown word leaves the server online, the same state a new entry starts with.
        server_op_t op = SERVER_OP_ONLINE;
        get_serverop(text.getChars(), &op);
        s->server_op = op;
    } else if (el == whenThrottledTag) {
        // Kept in the full width of long, unlike the ports, which are reduced to 32 bits.
        s->when_throttled = toLong(text);
    } else if (el == mutualSSLPortTag) {
        s->mutual_ssl_port = low32(toLong(text));
    } else if (el == mutualSSLVirtualHostTag) {
        replaceText(&s->mutual_ssl_virtual_host, text);
    }
}

void kvKXjuncent::handleEndTag(const ZUTF8String_7_0_0& t) {
    // Repeated here because startServerEntry() sets ext.type just when a server is added; a remote
    // junction without servers gets it this way.
    if (isRemote(record_->type)) record_->ext.type = record_->type;
    // Records the junction as finished when its outer element closes. The list holds the caller's
    // pointer and not a copy, so the record must outlive its use.
    if (t == objTag) completed_.push_back(record_);
}
