// The input is a list of entries, each "prefix NUL name NUL value" and a
// separating 0x01 byte (the value may hold anything but 0x01). The entries
// go into a marshal table as the session-tracking module builds one from
// the server's answer; the built-in kinds read themselves from it and every
// typed getter reads every entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/module/zkn_session_trans_data.h"

namespace {

struct Item {
    std::string prefix, name, value;
};

std::vector<Item> split(const std::uint8_t* data, std::size_t size) {
    std::vector<Item> items;
    std::size_t at = 0;
    while (at < size && items.size() < 64) {
        std::size_t end = at;
        while (end < size && data[end] != 0x01) ++end;
        std::string record(reinterpret_cast<const char*>(data + at), end - at);
        std::size_t first = record.find('\0');
        std::size_t second = first == std::string::npos ? first : record.find('\0', first + 1);
        if (second != std::string::npos)
            items.push_back({record.substr(0, first), record.substr(first + 1, second - first - 1),
                             record.substr(second + 1)});
        at = end + 1;
    }
    return items;
}

ZKNStringRef ref(const std::string& s) { return ZKNStringRef(s.data(), static_cast<int>(s.size())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::vector<Item> items = split(data, size);
    ZKNSessionDataStrings table;
    for (const Item& item : items) {
        const ZKNStringRef prefix = ref(item.prefix);
        table.addString(ref(item.name), ref(item.value), &prefix);
    }

    ZKNSessionAuthData auth;
    table.m_currentPrefix = auth.getInstanceName();
    auth.setData(table);
    ZKNStringRef annotated;
    auth.getAnnotatedSessionID(&annotated);
    ZKNSessionTransData trans;
    table.m_currentPrefix = trans.getInstanceName();
    trans.setData(table);
    ZKNSessionCredData cred;
    table.m_currentPrefix = cred.getInstanceName();
    cred.setData(table);

    for (const Item& item : items) {
        const ZKNStringRef prefix = ref(item.prefix), name = ref(item.name);
        long l = 0;
        unsigned long u = 0;
        bool b = false;
        ZKNString s;
        ZKNBinaryString bytes;
        ZKNStringRef r;
        table.getNumber(name, &l, &prefix);
        table.getNumber(name, &u, &prefix);
        table.getBool(name, &b, &prefix);
        table.getString(name, &s, &prefix);
        table.getString(name, &r, &prefix);
        table.getBase64String(name, &s, &prefix);
        table.getBase64String(name, &bytes, &prefix);
    }
    // What was read writes itself again.
    ZKNSessionDataStrings out;
    auth.getData(out);
    trans.getData(out);
    table.reset();
    return 0;
}
