// Code sets and conversions over iconv. Conversion always passes through
// UTF-8 so that an invalid input sequence (refused) can be told apart from a
// character the target cannot hold (substituted and counted).
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <new>
#include <string>

#include "nqe_internal.h"

namespace nqe_detail {
// The upper-cased copy serves only the comparison, so "utf8" becomes "UTF-8" while "latin1" comes
// back as typed. nqe_cs_convert compares the target name with exactly "UTF-8" to leave out its
// second step, so every spelling has to end up the same.
std::string normalise_cs_name(const std::string& name) {
    std::string folded;
    for (char c : name) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded == "UTF8" || folded == "UTF-8") return "UTF-8";
    return name;
}
}  // namespace nqe_detail

namespace {

// Owns one iconv descriptor for one direction of conversion and closes it on every way out,
// including the early returns in nqe_cs_convert. Check ok() before using get().
class Iconv {
public:
    Iconv(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    // A copy would hold the same descriptor and close it a second time.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // iconv_open reports failure as (iconv_t)-1, not as null.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with byte b (1 for a stray byte).
size_t utf8_sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    // The high bits of the lead byte give the length: 0xE2, the first byte of the euro sign,
    // masked with 0xF0 gives 0xE0, so 3.
    if ((b & 0xe0) == 0xc0) return 2;
    if ((b & 0xf0) == 0xe0) return 3;
    if ((b & 0xf8) == 0xf0) return 4;
    return 1;
}

enum class Outcome { ok, invalid, failed };

// Converts all of in; when substitute is non-empty, characters the target
// cannot represent are skipped and substitute is written in their place.
Outcome run(iconv_t cd, const char* in, size_t len, std::string& out, const std::string& substitute,
            size_t* substitutions) {
    char* src = const_cast<char*>(in);
    size_t left = len;
    char chunk[1024];
    while (true) {
        char* dst = chunk;
        size_t room = sizeof chunk;
        // Once the input is used up, the null source asks iconv for the closing shift sequence.
        // Empty input comes this way on the first pass.
        size_t rc = left ? iconv(cd, &src, &left, &dst, &room) : iconv(cd, nullptr, nullptr, &dst, &room);
        // Output is kept before the result is examined: when iconv stops early it has already
        // moved src past the characters written to chunk, and they would be lost.
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc != static_cast<size_t>(-1)) {
            if (left == 0) {
                // flush any shift state, then done
                dst = chunk;
                room = sizeof chunk;
                iconv(cd, nullptr, nullptr, &dst, &room);
                out.append(chunk, static_cast<size_t>(dst - chunk));
                return Outcome::ok;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        // Skipping by UTF-8 length is right only when the source is UTF-8, so nqe_cs_convert
        // passes a substitute for the encoding step alone. With an empty one, EILSEQ ends the run
        // as invalid.
        if (errno == EILSEQ && !substitute.empty()) {
            size_t skip = utf8_sequence_length(static_cast<unsigned char>(*src));
            // Without this limit left could wrap below zero and the loop would read past the
            // input.
            if (skip > left) skip = left;
            src += skip;
            left -= skip;
            out += substitute;
            if (substitutions) ++*substitutions;
            continue;
        }
        // EINVAL is iconv's answer to a sequence cut off at the end of the input.
        return (errno == EILSEQ || errno == EINVAL) ? Outcome::invalid : Outcome::failed;
    }
}

}  // namespace

extern "C" {

nqe_cs_t* nqe_cs_new(const char* name) {
    if (!name || !*name) return nullptr;
    std::string cs = nqe_detail::normalise_cs_name(name);
    // Opening a descriptor is the test that iconv knows the name; the probe is closed again on
    // return. Only the direction from UTF-8 is tried, so nqe_cs_convert still checks each
    // descriptor it opens.
    Iconv probe(cs, "UTF-8");
    if (!probe.ok()) return nullptr;
    auto* obj = new (std::nothrow) nqe_cs;
    if (!obj) return nullptr;
    obj->name = cs;
    return obj;
}

void nqe_cs_free(nqe_cs_t* cs) { delete cs; }

const char* nqe_cs_name(const nqe_cs_t* cs) { return cs ? cs->name.c_str() : nullptr; }

// Unlike nqe_cs_name, a null code set reads as "UTF-8" here.
const char* nqe_get_cs_name(const nqe_cs_t* cs) { return cs ? cs->name.c_str() : "UTF-8"; }

int nqe_os_cs_nam(char* buf, size_t size) {
    if (!buf || size == 0) return -1;
    // The environment's code set, whether or not the program called setlocale.
    const char* name = nullptr;
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc) name = nl_langinfo_l(CODESET, loc);
    if (!name || !*name) name = nl_langinfo(CODESET);
    int rc = -1;
    // The strict comparison leaves room for the terminator: "UTF-8" needs a size of at least 6. A
    // name that does not fit leaves buf untouched and returns -1.
    if (name && strlen(name) < size) {
        strcpy(buf, name);
        rc = 0;
    }
    // The name may point into loc, so it is freed only after the copy.
    if (loc) freelocale(loc);
    return rc;
}

// Returns a malloc'd buffer that the caller frees. It is terminated for convenience, but out_len
// gives the true length when the text holds zero bytes. The substitution count is added to, not
// reset, so the caller sets it to zero first.
char* nqe_cs_convert(const nqe_cs_t* from, const nqe_cs_t* to, const char* in, size_t len,
                     size_t* out_len, size_t* substitutions) {
    if (!from || !to || (!in && len)) return nullptr;
    try {
        std::string utf8;
        {
            Iconv decode("UTF-8", from->name);
            if (!decode.ok()) return nullptr;
            if (run(decode.get(), in, len, utf8, std::string(), nullptr) != Outcome::ok) return nullptr;
        }
        std::string result;
        if (to->name == "UTF-8") {
            result.swap(utf8);
        } else {
            Iconv encode(to->name, "UTF-8");
            if (!encode.ok()) return nullptr;
            std::string question;
            // The question mark is encoded by the target's own rules because its byte need not be
            // 0x3F; in EBCDIC it is 0x6F. The flush at the end of run leaves the descriptor ready
            // for the real text.
            if (run(encode.get(), "?", 1, question, std::string(), nullptr) != Outcome::ok ||
                question.empty())
                return nullptr;
            if (run(encode.get(), utf8.data(), utf8.size(), result, question, substitutions) !=
                Outcome::ok)
                return nullptr;
        }
        // The extra byte holds the terminator and also keeps the request above zero for an empty
        // result.
        char* out = static_cast<char*>(malloc(result.size() + 1));
        if (!out) return nullptr;
        memcpy(out, result.data(), result.size());
        out[result.size()] = '\0';
        if (out_len) *out_len = result.size();
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // extern "C"
