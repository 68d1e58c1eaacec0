// Mechanisms that carry user-entered texts (user names, passwords, switch-
// user and failover data, external-authentication attributes): their lists
// and their local-code-page copies.
#include <cstdio>
#include <cstring>

#include "mechanisms.h"

namespace kvxglue {
namespace {

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Adds the item when the value is set.
bool addIf(xnvlist_t* list, const char* name, const char* value) { return value == nullptr || add(list, name, value); }

// A text converted into conversion memory; false for a text that cannot be.
bool local(kv_pam_handle_t* handle, char*& text) {
    if (text == nullptr) return true;
    text = utf82lcp(handle, text);
    return text != nullptr;
}

template <typename Record>
Record* localCopy(kv_pam_handle_t* handle, const void* from) {
    auto* copy = static_cast<Record*>(kvxglue_conv_alloc(handle, sizeof(Record)));
    if (copy != nullptr) std::memcpy(copy, from, sizeof(Record));
    return copy;
}

// A record of texts only (user name, password, token): each set text is
// one item of the list, and each is converted for the local code page.
template <typename Record>
struct TextField {
    const char* item;
    char* Record::*field;
};

template <typename Record, size_t N>
class TextRecordMech : public XauthnMech {
public:
    TextRecordMech(int slots, const TextField<Record> (&fields)[N]) : slots_(slots) {
        for (size_t i = 0; i < N; ++i) fields_[i] = fields[i];
    }
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        ytauthn_authn_info_t* info = nullptr;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, slots_, &info, &list); st != 0) return st;
        if (const auto* r = static_cast<const Record*>(info->mech_info); r != nullptr) {
            bool ok = true;
            for (const auto& f : fields_) ok = ok && addIf(list, f.item, r->*f.field);
            if (!ok || !addMore(list, *r)) {
                xnvlist_free(list);
                return kNoMemory;
            }
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t* handle) override {
        ytauthn_authn_info_t* info = nullptr;
        if (unsigned long st = moveUTF8AuthData(handle, &info); st != 0) return st;
        if (info->mech_info == nullptr) return 0;
        auto* copy = localCopy<Record>(handle, info->mech_info);
        if (copy == nullptr) return kNoMemory;
        for (const auto& f : fields_)
            if (!local(handle, copy->*f.field)) return kNoMemory;
        info->mech_info = copy;
        return 0;
    }

protected:
    // Items after the texts (none here).
    virtual bool addMore(xnvlist_t*, const Record&) { return true; }

private:
    int slots_;
    TextField<Record> fields_[N];
};

constexpr TextField<ytauthn_passwd_info_t> kPasswdFields[] = {{"xauthn_username", &ytauthn_passwd_info_t::user},
                                                               {"xauthn_password", &ytauthn_passwd_info_t::password}};
constexpr TextField<ytauthn_token_info_t> kTokenFields[] = {{"xauthn_username", &ytauthn_token_info_t::user},
                                                             {"xauthn_password", &ytauthn_token_info_t::password},
                                                             {"xauthn_token", &ytauthn_token_info_t::token}};

constexpr TextField<ytauthn_su_info_t> kSUFields[] = {{"xauthn_username", &ytauthn_su_info_t::user},
                                                       {"xauthn_admin_name", &ytauthn_su_info_t::admin},
                                                       {"xauthn_su_method", &ytauthn_su_info_t::method}};

// The administrator's credential follows the texts.
class XauthnSU : public TextRecordMech<ytauthn_su_info_t, 3> {
public:
    XauthnSU() : TextRecordMech(7, kSUFields) {}

protected:
    bool addMore(xnvlist_t* list, const ytauthn_su_info_t& r) override {
        return add(list, "xauthn_admin_cred", hex(r.admin_cred));
    }
};

class XauthnFailover : public XauthnMech {
public:
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        ytauthn_authn_info_t* info = nullptr;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, 6, &info, &list); st != 0) return st;
        const auto* r = static_cast<const ytauthn_failover_info_t*>(info->mech_info);
        bool ok = true;
        if (r != nullptr) {
            ok = addIf(list, "xauthn_username", r->user) && addIf(list, "xauthn_failover_method", r->method);
            const auto* sets = static_cast<const AttrSets*>(r->attributes);
            for (int32_t s = 0; ok && sets != nullptr && sets->items != nullptr && s < sets->count; ++s) {
                const AttrSet* set = sets->items[s];
                if (set == nullptr || set->name == nullptr) continue;
                ok = add(list, std::string("xauthn_num_attrs_") + set->name, std::to_string(set->count));
                for (int32_t v = 0; ok && set->values != nullptr && v < set->count; ++v) {
                    if (set->values[v] == nullptr) continue;
                    ok = add(list, std::string("xauthn_attr_") + set->name + "_" + std::to_string(v), set->values[v]);
                }
            }
        }
        if (!ok) {
            // Names of this size are built per request: no memory means no progress.
            std::fputs("Not enough system memory is available.\n", stderr);
            std::exit(1);
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t* handle) override {
        ytauthn_authn_info_t* info = nullptr;
        if (unsigned long st = moveUTF8AuthData(handle, &info); st != 0) return st;
        if (info->mech_info == nullptr) return 0;
        auto* copy = localCopy<ytauthn_failover_info_t>(handle, info->mech_info);
        if (copy == nullptr || !local(handle, copy->user) || !local(handle, copy->method)) return kNoMemory;
        if (const auto* sets = static_cast<const AttrSets*>(copy->attributes); sets != nullptr) {
            auto* newSets = static_cast<AttrSets*>(kvxglue_conv_alloc(handle, sizeof(AttrSets)));
            if (newSets == nullptr) return kNoMemory;
            newSets->count = sets->count;
            newSets->items = nullptr;
            if (sets->items != nullptr && sets->count > 0) {
                newSets->items = static_cast<AttrSet**>(kvxglue_conv_alloc(handle, sets->count * sizeof(AttrSet*)));
                if (newSets->items == nullptr) return kNoMemory;
                for (int32_t s = 0; s < sets->count; ++s) {
                    const AttrSet* from = sets->items[s];
                    newSets->items[s] = nullptr;
                    if (from == nullptr) continue;
                    auto* to = static_cast<AttrSet*>(kvxglue_conv_alloc(handle, sizeof(AttrSet)));
                    if (to == nullptr) return kNoMemory;
                    *to = *from;
                    if (!local(handle, to->name)) return kNoMemory;
                    if (from->values != nullptr && from->count > 0) {
                        to->values = static_cast<char**>(kvxglue_conv_alloc(handle, from->count * sizeof(char*)));
                        if (to->values == nullptr) return kNoMemory;
                        for (int32_t v = 0; v < from->count; ++v) {
                            to->values[v] = from->values[v];
                            if (!local(handle, to->values[v])) return kNoMemory;
                        }
                    }
                    newSets->items[s] = to;
                }
            }
            copy->attributes = newSets;
        }
        info->mech_info = copy;
        return 0;
    }
};

class XauthnEAI : public XauthnMech {
public:
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        ytauthn_authn_info_t* info = authInfo(handle);
        if (info == nullptr) return kUnavailable;
        const auto* r = static_cast<const ytauthn_eai_info_t*>(info->mech_info);
        const uint64_t count = r != nullptr && r->pairs != nullptr ? r->count : 0;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, static_cast<int>(count), &info, &list); st != 0) return st;
        bool ok = r == nullptr || (addIf(list, "xauthn_username", r->user) &&
                                   add(list, "xauthn_num_attrs_", std::to_string(count)));
        for (uint64_t i = 0; ok && i < count; ++i) {
            if (r->pairs[i].name == nullptr || r->pairs[i].value == nullptr) continue;
            ok = add(list, std::string("xauthn_attr_") + r->pairs[i].name, r->pairs[i].value);
        }
        if (!ok) {
            std::fputs("Not enough system memory is available.\n", stderr);
            xnvlist_free(list);
            return kNoMemory;
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t* handle) override {
        ytauthn_authn_info_t* info = nullptr;
        if (unsigned long st = moveUTF8AuthData(handle, &info); st != 0) return st;
        if (info->mech_info == nullptr) return 0;
        auto* copy = localCopy<ytauthn_eai_info_t>(handle, info->mech_info);
        if (copy == nullptr || !local(handle, copy->user)) return kNoMemory;
        if (copy->pairs != nullptr && copy->count > 0) {
            // One new contiguous array, as the record's shape asks.
            auto* pairs = static_cast<ytauthn_pair_t*>(kvxglue_conv_alloc(handle, copy->count * sizeof(ytauthn_pair_t)));
            if (pairs == nullptr) return kNoMemory;
            for (uint64_t i = 0; i < copy->count; ++i) {
                pairs[i] = copy->pairs[i];
                if (!local(handle, pairs[i].name) || !local(handle, pairs[i].value)) return kNoMemory;
            }
            copy->pairs = pairs;
        }
        info->mech_info = copy;
        return 0;
    }
};

}  // namespace

std::unique_ptr<XauthnMech> makePasswd() {
    return std::make_unique<TextRecordMech<ytauthn_passwd_info_t, 2>>(5, kPasswdFields);
}
std::unique_ptr<XauthnMech> makeToken() {
    return std::make_unique<TextRecordMech<ytauthn_token_info_t, 3>>(6, kTokenFields);
}
std::unique_ptr<XauthnMech> makeSU() { return std::make_unique<XauthnSU>(); }
std::unique_ptr<XauthnMech> makeFailover() { return std::make_unique<XauthnFailover>(); }
std::unique_ptr<XauthnMech> makeEAI() { return std::make_unique<XauthnEAI>(); }

}  // namespace kvxglue
