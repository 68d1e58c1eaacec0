/*
 * Turns a session cache key into a text identifier that can be handed out, and turns such a text
 * back into a key with which the session can be found and ended. The text is the server name in
 * base64, an underscore, a record in base64 and, if configured, a colon and the replica set. The
 * record is a fixed header followed by the internal id as sealed by user_session_seal. Writer and
 * reader must agree on the header offsets, the size limit and the kind bytes, because the seal is
 * checked against the kind in the header.
 */
#include "credscache/user_session_id.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "authn/authn_cache.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/user_session_seal.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXCacheKey.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/dvw_base64.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

const char* const kUserSessionIdAttribute = "tagvalue_user_session_id";

namespace {

// Shares one word with the key type: type 2 of a switched user is stored as 0x1002, and the reader
// masks the bit off again to get 2.
constexpr std::uint32_t kSwitchUserBit = 0x1000;
// Creation time, kind and sealed length at four bytes each, then twelve zero bytes: 4 + 4 + 4 + 12
// = 24.
constexpr std::size_t kHeaderSize = 24;
// Bounds the sealed part in both directions. Sealing adds 32 bytes (nonce, kind and tag), so the
// longest id that fits has 268.
constexpr std::uint32_t kMaxField = 300;
// Terminated by an administrator.
constexpr creds_cache_destroy_reason_t kTerminatedReason = 2;

// Most significant byte first, the order get32 expects: 0x1002 is appended as 00 00 10 02.
void put32(std::string* out, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((n >> shift) & 0xff));
}

std::uint32_t get32(const unsigned char* in) {
    return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
           (static_cast<std::uint32_t>(in[2]) << 8) | in[3];
}

std::string base64(const void* data, std::size_t length) {
    std::string out(DVW_BASE64_ENCODED_LEN(length) + 1, '\0');
    std::size_t written = 0;
    // If nothing is encoded, written stays 0 and the result is empty, which writeIdentifier treats
    // as failure.
    base64_std_encode2(data, length, out.data(), &written);
    out.resize(written);
    return out;
}

// Part B and the key's replica set, or false.
bool writeIdentifier(KXCacheKey* key, bool switchUser, std::string* text) {
    int type = 0;
    const unsigned char* id = nullptr;
    int length = 0;
    key->getInternalId(&type, &id, &length);
    if (id == nullptr || length <= 0 || type < 0) return false;
    const std::uint32_t kind = static_cast<std::uint32_t>(type) | (switchUser ? kSwitchUserBit : 0);
    // The same byte order as put32 gives, because the reader hands the header's own four kind
    // bytes to user_session_open for comparison.
    unsigned char kindBytes[4] = {
        static_cast<unsigned char>(kind >> 24), static_cast<unsigned char>(kind >> 16),
        static_cast<unsigned char>(kind >> 8), static_cast<unsigned char>(kind)};
    std::string sealed;
    if (!user_session_seal(id, static_cast<std::size_t>(length), kindBytes, &sealed)) return false;
    if (sealed.size() > kMaxField) return false;
    std::string record;
    record.reserve(kHeaderSize + sealed.size());
    put32(&record, static_cast<std::uint32_t>(std::time(nullptr)));
    put32(&record, kind);
    put32(&record, static_cast<std::uint32_t>(sealed.size()));
    record.append(12, '\0');
    record.append(sealed);

    const char* server = kxcfg.server_server_name != nullptr ? kxcfg.server_server_name : "";
    // The terminating zero byte is encoded too, so there is something to encode even without a
    // server name. Standard base64 contains neither underscore nor colon, which is why those can
    // separate the parts.
    std::string partA = base64(server, std::strlen(server) + 1);
    std::string partB = base64(record.data(), record.size());
    if (partA.empty() || partB.empty()) return false;
    *text = partA + "_" + partB;
    return true;
}

}  // namespace

// Success appends to out, so the caller should pass an empty string; failure clears it and sets
// the status.
void user_ses_get_string_for_sess(KXCacheKey* key, bool switchUser, ZUTF8String_7_0_0* out,
                                  unsigned long* status) {
    *status = 0;
    std::string text;
    if (key == nullptr || out == nullptr || !writeIdentifier(key, switchUser, &text)) {
        if (out != nullptr) *out = "";
        *status = QNFWA0150E;
        return;
    }
    if (kxcfg.session_user_session_ids_include_replica_set != 0) {
        text.push_back(':');
        text.append(key->getReplicaSet().view());
    }
    out->append(text);
}

void add_user_ses_id_to_creds(azn_creds_h_t creds, bool switchUser, KXCacheKey* key) {
    if (creds == 0) return;
    azn_string_t existing = nullptr;
    // An identifier already present is kept: a new one would have another time and nonce, and so
    // another text for the same session.
    if (azn_creds_get_attr_value_string(creds, 0, kUserSessionIdAttribute, &existing) == 0 &&
        existing != nullptr) {
        azn_release_string(&existing);
        return;
    }
    ZUTF8String_7_0_0 id;
    unsigned long st = 0;
    user_ses_get_string_for_sess(key, switchUser, &id, &st);
    if (st != 0) return;
    azn_creds_set_attr_value_string(creds, 0, kUserSessionIdAttribute, id.getChars());
}

// Expects the text without its server part. On success the caller owns the new key; on failure the
// key stays null.
void user_ses_get_sess_for_string(const char* text, KXCacheKey** key, unsigned long* status) {
    *status = 0;
    *key = nullptr;
    const std::string_view all = text != nullptr ? text : "";
    const std::size_t colon = all.find(':');
    const std::string_view partB = all.substr(0, colon);
    const std::string replicaSet =
        colon != std::string_view::npos
            ? std::string(all.substr(colon + 1))
            : std::string(kxcfg.session_standard_junction_replica_set != nullptr
                              ? kxcfg.session_standard_junction_replica_set
                              : "");
    KXCacheKey* made = authn_cache_get_key(replicaSet.c_str(), status);
    if (*status != 0 || made == nullptr) {
        if (*status == 0) *status = QNFAD0342E;
        return;
    }

    unsigned char* decoded = nullptr;
    std::size_t length = 0;
    base64_std_decode(partB.data(), partB.size(), &decoded, &length);
    bool good = decoded != nullptr && length >= kHeaderSize + 1;
    std::uint32_t kind = 0;
    std::uint32_t n = 0;
    if (good) {
        kind = get32(decoded + 4);
        n = get32(decoded + 8);
        // The length must match exactly: a sealed part of 60 bytes needs a record of 84, with
        // nothing missing and nothing after it.
        good = length == static_cast<std::size_t>(n) + kHeaderSize && (kind & 0x80000000u) == 0 &&
               n != 0 && (n & 0x80000000u) == 0 && n <= kMaxField;
    }
    std::string id;
    // Fails if the header's kind differs from the sealed one. The id is a copy, so the decoded
    // buffer can be freed next.
    if (good) good = user_session_open(decoded + kHeaderSize, n, decoded + 4, &id) && !id.empty();
    std::free(decoded);
    // An identifier that does not read is the caller's mistake, answered to
    // the caller with the status: nothing is wrong with the server.
    if (!good) {
        *status = QNFAD0342E;
        delete made;
        return;
    }
    made->initKey(static_cast<int>(kind & ~kSwitchUserBit),
                  reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()),
                  status);
    if (*status != 0) {
        delete made;
        return;
    }
    *key = made;
}

unsigned long user_id_remove_creds_cache_entry(const char* text) {
    std::string_view given = text != nullptr ? text : "";
    // A whole identifier loses its server part, as on the session path.
    const std::size_t underscore = given.substr(0, given.find(':')).find('_');
    // The search stopped at the colon because a replica set may contain an underscore: "A_B:set_1"
    // becomes "B:set_1".
    if (underscore != std::string_view::npos) given.remove_prefix(underscore + 1);
    const std::string partB(given);

    KXCacheKey* key = nullptr;
    unsigned long status = 0;
    user_ses_get_sess_for_string(partB.c_str(), &key, &status);
    if (status != 0) return status;
    KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::EXTEND_NONE, &status);
    if (entry != nullptr) {
        cache_entry_delete(entry, kTerminatedReason, nullptr, &status);
    } else if (status == 0) {
        // The lookup can find nothing without reporting an error, and the caller still has to
        // learn that no session was ended.
        status = QNFAD0345E;
    }
    delete key;
    return status;
}
