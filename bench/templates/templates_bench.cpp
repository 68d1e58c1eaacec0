// A 4 KB error template holding 10 macros, built into a page the way every
// error answer builds it (read from disk, macro defaults, expansion), beside
// a bare read of the same file in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dvweb/readin_file.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "templates/MacroList.h"
#include "templates/locale_dir.h"
#include "templates/page_templates.h"

namespace {

struct Tree {
    Tree() {
        dir = std::filesystem::temp_directory_path() / ("templates_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir + "/C");
        std::string text = "<!DOCTYPE html>\n<html><head><title>%ERROR_TEXT%</title></head><body>\n";
        const char* macros[] = {"%ERROR_CODE%", "%ERROR_TEXT%", "%URL%",      "%METHOD%",     "%HOSTNAME%",
                                "%BACK_URL%",   "%BACK_NAME%",  "%USERNAME%", "%HTTP_BASE%"};
        for (const char* m : macros) text += std::string("<p>") + m + "</p>\n";
        while (text.size() < 4000) text += "<p>Filler text of the page that explains what went wrong.</p>\n";
        text += "</body></html>\n";
        std::ofstream(dir + "/C/38cf0428.html") << text;
        path = dir + "/C/38cf0428.html";
        kx_config_reset();
        kxcfg.content_error_dir = strdup(dir.c_str());
        kxcfg.fq_host_name = strdup("proxy.example");
    }
    ~Tree() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string path;
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_ReadTemplate(benchmark::State& state) {
    const std::string& path = tree().path;
    for (auto _ : state) {
        unsigned long status = 0;
        char* text = read_in_file(path.c_str(), 0, nullptr, 0, &status);
        benchmark::DoNotOptimize(text);
        free_readin_file(text);
    }
}
BENCHMARK(BM_ReadTemplate);

void BM_BuildPage(benchmark::State& state) {
    tree();
    HTTPRequest request;
    request.method = "GET";
    request.version = "HTTP/1.1";
    request.url.buildUrl("/some/missing/page.html?x=1");
    request.headers.put("host", "www.example:8080");
    request.headers.put("referer", "http://www.example/start");
    request.headers.put("accept-language", "de, en;q=0.5");
    h_s_t h;
    for (auto _ : state) {
        HTTPResponse response{0};
        MacroList list;
        unsigned long errorStatus = 0;
        create_template_file_no_header(&h, &request, &response, "38cf0428.html", FILE_TEMPLATE_ERROR, &list,
                                       0x38cf0428, &errorStatus);
        benchmark::DoNotOptimize(errorStatus);
        hfreeall(&h);
    }
}
BENCHMARK(BM_BuildPage);

}  // namespace

BENCHMARK_MAIN();
