// Serial number, issuer and subject of a DER certificate as texts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kv/zkn_svc_support.h"
#include "nqe/nqe.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_cert_name.h"

namespace {

struct Attribute {
    unsigned char oid[9];
    size_t oid_length;
    const char* name;
};

// Attribute types by the content octets of their OID.
const Attribute kAttributes[] = {
    {{0x55, 0x04, 0x03}, 3, "CN"},
    {{0x55, 0x04, 0x06}, 3, "C"},
    {{0x55, 0x04, 0x07}, 3, "L"},
    {{0x55, 0x04, 0x08}, 3, "ST"},
    {{0x55, 0x04, 0x0A}, 3, "O"},
    {{0x55, 0x04, 0x0B}, 3, "OU"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, "E"},
};

struct Memory {
    const zkn_mem_funcs_t* funcs;
    void* allocate(size_t size) const {
        return funcs != nullptr && funcs->allocate != nullptr ? funcs->allocate(funcs->user_data, size) : malloc(size);
    }
    void release(void* p) const {
        if (p == nullptr) return;
        if (funcs != nullptr && funcs->free != nullptr)
            funcs->free(funcs->user_data, p);
        else
            free(p);
    }
    void* reallocate(void* p, size_t old_size, size_t new_size) const {
        return funcs != nullptr && funcs->reallocate != nullptr
                   ? funcs->reallocate(funcs->user_data, p, old_size, new_size)
                   : realloc(p, new_size);
    }
};

// A growing NUL-terminated text from the caller's memory functions.
class NameText {
public:
    explicit NameText(const Memory& memory) : memory_(memory) {
        text_ = static_cast<char*>(memory_.allocate(capacity_));
        if (text_ == nullptr) zkn_assert_fail(__FILE__, __LINE__, "name");
        text_[0] = '\0';
    }
    void append(const char* data, size_t n) {
        while (length_ + n + 1 > capacity_) {
            char* grown = static_cast<char*>(memory_.reallocate(text_, capacity_, capacity_ + 256));
            if (grown == nullptr) zkn_assert_fail(__FILE__, __LINE__, "name");
            text_ = grown;
            capacity_ += 256;
        }
        memcpy(text_ + length_, data, n);
        length_ += n;
        text_[length_] = '\0';
    }
    void append(const char* text) { append(text, strlen(text)); }
    char* release() {
        char* t = text_;
        text_ = nullptr;
        return t;
    }
    ~NameText() { memory_.release(text_); }

private:
    const Memory& memory_;
    char* text_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 256;
};

// Big-endian 16-bit units (little-endian after a little-endian byte-order
// mark) into UTF-8.
bool append_bmp(NameText& out, const unsigned char* data, uint32_t length) {
    if (length % 2 != 0) return false;
    size_t units = length / 2;
    bool little = units > 0 && data[0] == 0xFF && data[1] == 0xFE;
    nqe_unit_t local[128];
    nqe_unit_t* wide = units <= 128 ? local : static_cast<nqe_unit_t*>(malloc(units * sizeof(nqe_unit_t)));
    if (wide == nullptr) return false;
    for (size_t i = 0; i < units; ++i)
        wide[i] = little ? static_cast<nqe_unit_t>(data[2 * i] | (data[2 * i + 1] << 8))
                         : static_cast<nqe_unit_t>((data[2 * i] << 8) | data[2 * i + 1]);
    std::string utf8(units * 3 + 1, '\0');
    const nqe_unit_t* src = wide;
    size_t left = units;
    char* dst = utf8.data();
    size_t room = utf8.size();
    bool ok = nqe_from_ucs2_r(zknsvc_get_utf8_code_page(), &src, &left, &dst, &room) == 0 && left == 0;
    if (wide != local) free(wide);
    if (!ok) return false;
    out.append(utf8.data(), static_cast<size_t>(dst - utf8.data()));
    return true;
}

bool append_attribute(NameText& out, const ber_item_t& attribute) {
    ber_item_t parts[3];
    int count = 0;
    if (ber_unpack(&attribute, parts, 3, &count, 16) != BER_OK || count != 2 || parts[0].tag != 6) return false;
    const Attribute* known = nullptr;
    for (const auto& a : kAttributes)
        if (parts[0].length == a.oid_length && memcmp(parts[0].content, a.oid, a.oid_length) == 0) known = &a;
    if (known == nullptr) return false;
    out.append(known->name);
    out.append("=", 1);
    const ber_item_t& value = parts[1];
    if (value.tag == 30) return append_bmp(out, value.content, value.length);
    if (value.tag == 28) return false;
    if ((value.tag & 0x20) != 0) return false;
    out.append(reinterpret_cast<const char*>(value.content), value.length);
    return true;
}

// Most specific part first: the relative names are walked from the last.
// Attributes are joined by ",", also within one multi-valued relative name.
char* name_text(const ber_item_t& name, const Memory& memory) {
    ber_item_t rdns[64];
    int count = 0;
    if (ber_unpack(&name, rdns, 64, &count, 16) != BER_OK) return nullptr;
    NameText out(memory);
    bool first = true;
    for (int i = count - 1; i >= 0; --i) {
        ber_item_t attributes[16];
        int n = 0;
        if (ber_unpack(&rdns[i], attributes, 16, &n, 17) != BER_OK) return nullptr;
        for (int a = 0; a < n; ++a) {
            if (!first) out.append(",", 1);
            first = false;
            if (!append_attribute(out, attributes[a])) return nullptr;
        }
    }
    return out.release();
}

char* serial_text(const ber_item_t& serial, const Memory& memory) {
    if (serial.tag != 2 || serial.length == 0) return nullptr;
    auto* text = static_cast<char*>(memory.allocate(static_cast<size_t>(serial.length) * 3));
    if (text == nullptr) zkn_assert_fail(__FILE__, __LINE__, "cert->serial_number");
    for (uint32_t i = 0; i < serial.length; ++i)
        snprintf(text + 3 * i, 4, i + 1 < serial.length ? "%02X." : "%02X", serial.content[i]);
    return text;
}

}  // namespace

extern "C" int zkn_decode_certificate(const unsigned char* der, size_t length, const zkn_mem_funcs_t* mem,
                                      zkn_certificate_t* cert) {
    Memory memory{mem};
    *cert = zkn_certificate_t{};
    if (der == nullptr) return 0;
    ber_item_t certificate;
    if (ber_decode(der, length, &certificate) != BER_OK) return 0;
    ber_item_t top[3];
    int count = 0;
    if (ber_unpack(&certificate, top, 3, &count, 16) != BER_OK || count != 3) return 0;
    ber_item_t fields[10];
    if (ber_unpack(&top[0], fields, 10, &count, 16) != BER_OK) return 0;
    int at = 0;
    if (count > 0 && fields[0].tag == 0xA0) {
        ber_item_t version[2];
        int n = 0;
        if (ber_unpack(&fields[0], version, 2, &n, 0) != BER_OK || n != 1 || version[0].tag != 2) return 0;
        at = 1;
    }
    if (count < at + 5) return 0;
    cert->serial_number = serial_text(fields[at], memory);
    if (cert->serial_number != nullptr) cert->issuer = name_text(fields[at + 2], memory);
    if (cert->issuer != nullptr) cert->subject = name_text(fields[at + 4], memory);
    if (cert->subject == nullptr) {
        memory.release(cert->serial_number);
        memory.release(cert->issuer);
        *cert = zkn_certificate_t{};
        return 0;
    }
    return 1;
}
