// What a credential's attributes read as: a shared attribute list with, on
// top, a few string attributes of its own that replace the list's values of
// the same names (the per-request attributes of a shared unauthenticated
// credential). Readers see one list; nothing is copied to look.
#ifndef KV_AZN_CRED_ATTRS_H
#define KV_AZN_CRED_ATTRS_H

#include <cstdint>
#include <string_view>

#include "attr_list.h"

namespace kvazn {

struct OverlayAttr {
    std::string_view name;
    std::string_view value;
};

// The attributes laid over a shared list; their texts live in the same
// allocation as the credential that owns them.
struct Overlay {
    static constexpr unsigned kMax = 8;
    unsigned count = 0;
    OverlayAttr attrs[kMax];

    const OverlayAttr* find(std::string_view name) const {
        for (unsigned i = 0; i < count; ++i)
            if (attrs[i].name == name) return &attrs[i];
        return nullptr;
    }
};

class CredAttrs {
  public:
    // A plain list reads as itself.
    CredAttrs(const AttrList& base) : base_(base) {}  // NOLINT: implicit on purpose
    CredAttrs(const AttrList& base, const Overlay* overlay) : base_(base), overlay_(overlay) {}

    // The first string value of the name.
    bool text(std::string_view name, std::string_view* out) const {
        if (overlay_ != nullptr) {
            if (const OverlayAttr* a = overlay_->find(name)) {
                *out = a->value;
                return true;
            }
        }
        const std::string* value = base_.string(name);
        if (value == nullptr) return false;
        *out = *value;
        return true;
    }
    bool has(std::string_view name) const {
        return (overlay_ != nullptr && overlay_->find(name) != nullptr) || base_.find(name) != nullptr;
    }

    // Calls fn with each string value of the name until it answers true;
    // whether one did.
    template <typename Fn>
    bool anyText(std::string_view name, Fn&& fn) const {
        if (overlay_ != nullptr) {
            if (const OverlayAttr* a = overlay_->find(name)) return fn(a->value);
        }
        const AttrEntry* entry = base_.find(name);
        if (entry == nullptr) return false;
        for (const auto& value : entry->values) {
            const auto* t = std::get_if<std::string>(&value);
            if (t != nullptr && fn(std::string_view(*t))) return true;
        }
        return false;
    }

    // One list with the overlay applied: each overlaid name keeps its place
    // in the list and holds its one value; new names come last.
    AttrList merged() const {
        AttrList out = base_;
        if (overlay_ != nullptr) {
            for (unsigned i = 0; i < overlay_->count; ++i)
                out.set(overlay_->attrs[i].name, std::string(overlay_->attrs[i].value));
        }
        return out;
    }

  private:
    const AttrList& base_;
    const Overlay* overlay_ = nullptr;
};

}  // namespace kvazn

#endif
