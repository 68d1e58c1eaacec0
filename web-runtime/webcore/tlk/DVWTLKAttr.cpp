// TLS toolkit attributes from configuration.
#include "webcore/DVWTLKAttr.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// A whole decimal number: digits (and a sign) only, nothing after them.
bool toNumber(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Refuses text without digits, text with something after the number, and values outside 32
    // bits: "12x" stops at "x", and "3000000000" fits a 64-bit long but exceeds INT32_MAX.
    if (end == text.c_str() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

bool forbiddenNumber(const int32_t* forbidden, int32_t number) {
    // The list ends at -1, so -1 itself cannot be listed. A null list forbids nothing.
    for (const int32_t* f = forbidden; f != nullptr && *f != -1; ++f)
        if (*f == number) return true;
    return false;
}

}  // namespace

// Reads each configured value as kind:number:value and appends it to entries_. An incomplete
// description of where to look is an error, but an absent entry is not: it gives status 0 and no
// attributes. The first bad value ends the call with an error while earlier ones stay in entries_,
// so a caller should drop the object on failure, as DVWTLKAttr_initialize does.
unsigned long DVWTLKAttr::initialize(const kvw_config_interface_data_t* where, const int32_t* forbidden) {
    if (where == nullptr || where->cfg == nullptr || where->cfg->load_entry == nullptr) return QNFYT0166E;
    char** values = nullptr;
    if (!where->cfg->load_entry(where->path, where->stanza, where->qualifier, where->key, &values, 1) ||
        values == nullptr)
        return 0;
    // The array exists even without values, so it still has to be released.
    if (values[0] == nullptr) {
        where->cfg->release_entry_data(values);
        return 0;
    }
    for (char** v = values; *v != nullptr; ++v) {
        const std::string whole = *v;
        Data d{};
        bool ok = false;
        const size_t first = whole.find(':');
        // Without the check, npos + 1 would wrap to 0 and the search would start again at the
        // beginning.
        const size_t second = first == std::string::npos ? std::string::npos : whole.find(':', first + 1);
        if (second != std::string::npos) {
            const std::string kind = whole.substr(0, first);
            const std::string number = whole.substr(first + 1, second - first - 1);
            // Only the first two colons separate fields: "string:5:a:b" gives kind "string",
            // number 5 and text "a:b".
            const std::string value = whole.substr(second + 1);
            ok = true;
            if (kind == "string")
                d.kind = 1;
            else if (kind == "number")
                d.kind = 2;
            else if (kind == "enum")
                d.kind = 0;
            else
                ok = false;
            ok = ok && toNumber(number, &d.number);
            // A string value is taken as it stands, even when empty; the other two kinds need a
            // whole number.
            if (ok && d.kind == 1)
                d.text = value;
            else if (ok)
                ok = toNumber(value, &d.value);
            // Checked last, since d.number holds the configured number only once the parsing above
            // has worked.
            ok = ok && !forbiddenNumber(forbidden, d.number);
        }
        if (!ok) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_ssl, svc_c_sev_error, QNFWA2093E, where->stanza, where->key,
                       whole.c_str());
            where->cfg->release_entry_data(values);
            return QNFYT0166E;
        }
        entries_.push_back(std::move(d));
    }
    where->cfg->release_entry_data(values);
    return 0;
}

// Sets the attributes on the handle in configured order and stops at the first refusal. If the
// third of five fails, the first two stay set and the last two are not tried.
unsigned long DVWTLKAttr::apply(tlk_handle handle) const {
    for (const Data& d : entries_) {
        int rc = 0;
        const char* call = nullptr;
        switch (d.kind) {
            case 1:
                call = "tlk_attribute_set_buffer";
                // The length is passed separately and does not count the terminator.
                rc = tlk_attribute_set_buffer(handle, d.number, d.text.c_str(), static_cast<int>(d.text.size()));
                break;
            case 2:
                call = "tlk_attribute_set_numeric_value";
                rc = tlk_attribute_set_numeric_value(handle, d.number, d.value);
                break;
            // Reached for kind 0, the enum kind.
            default:
                call = "tlk_attribute_set_enum";
                rc = tlk_attribute_set_enum(handle, d.number, d.value);
                break;
        }
        if (rc != 0) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_error, QNFYT1219E, call, tlk_strerror(rc));
            return QNFYT1219E;
        }
    }
    return 0;
}

extern "C" unsigned long DVWTLKAttr_initialize(const kvw_config_interface_data_t* where, const int32_t* forbidden,
                                               DVWTLKAttr** object) {
    if (object == nullptr) return QNFYT0166E;
    *object = nullptr;
    // The nothrow form returns null, so running out of memory is logged before the process ends
    // instead of throwing through a C interface.
    auto* made = new (std::nothrow) DVWTLKAttr();
    if (made == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0150E);
        std::exit(1);
    }
    const unsigned long status = made->initialize(where, forbidden);
    if (status != 0) {
        // The caller's pointer was set to null on entry and stays null here, so a half-filled
        // object does not get out.
        delete made;
        return status;
    }
    *object = made;
    return 0;
}

extern "C" unsigned long DVWTLKAttr_apply(DVWTLKAttr* object, tlk_handle handle) {
    // No object means no attributes to set, which counts as success.
    return object != nullptr ? object->apply(handle) : 0;
}

extern "C" unsigned long DVWTLKAttr_shutdown(DVWTLKAttr** object) {
    if (object == nullptr) return 0;
    // Deleting null does nothing, and the pointer is cleared afterwards, so a second shutdown
    // through the same pointer has no effect.
    delete *object;
    *object = nullptr;
    return 0;
}
