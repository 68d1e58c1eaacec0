// What the junction commands share: which form of a command this is (a
// junction by its point or a virtual host junction by its label), the
// point or label, the protected object and permission of each command, the
// message of each form, and the server record filling of create and add.
#ifndef KX_ADMIN_COMMANDS_JUNCTION_JCT_CMD_SUPPORT_H
#define KX_ADMIN_COMMANDS_JUNCTION_JCT_CMD_SUPPORT_H

#include <string>

#include "admin/KVWCommand.h"
#include "junctions/tarv_jct.h"

namespace jctcmd {

// Option bits of a remote junction definition.
inline constexpr uint32_t kBasicAuthIgnore = 0x1;
inline constexpr uint32_t kBasicAuthFilter = 0x2;
inline constexpr uint32_t kBasicAuthSupply = 0x4;
inline constexpr uint32_t kBasicAuthVyn = 0x8;
inline constexpr uint32_t kBasicAuthMask = 0xf;
inline constexpr uint32_t kIdentityHeaders = 0x10;
inline constexpr uint32_t kStateful = 0x20;
inline constexpr uint32_t kDelegation = 0x40;
inline constexpr uint32_t kRemoteAddress = 0x80;
inline constexpr uint32_t kScripting = 0x100;
inline constexpr uint32_t kMutualCert = 0x200;
inline constexpr uint32_t kMutualBasicAuth = 0x400;
inline constexpr uint32_t kHeaderUser = 0x800;
inline constexpr uint32_t kHeaderGroups = 0x1000;
inline constexpr uint32_t kHeaderCreds = 0x2000;
inline constexpr uint32_t kHeaderLongUser = 0x4000;
inline constexpr uint32_t kSessionCookies = 0x8000;
inline constexpr uint32_t kRuvoCookie = 0x10000;
inline constexpr uint32_t kBooleanRule = 0x20000;
inline constexpr uint32_t kPreserveCookieNames = 0x40000;
inline constexpr uint32_t kRequestEncoding = 0x80000;
inline constexpr uint32_t kScriptOnfocus = 0x100000;
inline constexpr uint32_t kScriptTrailer = 0x200000;
inline constexpr uint32_t kScriptXhtml10 = 0x400000;
inline constexpr uint32_t kCookieNamePath = 0x800000;
inline constexpr uint32_t kVirtualHost = 0x1000000;
inline constexpr uint32_t kTransparentPath = 0x2000000;
inline constexpr uint32_t kLocalTcp = 0x4000000;
inline constexpr uint32_t kPartner = 0x8000000;
inline constexpr uint32_t kRuvoVersion2 = 0x10000000;
inline constexpr uint32_t kScriptInhead = 0x20000000;
inline constexpr uint32_t kRvoxSso = 0x40000000;

// The virtual host form: the first argument word begins with "v".
bool isVirtualHost(const KVWTokenList& arguments);

// The message of the form in use.
inline unsigned long pick(bool vhost, unsigned long regular, unsigned long virtualHost) {
    return vhost ? virtualHost : regular;
}

// The point (second argument) or label (third argument). A missing or
// malformed one writes its message and returns its code.
unsigned long get_mount_point(const KVWTokenList& arguments, bool vhost, const char* locale, expbuf_s_t* buffer,
                              std::string* point);

// The protected object of a junction command: the point as typed, or "/@"
// and the label; "/" when it is missing or malformed.
std::string get_pobj_for_jct(const KVWTokenList& arguments, bool vhost);

// The table kind of a form (0 regular, 1 virtual host).
inline int tableKind(bool vhost) { return vhost ? 1 : 0; }

// True for the types that have back-end servers (tcp, ssl, tcp proxy, ssl
// proxy, mutual).
bool hasServers(uint32_t type);

// A junction command: checked access on the junction's object.
class JunctionCommand : public KVWCommand {
public:
    JunctionCommand(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser,
                    unsigned long permission)
        : KVWCommand(std::move(arguments), std::move(options), true, parser), permission_(permission) {}
    std::unique_ptr<std::string> getResource() const override {
        return std::make_unique<std::string>(get_pobj_for_jct(arguments_, isVirtualHost(arguments_)));
    }
    unsigned long getPermissions() const override { return permission_; }

protected:
    bool vhost() const { return isVirtualHost(arguments_); }

private:
    unsigned long permission_;
};

// Fills server record `index` of the definition from the options (create
// and add). A failure's message, when it needs inserts, is written into
// `detail` (the caller puts it under its heading); the note of a server that
// does not answer goes to `out` and is no failure.
unsigned long create_tp_jct_server(const KVWFoundOptionList& options, tarv_jct_s_t* definition, int defaultPort,
                                   int defaultSslPort, int index, const char* locale, bool vhost, bool adding,
                                   expbuf_s_t* detail, expbuf_s_t* out);

// The failure display of a build: the heading, then the failure's own text
// when it wrote one, else the status's catalog text.
void display_build_failure(unsigned long heading, unsigned long status, const expbuf_s_t* detail, const char* locale,
                           expbuf_s_t* buffer);

// A scratch buffer for failure details.
struct Scratch {
    expbuf_s_t buffer{};
    Scratch() { expbuf_new(&buffer, 256); }
    ~Scratch() { expbuf_free(&buffer); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// The text of a UUID (empty when it cannot be formatted).
std::string uuidText(const kv_uuid_t& uuid);

// A malloc'd copy (null for an empty text when emptyIsNull).
char* dup(const std::string& text, bool emptyIsNull = true);

}  // namespace jctcmd

#endif
