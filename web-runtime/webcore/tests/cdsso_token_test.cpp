// The token interface: every type through encode and decode, the status of
// each failure, tags, creating and freeing, name helpers and error texts.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <tuple>

#include "cdsso_test_support.h"
#include "config_test_support.h"
#include "webcore/cdsso/cdsso_asn.h"
#include "webcore/dvw_base64.h"
#include "wwa_msgs.h"

using namespace cdsso_test;

namespace {

const char* const kKey = "peer.example";

// One token of a type, created fresh, and what it decodes to as text.
void* make_token(int type) {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    cdsso_user_attr* a = plox_create_usr_attr("bin");
    // Nine 0xff bytes: their base64 holds the alphabet's last character.
    plox_add_value_to_attr("\xff\xff\xff\xff\xff\xff\xff\xff\xff", a);
    plox_add_attr_to_list(a, list);
    switch (type) {
    case CDSSO_TYPE_ECC: {
        cdsso_ecc* t = nullptr;
        cdsso_ecc_create("vf.example", "comm", "https://vf.example/", list, &t);
        return t;
    }
    case CDSSO_TYPE_VFT: {
        cdsso_vft* t = nullptr;
        cdsso_vft_create("alice", "a.example", "comm", list, &t);
        return t;
    }
    default: {
        cdsso_authtok* t = nullptr;
        cdsso_authtok_create("alice", "a.example", list, &t);
        return t;
    }
    }
}

std::string describe(int type, const void* token) {
    auto attrs = [](const cdsso_attrlist* l) {
        std::string out;
        for (int32_t i = 0; i < l->count; ++i) {
            out += std::string(l->items[i]->name) + "=";
            for (int32_t j = 0; j < l->items[i]->count; ++j) out += l->items[i]->values[j] + std::string(";");
        }
        return out;
    };
    switch (type) {
    case CDSSO_TYPE_ECC: {
        auto* t = static_cast<const cdsso_ecc*>(token);
        return std::string(t->host) + "|" + t->community + "|" + t->vf_url + "|" + std::to_string(t->timestamp) +
               "|" + attrs(t->attributes);
    }
    case CDSSO_TYPE_VFT: {
        auto* t = static_cast<const cdsso_vft*>(token);
        return std::to_string(t->status) + "|" + t->user + "|" + t->domain + "|" + t->community + "|" +
               std::to_string(t->timestamp) + "|" + attrs(t->attributes);
    }
    default: {
        auto* t = static_cast<const cdsso_authtok*>(token);
        return std::to_string(t->version) + "|" + t->principal + "|" + (t->domain ? t->domain : "NULL") + "|" +
               std::to_string(t->timestamp) + "|" + attrs(t->attributes);
    }
    }
}

void free_token(int type, void* token) {
    switch (type) {
    case CDSSO_TYPE_ECC: {
        auto* t = static_cast<cdsso_ecc*>(token);
        cdsso_ecc_free(&t);
        break;
    }
    case CDSSO_TYPE_VFT: {
        auto* t = static_cast<cdsso_vft*>(token);
        cdsso_vft_free(&t);
        break;
    }
    default: {
        auto* t = static_cast<cdsso_authtok*>(token);
        cdsso_authtok_free(&t);
    }
    }
}

// Encodes a fresh token of the type; "" when encoding fails.
std::string encode(int type, int flags, const char* key = kKey, int* status = nullptr,
                   std::string* described = nullptr) {
    void* token = make_token(type);
    if (described != nullptr) *described = describe(type, token);
    char* text = nullptr;
    size_t length = 0;
    const int rc = cdsso_token_encode(type, key, flags, token, 0, &text, &length);
    free_token(type, token);
    if (status != nullptr) *status = rc;
    if (rc != 0) {
        EXPECT_EQ(text, nullptr);
        return "";
    }
    EXPECT_EQ(length, std::strlen(text));
    return take_text(text);
}

int decode(int type, int flags, const std::string& text, std::string* described = nullptr,
           const char* key = kKey) {
    void* token = reinterpret_cast<void*>(1);
    const int rc = cdsso_token_decode(type, key, flags, text.data(), text.size(), 0, &token);
    if (rc != 0) {
        EXPECT_EQ(token, nullptr);
        return rc;
    }
    if (described != nullptr) *described = describe(type, token);
    free_token(type, token);
    return rc;
}

std::string tag_of(const std::string& text) { return text.substr(0, text.find('=')); }

// ---- round trips ----

class CdssoTokenRoundTrip : public TokenTest, public ::testing::WithParamInterface<std::tuple<int, bool, bool>> {};

TEST_P(CdssoTokenRoundTrip, EveryProtectionInBothModesAndAlphabets) {
    const auto [type, cbc, pre510] = GetParam();
    cdsso_set_use_ecbdes(cbc ? 0 : 1);
    cdsso_set_use_pre510_tokens(pre510 ? 1 : 0);
    add_key(kKey);
    const bool authtok = type == CDSSO_TYPE_AUTHTOK || type == CDSSO_TYPE_AUTHTOK_ARG;
    const std::vector<int> flagSets = authtok ? std::vector<int>{2} : std::vector<int>{0, 1, 2, 3};
    static const char* const tags[] = {"KV-ID", "KV-ECC", "KV-VF", "KV-ID"};
    for (int flags : flagSets) {
        std::string original;
        const std::string text = encode(type, flags, kKey, nullptr, &original);
        ASSERT_FALSE(text.empty()) << flags;
        EXPECT_EQ(tag_of(text), tags[type]);
        const std::string body = text.substr(text.find('=') + 1);
        EXPECT_EQ(body.find(pre510 ? '/' : '-'), std::string::npos) << body;
        if (flags == 0) {
            EXPECT_NE(body.find(pre510 ? '-' : '/'), std::string::npos) << body;
        }
        std::string got;
        // The flags asked for on decoding are the least protection required.
        ASSERT_EQ(decode(type, flags, text, &got), 0) << flags;
        EXPECT_EQ(got, original);
        if (!authtok) {
            EXPECT_EQ(decode(type, 0, text), 0) << "less required than given";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CdssoTokenRoundTrip,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return "Type" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Cbc" : "Ecb") +
                                    (std::get<2>(info.param) ? "Pre510" : "Std");
                         });

TEST_F(TokenTest, SignedOnlyVouchForTokenHasItsContainerAndItsTimestamp) {
    add_key(kKey);
    const std::string text = encode(CDSSO_TYPE_VFT, CDSSO_FLAG_SIGN);
    unsigned char* der = nullptr;
    size_t n = 0;
    const std::string body = text.substr(text.find('=') + 1);
    base64_std_decode(body.data(), body.size(), &der, &n);
    cdsso_token* container = nullptr;
    ASSERT_EQ(asnDecodeToken(n, der, 0, &container), 1);
    free(der);
    EXPECT_EQ(container->version, 410);
    EXPECT_EQ(container->encrypted, 0);
    EXPECT_EQ(container->sign, 1);
    EXPECT_EQ(container->signature_length, 40);
    cdsso_vft* vft = nullptr;
    ASSERT_EQ(asnDecodeVFT(static_cast<size_t>(container->data_length), container->data, 0, &vft), 1);
    EXPECT_STREQ(vft->user, "alice");
    EXPECT_LE(std::abs(static_cast<long>(vft->timestamp - time(nullptr))), 60);
    cdsso_vft_free(&vft);
    cdsso_token_struct_free(container);
    EXPECT_EQ(decode(CDSSO_TYPE_VFT, 1, text), 0);
    EXPECT_EQ(decode(CDSSO_TYPE_VFT, 3, text), CDSSO_PROTECTION_MISMATCH);
}

// ---- tags ----

TEST_F(TokenTest, TextWithOrWithoutItsTagDecodesTheSame) {
    add_key(kKey);
    for (int type : {0, 1, 2, 3}) {
        const int flags = type == 1 || type == 2 ? 3 : 2;
        const std::string text = encode(type, flags);
        std::string with, without;
        ASSERT_EQ(decode(type, flags, text, &with), 0);
        ASSERT_EQ(decode(type, flags, text.substr(text.find('=') + 1), &without), 0);
        EXPECT_EQ(with, without);
    }
}

TEST_F(TokenTest, ConfiguredArgumentsBecomeTheTagsWhenSwitchedOn) {
    add_key(kKey);
    cdsso_set_cdsso_argument("cdsso-token");
    cdsso_set_vf_argument("vf-token");
    // Names set but switches off: the default tags.
    EXPECT_EQ(tag_of(encode(3, 2)), "KV-ID");
    EXPECT_EQ(tag_of(encode(2, 3)), "KV-VF");
    cdsso_set_cdsso_default_tokens_use_argument(1);
    cdsso_set_ecsso_default_tokens_use_argument(1);
    const std::string cdsso = encode(3, 2);
    const std::string vf = encode(2, 3);
    EXPECT_EQ(tag_of(cdsso), "cdsso-token");
    EXPECT_EQ(tag_of(vf), "vf-token");
    EXPECT_EQ(tag_of(encode(0, 2)), "KV-ID") << "type 0 keeps its tag";
    EXPECT_EQ(decode(3, 2, cdsso), 0);
    EXPECT_EQ(decode(2, 3, vf), 0);
    // Switches on but no names: the default tags again.
    cdsso_set_cdsso_argument(nullptr);
    cdsso_set_vf_argument(nullptr);
    EXPECT_EQ(tag_of(encode(3, 2)), "KV-ID");
    EXPECT_EQ(tag_of(encode(2, 3)), "KV-VF");
}

// ---- statuses ----

std::string b64(const Bytes& bytes) { return take_text(base64_std_encode(bytes.data(), bytes.size())); }

Bytes unb64(const std::string& text) {
    unsigned char* out = nullptr;
    size_t n = 0;
    base64_std_decode(text.data(), text.size(), &out, &n);
    return take(out, n);
}

// A container text written by hand.
std::string container_text(const char* tag, int32_t version, int32_t encrypted, int32_t sign, Bytes signature,
                           Bytes data) {
    cdsso_token token{version, encrypted, sign, static_cast<int32_t>(signature.size()), signature.data(),
                      static_cast<int32_t>(data.size()), data.data()};
    size_t n = 0;
    unsigned char* der = nullptr;
    EXPECT_EQ(asnEncodeToken(&token, 0, &n, &der), 1);
    return std::string(tag) + "=" + b64(take(der, n));
}

// The parts of a vouch-for token's container.
struct Container {
    int32_t version = 0, encrypted = 0, sign = 0;
    Bytes signature, data;
};

Container open_container(const std::string& text) {
    const Bytes der = unb64(text.substr(text.find('=') + 1));
    cdsso_token* c = nullptr;
    EXPECT_EQ(asnDecodeToken(der.size(), der.data(), 0, &c), 1);
    Container out;
    if (c == nullptr) return out;
    out = {c->version, c->encrypted, c->sign, Bytes(c->signature, c->signature + c->signature_length),
           Bytes(c->data, c->data + c->data_length)};
    cdsso_token_struct_free(c);
    return out;
}

// A vouch-for token's text with other protection flags in its container.
std::string with_container_flags(const std::string& text, int32_t encrypted, int32_t sign) {
    const Container c = open_container(text);
    return container_text("KV-VF", c.version, encrypted, sign, c.signature, c.data);
}

// A key whose encryption always fails: there is no real way to make triple
// DES fail on a valid key.
class FailingEncryptionKey : public CDSSODesKey {
public:
    using CDSSODesKey::CDSSODesKey;
    int encryptBuffer(size_t, const unsigned char*, size_t*, unsigned char**) override { return 1; }
};

struct StatusCase {
    const char* name;
    int expected;
    std::function<int()> run;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CdssoTokenStatus : public TokenTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CdssoTokenStatus, IsTheOneOfItsFailure) {
    add_key(kKey);
    EXPECT_EQ(GetParam().run(), GetParam().expected);
}

int encode_status(int type, int flags, const char* key = kKey) {
    int rc = -1;
    encode(type, flags, key, &rc);
    return rc;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CdssoTokenStatus,
    ::testing::Values(
        StatusCase{"Success", CDSSO_OK, [] { return decode(1, 3, encode(1, 3)); }},
        StatusCase{"UnknownKeyOnEncode", CDSSO_KEY_NOT_FOUND, [] { return encode_status(1, 3, "nobody"); }},
        StatusCase{"UnknownKeyOnDecode", CDSSO_KEY_NOT_FOUND,
                   [] { return decode(2, 3, encode(2, 3), nullptr, "nobody"); }},
        StatusCase{"UnknownType", CDSSO_BAD_ARGUMENT, [] { return encode_status(4, 2); }},
        StatusCase{"NullKeyName", CDSSO_BAD_ARGUMENT, [] { return encode_status(1, 3, nullptr); }},
        StatusCase{"EmptyText", CDSSO_BAD_ARGUMENT, [] { return decode(1, 0, ""); }},
        StatusCase{"BadBase64", CDSSO_BAD_ARGUMENT, [] { return decode(1, 0, "KV-ECC=!!!!"); }},
        StatusCase{"BareTag", CDSSO_BAD_ARGUMENT, [] { return decode(1, 0, "KV-ECC"); }},
        StatusCase{"TagAndEquals", CDSSO_BAD_ARGUMENT, [] { return decode(1, 0, "KV-ECC="); }},
        StatusCase{"UndecodableContainer", CDSSO_DECODE_FAILED,
                   [] { return decode(1, 0, "KV-ECC=" + b64({'n', 'o', 't', ' ', 'D', 'E', 'R'})); }},
        StatusCase{"ContainerLengthPastInput", CDSSO_DECODE_FAILED,
                   [] {
                       Bytes der = unb64(encode(1, 0).substr(7));
                       der.resize(der.size() - 3);
                       return decode(1, 0, b64(der));
                   }},
        StatusCase{"UndecodableStructure", CDSSO_DECODE_FAILED,
                   [] { return decode(1, 0, container_text("KV-ECC", 410, 0, 0, {}, {0x30, 0x00})); }},
        StatusCase{"CiphertextNotAMultipleOf8", CDSSO_DECRYPT_FAILED,
                   [] { return decode(1, 2, container_text("KV-ECC", 410, 2, 0, {}, Bytes(28, 0x11))); }},
        StatusCase{"AuthTokCiphertextNotAMultipleOf8", CDSSO_DECRYPT_FAILED,
                   [] { return decode(0, 2, "KV-ID=" + b64(Bytes(28, 0x11))); }},
        StatusCase{"FlippedSignatureByte", CDSSO_VERIFY_FAILED,
                   [] {
                       Bytes der = unb64(encode(2, 1).substr(6));
                       cdsso_token* c = nullptr;
                       EXPECT_EQ(asnDecodeToken(der.size(), der.data(), 0, &c), 1);
                       Bytes signature(c->signature, c->signature + c->signature_length);
                       Bytes data(c->data, c->data + c->data_length);
                       cdsso_token_struct_free(c);
                       signature[20] ^= 0x04;
                       return decode(2, 1, container_text("KV-VF", 410, 0, 1, signature, data));
                   }},
        // Writers put exactly 2 (encrypted) and 1 (signed) in a container.
        StatusCase{"ContainerEncryptedFlagOtherThanTwo", CDSSO_BAD_ARGUMENT,
                   [] { return decode(2, 2, with_container_flags(encode(2, 2), 3, 0)); }},
        StatusCase{"ContainerSignedFlagOtherThanOne", CDSSO_BAD_ARGUMENT,
                   [] { return decode(2, 1, with_container_flags(encode(2, 1), 0, 2)); }},
        StatusCase{"ContainerWithItsOwnFlags", CDSSO_OK,
                   [] { return decode(2, 3, with_container_flags(encode(2, 3), 2, 1)); }},
        StatusCase{"SignedOnlyButEncryptionRequired", CDSSO_PROTECTION_MISMATCH,
                   [] { return decode(2, 2, encode(2, 1)); }},
        StatusCase{"AuthTokSignRequestedBeforeKeyLookup", CDSSO_PROTECTION_MISMATCH,
                   [] { return encode_status(0, 3, "nobody"); }},
        StatusCase{"AuthTokWithoutEncryption", CDSSO_PROTECTION_MISMATCH, [] { return encode_status(3, 0); }},
        StatusCase{"AuthTokDecodedWithSign", CDSSO_PROTECTION_MISMATCH, [] { return decode(0, 3, encode(0, 2)); }},
        StatusCase{"EcbContainerReadInCbcMode", CDSSO_VERSION_MISMATCH,
                   [] {
                       cdsso_set_use_ecbdes(1);
                       const std::string text = encode(1, 3);
                       cdsso_set_use_ecbdes(0);
                       return decode(1, 3, text);
                   }},
        StatusCase{"CbcContainerReadInEcbMode", CDSSO_VERSION_MISMATCH,
                   [] {
                       const std::string text = encode(2, 1);
                       cdsso_set_use_ecbdes(1);
                       return decode(2, 1, text);
                   }},
        StatusCase{"TextNotConvertibleToTheLocalCodePage", CDSSO_ENCODE_FAILED,
                   [] {
                       cdsso_authtok* t = nullptr;
                       cdsso_authtok_create("\xff not UTF-8", "d", nullptr, &t);
                       char* text = nullptr;
                       size_t n = 0;
                       const int rc = cdsso_token_encode(0, kKey, 2, t, 1, &text, &n);
                       cdsso_authtok_free(&t);
                       return rc;
                   }},
        StatusCase{"EncryptionFails", CDSSO_ENCRYPT_FAILED,
                   [] {
                       auto* failing = new FailingEncryptionKey(CDSSOHasher::getInstance());
                       failing->generateRandom();
                       CDSSOKeyTable::getInstance()->addEntry("failing", failing);
                       return encode_status(1, 2, "failing");
                   }},
        StatusCase{"SigningWithoutHasherFails", CDSSO_SIGN_FAILED,
                   [] {
                       CDSSOKeyTable::getInstance()->addEntry("unhashed", random_key(nullptr));
                       return encode_status(2, 1, "unhashed");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- identities ----

// The identity of a text (cdsso_token_decode_id), "" when it does not decode.
std::string identity(int type, int flags, const std::string& text) {
    void* token = nullptr;
    unsigned char id[CDSSO_TOKEN_ID_SIZE] = {};
    if (cdsso_token_decode_id(type, kKey, flags, text.data(), text.size(), 0, &token, id) != CDSSO_OK) return "";
    free_token(type, token);
    return std::string(reinterpret_cast<const char*>(id), sizeof id);
}

// A fresh token of the type made at a fixed time: two of them say the same.
std::string encode_stamped(int type, int flags) {
    void* token = make_token(type);
    constexpr time_t kWhen = 1700000000;
    switch (type) {
    case CDSSO_TYPE_ECC: static_cast<cdsso_ecc*>(token)->timestamp = kWhen; break;
    case CDSSO_TYPE_VFT: static_cast<cdsso_vft*>(token)->timestamp = kWhen; break;
    default: static_cast<cdsso_authtok*>(token)->timestamp = kWhen;
    }
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(cdsso_token_encode(type, kKey, flags, token, 0, &text, &length), 0);
    free_token(type, token);
    return take_text(text);
}

// The same text with a byte of its clear IVs changed: the bare token's, or
// the container's data and signature.
std::string with_changed_ivs(int type, const std::string& text, size_t at) {
    const std::string tag = text.substr(0, text.find('='));
    if (type == CDSSO_TYPE_AUTHTOK || type == CDSSO_TYPE_AUTHTOK_ARG) {
        Bytes bytes = unb64(text.substr(tag.size() + 1));
        bytes[at] ^= 0x5a;
        return tag + "=" + b64(bytes);
    }
    Container c = open_container(text);
    if (c.encrypted != 0) c.data[at] ^= 0x5a;
    if (c.sign != 0) c.signature[at] ^= 0x5a;
    return container_text(tag.c_str(), c.version, c.encrypted, c.sign, c.signature, c.data);
}

// A reader records a used token by its identity. Two encodings of one
// token (one second, one content) never share it; a text whose clear IVs
// alone were changed, which decodes to the same token, always has the
// token's.
TEST_F(TokenTest, AnIdentityTellsGenuineTokensApartButNotTheirChangedIvs) {
    add_key(kKey);
    struct Kind {
        int type;
        int flags;
    };
    for (const Kind k : {Kind{CDSSO_TYPE_AUTHTOK_ARG, 2}, Kind{CDSSO_TYPE_VFT, 2}, Kind{CDSSO_TYPE_VFT, 1},
                         Kind{CDSSO_TYPE_VFT, 3}, Kind{CDSSO_TYPE_ECC, 3}}) {
        const std::string label = "type " + std::to_string(k.type) + " flags " + std::to_string(k.flags);
        const std::string first = encode_stamped(k.type, k.flags);
        const std::string second = encode_stamped(k.type, k.flags);
        std::string a, b;
        ASSERT_EQ(decode(k.type, k.flags, first, &a), 0) << label;
        ASSERT_EQ(decode(k.type, k.flags, second, &b), 0) << label;
        ASSERT_EQ(a, b) << label << ": both say the same";
        const std::string id = identity(k.type, k.flags, first);
        ASSERT_EQ(id.size(), size_t{CDSSO_TOKEN_ID_SIZE}) << label;
        EXPECT_NE(identity(k.type, k.flags, second), id) << label;
        for (size_t at : {size_t{0}, size_t{7}}) {
            const std::string changed = with_changed_ivs(k.type, first, at);
            ASSERT_NE(changed, first);
            EXPECT_EQ(identity(k.type, k.flags, changed), id) << label << ": IV byte " << at;
        }
    }
}

// ---- creating and freeing ----

TEST_F(TokenTest, CreateCopiesStringsAndFreeClearsThePointer) {
    cdsso_authtok* a = nullptr;
    char principal[] = "alice";
    ASSERT_EQ(cdsso_authtok_create(principal, nullptr, nullptr, &a), 0);
    principal[0] = 'X';
    EXPECT_STREQ(a->principal, "alice");
    EXPECT_STREQ(a->domain, "");
    EXPECT_EQ(a->version, 1);
    EXPECT_EQ(a->reserved, 0);
    ASSERT_NE(a->attributes, nullptr);
    EXPECT_EQ(a->attributes->count, 0);
    EXPECT_LE(std::abs(static_cast<long>(a->timestamp - time(nullptr))), 60);
    EXPECT_EQ(cdsso_authtok_free(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(cdsso_authtok_free(&a), 2);
    EXPECT_EQ(cdsso_authtok_free(nullptr), 2);

    cdsso_attrlist* list = plox_create_usr_attr_list();
    cdsso_vft* v = nullptr;
    ASSERT_EQ(cdsso_vft_create(nullptr, nullptr, nullptr, list, &v), 0);
    EXPECT_EQ(v->attributes, list) << "the list is taken over, not copied";
    EXPECT_STREQ(v->user, "");
    EXPECT_STREQ(v->community, "");
    EXPECT_EQ(v->status, 0);
    EXPECT_EQ(cdsso_vft_free(&v), 0);
    EXPECT_EQ(cdsso_vft_free(&v), 2);

    ASSERT_EQ(cdsso_vft_create_with_status(17, "d", "c", &v), 0);
    EXPECT_EQ(v->status, 17);
    EXPECT_STREQ(v->user, "");
    EXPECT_EQ(v->attributes->count, 0);
    cdsso_vft_free(&v);

    cdsso_ecc* e = nullptr;
    ASSERT_EQ(cdsso_ecc_create(nullptr, "c", nullptr, nullptr, &e), 0);
    EXPECT_STREQ(e->host, "");
    EXPECT_STREQ(e->vf_url, "");
    EXPECT_EQ(e->attributes->count, 0);
    EXPECT_EQ(cdsso_ecc_free(&e), 0);
    EXPECT_EQ(cdsso_ecc_free(&e), 2);
    cdsso_free(nullptr);
}

// ---- names ----

struct SearchCase {
    const char* host;
    const char* key;
    const char* found;  // NULL for none
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.host << " with key " << c.key; }

class CdssoDomainSearch : public TokenTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(CdssoDomainSearch, FindsTheFirstSuffixWithAKey) {
    const SearchCase& c = GetParam();
    add_key(c.key);
    const char* position = reinterpret_cast<const char*>(1);
    domain_search(c.host, &position);
    if (c.found == nullptr) {
        EXPECT_EQ(position, nullptr);
    } else {
        ASSERT_NE(position, nullptr);
        EXPECT_STREQ(position, c.found);
        EXPECT_TRUE(position > c.host && position < c.host + std::strlen(c.host)) << "a pointer into the name";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CdssoDomainSearch,
                         ::testing::Values(SearchCase{"a.b.example.com", "example.com", "example.com"},
                                           SearchCase{"a.b.example.com", "b.example.com", "b.example.com"},
                                           SearchCase{"a.b.example.com", "com", "com"},
                                           SearchCase{"a.b.example.com", "a.b.example.com", nullptr},
                                           SearchCase{"a.b.example.com", "EXAMPLE.COM", nullptr},
                                           SearchCase{"localhost", "localhost", nullptr},
                                           SearchCase{"a.example.org", "example.com", nullptr},
                                           SearchCase{"trailing.", "trailing", nullptr},
                                           SearchCase{"", "x", nullptr}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// Runs body in a child with its own host name and /etc/hosts (private UTS
// and mount namespaces); skips where the namespaces cannot be made.
void with_hosts(const std::string& hostname, const std::string& hosts, const std::function<std::string()>& body) {
    config_test::TempDir dir;
    const std::string file = dir.write("hosts", hosts);
    const pid_t probe = fork();
    if (probe == 0) _exit(unshare(CLONE_NEWNS | CLONE_NEWUTS) == 0 ? 0 : 1);
    int st = 0;
    waitpid(probe, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "no private namespaces here (needs root)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
                sethostname(hostname.data(), hostname.size()) != 0) {
                fprintf(stderr, "namespace set-up failed\n");
                _exit(2);
            }
            const std::string error = body();
            if (!error.empty()) fprintf(stderr, "%s", error.c_str());
            _exit(error.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TokenTest, MachineAndDomainNameFromTheHostNameOrTheConfiguredInterface) {
    with_hosts("web1", "127.0.0.1 localhost\n127.0.0.2 web1.sso.test web1\n127.0.0.3 other.sso2.test otherif\n",
               [] {
                   std::string e;
                   auto check = [&e](const char* iface, const char* machine, const char* domain) {
                       cdsso_set_network_interfaces(iface);
                       const std::string m = take_text(cdsso_get_machine_name());
                       const std::string d = take_text(cdsso_get_domain_name());
                       if (m != machine) e += std::string("machine for ") + (iface ? iface : "none") + ": " + m + "\n";
                       if (d != domain) e += std::string("domain for ") + (iface ? iface : "none") + ": " + d + "\n";
                   };
                   check(nullptr, "web1.sso.test", ".sso.test");
                   check("otherif", "other.sso2.test", ".sso2.test");
                   check("localhost", "localhost", "<NULL>");
                   check("", "web1.sso.test", ".sso.test");
                   return e;
               });
}

// ---- reporting ----

struct ReportCase {
    int code;
    unsigned long message;
    const char* text;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.code; }

class CdssoTranslate : public TokenTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CdssoTranslate, ReportsTheMessageOfTheCodeAsAWarning) {
    unsigned long status = 0;
    translate_token_error(GetParam().code, "e-Community Cookie", &status);
    EXPECT_EQ(status, GetParam().message);
    EXPECT_EQ(messages().textOf(GetParam().message), GetParam().text);
}

const char* const kEncode = "QNFWA1976W   Unable to encode e-Community Cookie";
const char* const kDecode = "QNFWA1975W   Unable to decode e-Community Cookie";
const char* const kInternal = "QNFWA1981W   An internal error occurred while encoding/decoding the e-Community Cookie";

INSTANTIATE_TEST_SUITE_P(
    Codes, CdssoTranslate,
    ::testing::Values(ReportCase{4, QNFWA1976W, kEncode}, ReportCase{5, QNFWA1976W, kEncode},
                      ReportCase{6, QNFWA1976W, kEncode}, ReportCase{7, QNFWA1975W, kDecode},
                      ReportCase{8, QNFWA1975W, kDecode}, ReportCase{9, QNFWA1975W, kDecode},
                      ReportCase{12, QNFWA1989W, "QNFWA1989W   Invalid protection level for e-Community Cookie"},
                      ReportCase{1, QNFWA1981W, kInternal}, ReportCase{2, QNFWA1981W, kInternal},
                      ReportCase{11, QNFWA1981W, kInternal}, ReportCase{13, QNFWA1981W, kInternal}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace
