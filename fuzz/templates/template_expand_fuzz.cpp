// Template text, request headers and macro values through the page builder
// and the escaping functions, in the normal and the strict mode. In strict
// mode no value taken from the request (headers, URL, Referer, Host, the
// user name) reaches the page with a raw '<', '"' or '\''.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dvweb/ByteStream.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/locale_dir.h"
#include "templates/macro_escape.h"
#include "templates/page_templates.h"
#include "templates/template_expand.h"

namespace {

// Only request-derived macros, between separators that hold none of the
// characters the strict rule forbids.
constexpr const char* kStrictPage =
    "%USERNAME%|%METHOD%|%URL%|%URL_ENCODED%|%REFERER%|%REFERER_ENCODED%|%BACK_URL%|%HOSTNAME%|"
    "%HTTP_BASE%|%HTTPS_BASE%|%LOCATION%|%HTTPHDR{user-agent}%|%HTTPHDR{x-a}%|%FAILREASON%\n";

// The result holds exactly `parts` strings, so callers index it without a size check: fields the
// input doesn't reach stay empty, and bytes after the last field's NUL are dropped. With three
// parts, "a\0\0b" gives "a", "" and "b". No field contains a NUL, so c_str() passes each one
// whole.
std::vector<std::string> split(const uint8_t* data, size_t size, size_t parts) {
    std::vector<std::string> out(parts);
    size_t at = 0;
    for (size_t i = 0; i < size && at < parts; ++i) {
        if (data[i] == 0) {
            ++at;
        } else {
            out[at] += static_cast<char>(data[i]);
        }
    }
    return out;
}

// Drains the body in chunks; a read error ends the loop just as the end of data does, keeping what
// was read so far.
std::string body_of(HTTPResponse& response) {
    std::string out;
    char buffer[4096];
    for (;;) {
        size_t got = 0;
        if (response.body.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

void check_strict(const std::string& value, const char* what) {
    if (value.find_first_of("<\"'") != std::string::npos) {
        std::fprintf(stderr, "strict %s let through: %s\n", what, value.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Static because the exit handler below, which captures nothing, still needs the path after
    // this function returns. The process id keeps fuzzers running side by side out of each other's
    // directory.
    static std::string dir = std::filesystem::temp_directory_path() / ("template_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/C");
    // The temporary stream closes at the end of this statement, so the page is on disk before the
    // first input runs.
    std::ofstream(dir + "/C/strict.html") << kStrictPage;
    std::atexit([] {
        // With an error code remove_all reports failure instead of throwing, which at exit would
        // terminate the process.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    kx_config_reset();
    kxcfg.content_error_dir = strdup(dir.c_str());
    kxcfg.fq_host_name = strdup("proxy.example");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The lowest bit alone selects the mode: 0x03 is strict, 0x02 is normal.
    const bool strict = (data[0] & 1) != 0;
    const std::vector<std::string> in = split(data + 1, size - 1, 7);
    const std::string& text = in[0];
    const std::string& userAgent = in[1];
    const std::string& referer = in[2];
    const std::string& host = in[3];
    const std::string& user = in[4];
    const std::string& url = in[5];
    const std::string& location = in[6];

    // The escaping functions over every value.
    for (const std::string* v : {&userAgent, &referer, &host, &user, &url, &location}) {
        const std::string e = entity_encode_macro(v->c_str(), strict);
        const std::string q = quote_html_in_url(v->c_str(), strict);
        const std::string u = quote_url_macro(v->c_str(), strict);
        (void)skip_scheme_host_port(v->c_str());
        // In normal mode the calls above still run, but their results carry no promise about these
        // characters.
        if (strict) {
            check_strict(e, "entity_encode_macro");
            check_strict(q, "quote_html_in_url");
            check_strict(u, "quote_url_macro");
        }
    }

    HTTPRequest request;
    request.method = "GET";
    request.version = "HTTP/1.1";
    // An empty field leaves its URL or header out altogether, so the macros also meet requests
    // that lack them.
    if (!url.empty()) request.url.buildUrl(url.c_str());
    if (!userAgent.empty()) request.headers.put("user-agent", userAgent.c_str());
    if (!referer.empty()) request.headers.put("referer", referer.c_str());
    if (!host.empty()) request.headers.put("host", host.c_str());
    // The strict page prints this header, so template syntax also arrives there as a plain value.
    request.headers.put("x-a", text.c_str());

    // Expansion of the fuzzed template text.
    MacroList list;
    list.set(MACRO_USERNAME, user.c_str());
    list.set(MACRO_URL, url.c_str());
    template_values_t values;
    values.macros = &list;
    values.request = &request;
    values.strict = strict;
    std::string out;
    // The result goes unchecked even in strict mode, since the fuzzed template may itself contain
    // a raw '<' or quote.
    expand_template(text.data(), text.size(), values, out);

    // The page builder with its macro defaults over the request.
    kxcfg.content_strict_macro_filtering = strict ? 1 : 0;
    h_s_t h;
    if (!user.empty()) h.user_name = hstrdup(&h, user.c_str());
    // Gives %FAILREASON% text from the request too; the copy belongs to h until hfreeall.
    h.failure_reason = hstrdup(&h, referer.c_str());
    MacroList pageList;
    if (!location.empty()) pageList.set(MACRO_LOCATION, location.c_str());
    HTTPResponse response{0};
    unsigned long errorStatus = 0;
    create_template_file_no_header(&h, &request, &response, "strict.html", FILE_TEMPLATE_ERROR, &pageList,
                                   0x38cf0428, &errorStatus);
    const std::string page = body_of(response);
    // The page's own separators hold none of the forbidden characters, so one found here came from
    // a macro value.
    if (strict && errorStatus == 0) check_strict(page, "page");
    hfreeall(&h);
    return 0;
}
