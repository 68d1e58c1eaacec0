// Building a record and turning it into text: prologs, bodies in either code
// set, and the XML form.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "kv/kv_msg.h"
#include "kv/zkn_svc_support.h"
#include "svc_internal.h"

namespace kvsvc {
namespace {

// Covers ordinary messages in one rendering pass; format_text allocates a larger buffer when a
// text needs it.
constexpr size_t kFirstFormatBuffer = 8192;
// Counted in bytes of the local code set, before the conversion to UTF-8, so the converted body
// can be longer than this.
constexpr size_t kXmlLocalBodyLimit = 19999;
constexpr size_t kXmlParamLimit = 10000;
constexpr size_t kTimeTextMax = 49;
constexpr size_t kXmlTimeChars = 23;

// Makes spellings of one code set compare equal: "utf-8" and "UTF_8" both become "UTF8". A null
// code set, or one without a name, gives an empty string.
std::string normalized_cs_name(const nqe_cs_t* cs) {
    std::string out;
    const char* name = cs != nullptr ? nqe_cs_name(cs) : nullptr;
    if (name == nullptr) return out;
    for (const char* p = name; *p; ++p)
        if (*p != '-' && *p != '_') out += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return out;
}

const nqe_cs_t* utf8_cs() {
    const nqe_cs_t* cs = zknsvc_get_utf8_code_page();
    if (cs != nullptr) return cs;
    // Before the plug-in's message start-up there is no shared UTF-8 object;
    // keep one of our own for the life of the process.
    static nqe_cs_t* own = nqe_cs_new("UTF8");
    // The static is initialised once, even with several threads arriving together. If the creation
    // gives null, that null is kept too, which is why convert_text tests the result.
    return own;
}

// Expands the inserts into the text. Without inserts, or when parsing or rendering fails, the
// unexpanded text is returned, so a message is still shown with its conversions visible.
std::string format_text(unsigned long code, const char* text, const nqe_cs_t* cs, va_list* args) {
    if (args == nullptr) return text;
    // A message with a system error number among its inserts also shows the
    // error's text.
    const std::string annotated = errno_annotated_format(code, text, args);
    // From here text may point into annotated, which therefore has to live until the function
    // returns.
    if (!annotated.empty()) text = annotated.c_str();
    zkn_vsnprintf_ctx_t ctx;
    va_list copy;
    // Parsing uses up a list, so it works on a copy; xml_params later reads the same inserts from
    // the start.
    va_copy(copy, *args);
    int rc = zkn_vsnprintf_parse(&ctx, cs, text, copy);
    va_end(copy);
    if (rc != 0) return text;
    std::string out(kFirstFormatBuffer, '\0');
    int need = zkn_vsnprintf_render(&ctx, out.data(), out.size());
    // The length excludes the terminator, so a text of exactly 8192 bytes is already too long for
    // the first buffer. A need of 9000 leads to a buffer of 9001 and a second rendering from the
    // same parsed context.
    if (need >= 0 && static_cast<size_t>(need) >= out.size()) {
        out.assign(static_cast<size_t>(need) + 1, '\0');
        need = zkn_vsnprintf_render(&ctx, out.data(), out.size());
    }
    zkn_vsnprintf_done(&ctx);
    if (need < 0) return text;
    // Drops the terminator and the unused tail. The minimum keeps the size within the buffer even
    // if the second rendering reports a greater length than the first.
    out.resize(std::min(static_cast<size_t>(need), out.size() - 1));
    return out;
}

// Formats at most once per Emission, however many routes ask for the text. It returns false only
// when the record has neither saved text nor message text, and that answer is remembered as well.
bool ensure_formatted(Emission& e) {
    if (!e.formatted_done) {
        e.formatted_done = true;
        // Saved text already has its inserts expanded. It must not go through format_text again,
        // where a percent sign in it could be taken for a conversion.
        if (e.saved_text != nullptr) {
            e.formatted = e.saved_text;
            e.have_formatted = true;
        } else if (e.rec.text != nullptr) {
            const nqe_cs_t* cs =
                e.rec.text_is_utf8 ? utf8_cs() : zknsvc_get_local_code_page();
            e.formatted = format_text(e.rec.code, e.rec.text, cs, e.args);
            e.have_formatted = true;
        }
    }
    return e.have_formatted;
}

// Works byte by byte, which suits UTF-8, because the five characters replaced here never occur
// inside a multi-byte sequence.
void append_escaped(std::string& out, const std::string& in) {
    for (char c : in) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
}

std::string esc(const std::string& in) {
    std::string out;
    append_escaped(out, in);
    return out;
}

// A CDATA section cannot hold "]]>"; split it into two sections there.
std::string cdata(const std::string& in) {
    std::string out = "<![CDATA[";
    size_t start = 0;
    for (size_t pos; (pos = in.find("]]>", start)) != std::string::npos; start = pos + 2) {
        // The cut falls between "]]" and ">": for "a]]>b" the first section holds "a]]" and the
        // second ">b". The next search starts at the ">", so neither section contains the full end
        // mark.
        out.append(in, start, pos + 2 - start);
        out += "]]><![CDATA[";
    }
    out.append(in, start, std::string::npos);
    out += "]]>";
    return out;
}

// Converts up to the zero unit and stops before the first character that would push the result
// over max_bytes, so no character is cut in half. A null pointer gives "(null)", as it does for a
// narrow string.
std::string utf16_to_utf8(const uint16_t* in, size_t max_bytes) {
    std::string out;
    if (in == nullptr) return "(null)";
    for (size_t i = 0; in[i] != 0; ++i) {
        uint32_t cp = in[i];
        // Looking at in[i + 1] stays within the string, since in[i] is not zero and the next unit
        // is at worst the terminator.
        if (cp >= 0xd800 && cp <= 0xdbff && in[i + 1] >= 0xdc00 && in[i + 1] <= 0xdfff) {
            // A pair carries 20 bits above 0x10000: 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 =
            // 0x1f600. The extra increment skips the second half.
            cp = 0x10000 + ((cp - 0xd800) << 10) + (in[i + 1] - 0xdc00);
            ++i;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            // A surrogate without its partner has no valid UTF-8 form and becomes the replacement
            // character U+FFFD.
            cp = 0xfffd;
        }
        char buf[4];
        size_t n;
        if (cp < 0x80) {
            buf[0] = static_cast<char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            buf[0] = static_cast<char>(0xc0 | (cp >> 6));
            buf[1] = static_cast<char>(0x80 | (cp & 0x3f));
            n = 2;
        } else if (cp < 0x10000) {
            buf[0] = static_cast<char>(0xe0 | (cp >> 12));
            buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            buf[2] = static_cast<char>(0x80 | (cp & 0x3f));
            n = 3;
        } else {
            buf[0] = static_cast<char>(0xf0 | (cp >> 18));
            buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            buf[3] = static_cast<char>(0x80 | (cp & 0x3f));
            n = 4;
        }
        if (out.size() + n > max_bytes) break;
        out.append(buf, n);
    }
    return out;
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
void cut_utf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    // s[n] is the first byte to be dropped. If it is a continuation byte, the cut moves back to
    // the lead byte: with a two-byte character at offsets 4 and 5 and a max of 5, n ends at 4 and
    // the whole character goes.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    s.resize(n);
}

// Formats a single value with a conversion rebuilt from the message text. T has to match that
// conversion, and nstars has to equal the number of '*' in it, because snprintf reads its
// arguments on trust of the format. "%*d" with a star of 6 and the value 42 gives 42 behind four
// blanks.
template <typename T>
std::string format_one(const std::string& conv, const int* stars, int nstars, T value) {
    char buf[512];
    int n;
    if (nstars == 2)
        n = snprintf(buf, sizeof buf, conv.c_str(), stars[0], stars[1], value);
    else if (nstars == 1)
        n = snprintf(buf, sizeof buf, conv.c_str(), stars[0], value);
    else
        n = snprintf(buf, sizeof buf, conv.c_str(), value);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // The first call returned the full length even though its output was cut, so one more call
    // with n + 1 bytes is enough.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    if (nstars == 2)
        snprintf(big.data(), big.size(), conv.c_str(), stars[0], stars[1], value);
    else if (nstars == 1)
        snprintf(big.data(), big.size(), conv.c_str(), stars[0], value);
    else
        snprintf(big.data(), big.size(), conv.c_str(), value);
    big.resize(static_cast<size_t>(n));
    return big;
}

// One Param value per conversion of the message text, taken from a fresh
// copy of the caller's inserts.
std::vector<std::string> xml_params(const Emission& e) {
    static const char kFlagChars[] = "01234567890.#*%";
    std::vector<std::string> params;
    // A record without inserts, or without a text to describe them, yields no Param elements.
    if (e.rec.text == nullptr || e.args == nullptr) return params;
    va_list ap;
    va_copy(ap, *e.args);
    const char* p = e.rec.text;
    while ((p = strchr(p, '%')) != nullptr) {
        ++p;
        if (*p == '%') {  // a literal percent sign takes no argument
            ++p;
            continue;
        }
        // Collects width, precision and flags up to the conversion letter: "%08lx" leaves "08" in
        // kept and 'l' in conv. The test for the end of the string comes first because strchr
        // would also find the terminating zero.
        std::string kept;
        while (*p != '\0' && strchr(kFlagChars, *p) != nullptr && *p != '%') kept += *p++;
        if (*p == '\0') break;
        char conv = *p++;
        int stars[2] = {0, 0};
        int nstars = 0;
        bool bad = false;
        for (char c : kept) {
            if (c == '*') {
                if (nstars == 2) {
                    bad = true;
                    break;
                }
                // Widths and precisions given as '*' precede the value in the argument list, so
                // they have to be taken before it and in this order.
                stars[nstars++] = va_arg(ap, int);
            }
        }
        if (bad) break;  // cannot know how the rest lines up
        std::string value;
        switch (conv) {
            case 's': {
                const char* s = va_arg(ap, const char*);
                std::string text = s != nullptr ? s : "(null)";
                if (!e.rec.text_is_utf8) {
                    std::string u;
                    // Text that cannot be converted becomes an empty value, not a missing one, so
                    // the later Params keep their positions.
                    text = convert_text(text, false, u) ? u : std::string();
                }
                // The limit applies to the insert itself; a field width in the conversion may pad
                // the value beyond it.
                cut_utf8(text, kXmlParamLimit);
                value = format_one("%" + kept + "s", stars, nstars, text.c_str());
                break;
            }
            case 'S': {
                const uint16_t* s = va_arg(ap, const uint16_t*);
                std::string text = utf16_to_utf8(s, kXmlParamLimit);
                value = format_one("%" + kept + "s", stars, nstars, text.c_str());
                break;
            }
            case 'c':
            case 'd':
            case 'o':
            case 'u':
            case 'x':
                // A char is promoted to int when passed through "...", so reading an int serves
                // 'c' as well as the number conversions.
                value = format_one("%" + kept + conv, stars, nstars, va_arg(ap, int));
                break;
            case 'f':
                value = format_one("%" + kept + "f", stars, nstars, va_arg(ap, double));
                break;
            case 'l':
                if (*p == 'd' || *p == 'x' || *p == 'u') {
                    // The letter after 'l' is consumed here, so the scan resumes behind the whole
                    // conversion. The value is read as long, because reading an int would misplace
                    // every later insert where the two sizes differ.
                    std::string c = "%" + kept + "l" + *p++;
                    value = format_one(c, stars, nstars, va_arg(ap, long));
                    break;
                }
                [[fallthrough]];
            default:
                value = "(Failed to handle a data type in svcprintf, printPrefix())";
        }
        params.push_back(std::move(value));
    }
    va_end(ap);
    return params;
}

const char* trace_level_word(unsigned int level) {
    if (level <= 3) return "MIN";
    if (level <= 6) return "MID";
    return "MAX";
}

}  // namespace

// Converts between UTF-8 and the thread's local code set. False means that out holds nothing to
// print: a code set is missing, the conversion failed, or the result is empty, which includes
// empty input.
bool convert_text(const std::string& in, bool from_utf8, std::string& out) {
    const nqe_cs_t* local = zknsvc_get_local_code_page();
    const nqe_cs_t* utf8 = utf8_cs();
    if (local == nullptr || utf8 == nullptr) return false;
    // With equal names the text is copied unchanged, so no converter is run in a UTF-8 locale.
    if (normalized_cs_name(local) == normalized_cs_name(utf8)) {
        out = in;
        return !out.empty();
    }
    size_t len = 0;
    char* converted = from_utf8 ? nqe_cs_convert(utf8, local, in.data(), in.size(), &len, nullptr)
                                : nqe_cs_convert(local, utf8, in.data(), in.size(), &len, nullptr);
    if (converted == nullptr) return false;
    out.assign(converted, len);
    free(converted);
    return !out.empty();
}

// Keeps the text, file and argtypes pointers without copying what they point to, so these must
// stay valid for as long as the record is used. The process name, by contrast, is written into the
// record and cut to fit.
void init_record(Emission& e, kv_svc_handle_t handle, const char* argtypes, unsigned int index,
                 unsigned int attributes, unsigned long code, const char* text, const char* file,
                 int line, bool text_utf8) {
    kv_svc_record_t& r = e.rec;
    r.handle = handle;
    kv_utc_gettime(&r.t);
    r.argtypes = argtypes != nullptr ? argtypes : "";
    r.table_index = index;
    r.attributes = attributes;
    r.code = code;
    r.text = text;
    r.file = file;
    const char* progname = kv_svc_get_progname();
    if (progname[0] != '\0')
        snprintf(r.process, sizeof r.process, "%s", progname);
    else
        snprintf(r.process, sizeof r.process, "PID#%ld", static_cast<long>(getpid()));
    r.line = line;
    r.thread = static_cast<unsigned long>(pthread_self());
    r.xml = 0;
    r.text_is_utf8 = text_utf8 ? 1 : 0;
}

// Gives the body in the code set asked for. A record without text still yields a line, such as
// "Unknown message 0x00001234" for code 0x1234. False means that the conversion to the other code
// set gave nothing.
bool body_text(Emission& e, bool want_utf8, std::string& out) {
    if (!ensure_formatted(e)) {
        char buf[40];
        snprintf(buf, sizeof buf, "Unknown message 0x%8.8x", static_cast<unsigned>(e.rec.code));
        out = buf;
        return true;
    }
    if (want_utf8 == static_cast<bool>(e.rec.text_is_utf8)) {
        out = e.formatted;
        return true;
    }
    // The conversion is tried once and its outcome kept, failure included, so further routes reuse
    // it.
    if (!e.converted_done) {
        e.converted_done = true;
        e.have_converted = convert_text(e.formatted, e.rec.text_is_utf8 != 0, e.converted);
    }
    if (!e.have_converted) return false;
    out = e.converted;
    return true;
}

std::string time_text(const kv_utc_t& t) {
    char buf[kTimeTextMax + 1];
    if (kv_utc_asclocaltime(buf, sizeof buf, &t) != 0) return "?";
    return buf;
}

std::string text_prolog(const Emission& e, char separator) {
    const kv_svc_record_t& r = e.rec;
    std::string when = time_text(r.t);
    const char* sub = subcomp_name(r.handle, r.table_index);
    const char* file = r.file != nullptr ? r.file : "?";
    // Sized to the fields: a long source path must not cut off the separator.
    auto render = [&](char* buf, size_t size) {
        if (e.is_debug())
            return snprintf(buf, size, "%s %s DEBUG%d %s %s %s %d 0x%8.8lx%c", when.c_str(),
                            r.process, static_cast<int>(r.attributes & kv_svc_c_debug_mask),
                            r.handle->name.c_str(), sub, file, r.line, r.thread, separator);
        return snprintf(buf, size, "%s 0x%8.8lX %s %s %s %s %s %d 0x%8.8lx%c", when.c_str(),
                        r.code, r.process, kv_svc_inq_sev_name(r.attributes),
                        r.handle->name.c_str(), sub, file, r.line, r.thread, separator);
    };
    // The first pass has no buffer and only measures; the second writes into a string with one
    // extra byte for the terminator, which the resize then removes.
    int need = render(nullptr, 0);
    if (need <= 0) return std::string();
    std::string out(static_cast<size_t>(need) + 1, '\0');
    render(out.data(), out.size());
    out.resize(static_cast<size_t>(need));
    return out;
}

std::string xml_record(Emission& e) {
    const kv_svc_record_t& r = e.rec;
    std::string out;
    std::string root;
    unsigned int level = r.attributes & kv_svc_c_debug_mask;
    if (e.is_debug()) {
        root = "Trace";
        out += "<Trace Level=\"";
        out += trace_level_word(level);
        out += "\">\n";
    } else {
        root = "Message";
        std::string id;
        const char* sev = "INFO";
        if (r.text != nullptr) {
            // The first ten characters of the text serve as the identifier, and the tenth decides
            // the severity: 'E' gives ERROR, 'W' gives WARN, anything else stays INFO. strnlen
            // keeps a shorter text from being read past its end.
            id.assign(r.text, strnlen(r.text, 10));
            if (id.size() == 10 && id[9] == 'E') sev = "ERROR";
            if (id.size() == 10 && id[9] == 'W') sev = "WARN";
        }
        out += "<Message Id=\"" + esc(id) + "\" Severity=\"" + sev + "\">\n";
    }
    std::string when = time_text(r.t);
    if (when.size() > kXmlTimeChars) when.resize(kXmlTimeChars);
    // The subtraction is unsigned, so a time before 1970 is set to 0 instead of wrapping to a huge
    // value.
    unsigned long long since = r.t.time >= KV_UTC_1970 ? r.t.time - KV_UTC_1970 : 0;
    char millis[64];
    // The time counts units of 100 nanoseconds. Seconds are followed by three digits of
    // milliseconds: 12345678 units give 1 and 234, printed as "1234".
    snprintf(millis, sizeof millis, "%llu%03llu", since / 10000000ULL, (since / 10000ULL) % 1000ULL);
    out += std::string(" <Time Millis=\"") + millis + "\">" + esc(when) + "</Time>\n";
    out += " <Component>" + esc(r.handle->name + "/" + subcomp_name(r.handle, r.table_index)) +
           "</Component>\n";
    char num[32];
    if (!e.is_debug()) {
        snprintf(num, sizeof num, "0x%8.8lX", r.code);
        out += " <LogAttribs><KeyName>" + cdata("Message Number") + "</KeyName> <Value>" +
               cdata(num) + "</Value></LogAttribs>\n";
    }
    out += " <Source FileName=\"" + esc(r.file != nullptr ? r.file : "?") +
           "\" Method=\"unknown\" Line=\"" + std::to_string(r.line) + "\"></Source>\n";
    out += std::string(" <Process>") + esc(r.process) + "</Process>\n";
    snprintf(num, sizeof num, "0x%8.8lx", r.thread);
    out += std::string(" <Thread>") + num + "</Thread>\n";
    if (e.is_debug()) {
        out += " <LogAttribs><KeyName>" + cdata("Numeric Trace Level") + "</KeyName> <Value>" +
               cdata(std::to_string(level)) + "</Value></LogAttribs>\n";
    } else {
        char catalog[64];
        kv_msg__cat_name(r.code, catalog, sizeof catalog);
        snprintf(num, sizeof num, "%lx", r.code);
        out += " <TranslationInfo Type=\"XPG4\" Catalog=\"" + esc(catalog) +
               "\" SetId=\"1\" MsgKey=\"" + num + "\">\n";
        for (const std::string& value : xml_params(e))
            out += "  <Param>" + cdata(value) + "</Param>\n";
        out += " </TranslationInfo>\n";
    }
    std::string body;
    // Local text is cut before it is converted. UTF-8 text and records without text go through
    // body_text, which also supplies the "Unknown message" line. If the conversion fails, LogText
    // is still written, holding just a blank.
    if (ensure_formatted(e) && !r.text_is_utf8) {
        std::string local = e.formatted.substr(0, kXmlLocalBodyLimit);
        if (!convert_text(local, false, body)) body.clear();
    } else if (!body_text(e, true, body)) {
        body.clear();
    }
    out += " <LogText>" + cdata(body + " ") + "</LogText>\n";
    out += "</" + root + ">\n\n";
    return out;
}

// Takes a lock on the whole file, so that records of processes sharing it do not mix. Such locks
// do not hold back threads of the same process, so those need a mutex of their own.
void write_locked_stream(FILE* stream, const std::string& data) {
    int fd = fileno(stream);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool locked = false;
    if (fd >= 0) {
        int rc;
        // A signal may interrupt the wait, which is then repeated. After any other error the
        // record is written without the lock instead of being lost.
        do rc = fcntl(fd, F_SETLKW, &lock);
        while (rc != 0 && errno == EINTR);
        locked = rc == 0;
    }
    int old_state;
    // A thread cancelled during the write would leave the file locked, so cancellation stays off
    // until after the unlock.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    fwrite(data.data(), 1, data.size(), stream);
    // The buffer has to reach the file while the lock is held; flushed later, the data could land
    // among another process's output.
    fflush(stream);
    if (locked) {
        lock.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &lock);
    }
    pthread_setcancelstate(old_state, nullptr);
}

}  // namespace kvsvc
