// The registry-value printer against a fake registry: every exit code, and
// the value's UTF-16LE bytes written as they are (without the closing NUL).
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "regvalout.h"

namespace {

using Bytes = std::vector<unsigned char>;

// UTF-16LE of an ASCII text, with the closing NUL.
Bytes utf16(const std::string& text, bool closed = true) {
    // Each character gives its byte and a zero: "H" becomes 48 00, and 00 00 follows when closed.
    // With closed false the result serves both as the output expected and as a value that lacks
    // its NUL.
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    if (closed) out.insert(out.end(), {0, 0});
    return out;
}

// Keeps the values in maps and answers with the status codes run acts on, while recording the
// calls so that the tests can check what was opened, which sizes were offered and whether each key
// was closed.
class FakeRegistry : public regvalout::Registry {
public:
    struct Value {
        unsigned long type;
        Bytes data;
    };
    // root and sub-key -> value name -> value
    std::map<std::pair<int, std::wstring>, std::map<std::wstring, Value>> keys;
    std::vector<std::pair<int, std::wstring>> opened;
    // The buffer size offered at each query, noted before the name is looked up, so a query for a
    // missing value counts too.
    std::vector<unsigned long> askedSizes;
    // Keys opened and not yet closed; a failed open does not count, so it must be 0 after every
    // run.
    int open = 0;

    long openKey(regvalout::Root root, const wchar_t* subKey, void** key) override {
        auto it = keys.find({root, subKey});
        if (it == keys.end()) return 2;  // ERROR_FILE_NOT_FOUND
        opened.push_back(it->first);
        // The handle given out is the address of the key's value map. Elements of a std::map keep
        // their address when others are added, so it holds until closeKey.
        ++open;
        *key = &it->second;
        return regvalout::kSuccess;
    }
    long queryValue(void* key, const wchar_t* name, unsigned long* type, unsigned char* data,
                    unsigned long* size) override {
        auto& values = *static_cast<std::map<std::wstring, Value>*>(key);
        askedSizes.push_back(*size);
        auto it = values.find(name);
        if (it == values.end()) return 2;
        *type = it->second.type;
        // As with the real registry, too small a buffer gets the size needed and kMoreData; here
        // the data is left untouched, though the type is already set.
        if (it->second.data.size() > *size) {
            *size = static_cast<unsigned long>(it->second.data.size());
            return regvalout::kMoreData;
        }
        std::copy(it->second.data.begin(), it->second.data.end(), data);
        *size = static_cast<unsigned long>(it->second.data.size());
        return regvalout::kSuccess;
    }
    void closeKey(void*) override { --open; }
};

struct Outcome {
    int code;
    Bytes written;
};

// Runs the program as from a command line and collects its output. argv borrows the text of args,
// which lives until this function returns.
Outcome run(FakeRegistry& registry, std::vector<std::wstring> args) {
    // The program name takes argv[0], so no arguments at all still means argc 1.
    std::vector<const wchar_t*> argv{L"regvalout"};
    for (const auto& a : args) argv.push_back(a.c_str());
    FILE* out = tmpfile();
    const int code = regvalout::run(static_cast<int>(argv.size()), argv.data(), registry, out);
    Bytes written;
    // The program has left the position at the end of what it wrote; without going back, nothing
    // would be read.
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;) written.push_back(static_cast<unsigned char>(c));
    fclose(out);
    return {code, written};
}

TEST(Regvalout, ExitCodesAndTheBytesItWrites) {
    FakeRegistry registry;
    const std::string longText(180, 'p');  // 362 bytes: past the first 100-byte buffer
    registry.keys[{regvalout::kLocalMachine, L"SOFTWARE\\Vendor\\Product"}] = {
        {L"Path", {regvalout::kRegSz, utf16("C:\\Program Files\\Kv")}},
        {L"Expand", {regvalout::kRegExpandSz, utf16("%SystemRoot%\\x")}},
        {L"Long", {regvalout::kRegSz, utf16(longText)}},
        {L"Empty", {regvalout::kRegSz, {}}},
        {L"Odd", {regvalout::kRegSz, {0x41}}},
        {L"Open", {regvalout::kRegSz, utf16("ab", false)}},
        {L"Number", {4, {1, 0, 0, 0}}}};
    // "HKLM\" leaves an empty sub-key after the backslash, and the empty value name asks for the
    // key's default value.
    registry.keys[{regvalout::kLocalMachine, L""}] = {{L"", {regvalout::kRegSz, utf16("root default")}}};
    registry.keys[{regvalout::kUsers, L"S-1\\Env"}] = {{L"Home", {regvalout::kRegSz, utf16("H")}}};

    // Codes 7 to 9 hang on the data: "Odd" has one byte, "Open" ends in 62 00 instead of 00 00,
    // and "Number" does end in two zero bytes, so only its type refuses it. The HKCU case names a
    // sub-key that exists under HKLM alone, which shows that the root takes part in the lookup.
    const struct Case {
        std::vector<std::wstring> args;
        int code;
        Bytes written;
    } cases[] = {
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Path"}, 0, utf16("C:\\Program Files\\Kv", false)},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Expand"}, 0, utf16("%SystemRoot%\\x", false)},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Long"}, 0, utf16(longText, false)},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Empty"}, 0, {}},
        {{L"HKLM\\", L""}, 0, utf16("root default", false)},
        {{L"HKU\\S-1\\Env", L"Home"}, 0, utf16("H", false)},
        {{}, 1, {}},
        {{L"HKLM\\SOFTWARE"}, 1, {}},
        {{L"HKLM\\SOFTWARE", L"a", L"b"}, 2, {}},
        {{L"hklm\\SOFTWARE\\Vendor\\Product", L"Path"}, 3, {}},
        {{L"HKXX\\SOFTWARE", L"Path"}, 3, {}},
        {{L"HKLM", L"Path"}, 4, {}},
        {{L"HKLM\\SOFTWARE\\Nothing", L"Path"}, 5, {}},
        {{L"HKCU\\SOFTWARE\\Vendor\\Product", L"Path"}, 5, {}},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Missing"}, 6, {}},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Odd"}, 7, {}},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Open"}, 8, {}},
        {{L"HKLM\\SOFTWARE\\Vendor\\Product", L"Number"}, 9, {}},
    };
    // The cases share one registry, which works because run only reads from it and the open count
    // returns to 0 each time.
    for (const Case& c : cases) {
        const Outcome o = run(registry, c.args);
        const std::string label = c.args.empty() ? "no arguments" : std::string(c.args[0].begin(), c.args[0].end());
        EXPECT_EQ(o.code, c.code) << label;
        EXPECT_EQ(o.written, c.written) << label;
        EXPECT_EQ(registry.open, 0) << label << ": every key opened is closed";
    }
}

TEST(Regvalout, AValueLongerThanTheFirstBufferIsAskedForAgainWithItsSize) {
    FakeRegistry registry;
    registry.keys[{regvalout::kCurrentConfig, L"K"}] = {{L"V", {regvalout::kRegSz, utf16(std::string(60, 'x'))}}};
    EXPECT_EQ(run(registry, {L"HKCC\\K", L"V"}).code, 0);
    // Sixty characters of two bytes and the closing NUL make 122 bytes: the first query offers
    // 100, the second exactly the size reported.
    EXPECT_EQ(registry.askedSizes, (std::vector<unsigned long>{100, 122}));
    // The sub-key is what follows the first backslash, backslashes and all.
    registry.keys[{regvalout::kClassesRoot, L"a\\b\\c"}] = {{L"V", {regvalout::kRegSz, utf16("z")}}};
    EXPECT_EQ(run(registry, {L"HKCR\\a\\b\\c", L"V"}).code, 0);
    EXPECT_EQ(registry.opened.back(), (std::pair<int, std::wstring>{regvalout::kClassesRoot, L"a\\b\\c"}));
}

}  // namespace
