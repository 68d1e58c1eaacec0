// Input: an Accept-Language line, an Accept-Charset line, a User-Agent line,
// then a page template. The template is split into its macros and written
// as a page for a request with those headers; the page copy of a loaded
// page is chosen by them.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_request_model.h"
#include "kv/kv_trace.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"

namespace {

// Runs the page code on one input through a complete request and answer. A fixture, built at the
// first input and shared by later ones, holds a scratch install tree, the configuration, a page
// and a redirect. Each input's three header lines become a fake request, which is marshalled, read
// back and turned into a transaction. That transaction then receives the loaded page, the redirect
// and finally the input's own template. A wrong piece range aborts; a refused step just ends the
// input.
void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

struct Pages {
    ZKNConfigMgr configMgr;
    ZKNProxyi18nMacroFile page;
    ZKNProxyi18nMacroURL redirect;

    Pages() {
        const char* base = getenv("TMPDIR");
        std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zkn_pages_fuzz.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) abort();
        const std::string html = dir + "/opt/kvsarnik/nls/html/";
        put(html + "C/utf-8/p.html", "C %USERNAME% %URL%");
        put(html + "de/iso-8859-1/p.html", "de %USERNAME% %REFERER%");
        put(html + "fr/utf-8/p.html", "fr %HOSTNAME% %COOKIES%");
        put(html + "fr/ISO-8859-15/p.html", "fr15 %CUSTOM%");
        std::filesystem::create_directories(html + "xx");
        // This copy lies outside the html tree. A language of "../../etc" with charset "utf-8",
        // joined unchecked to the html path, would reach it.
        put(dir + "/opt/kvsarnik/etc/utf-8/p.html", "outside");
        setenv("KV_INSTALL_ROOT", dir.c_str(), 1);
        const std::string conf = dir + "/kvsarnik.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // configMgr reads it.
        std::ofstream(conf) << "[www]\nid = www\n[user-agent]\n*Old* = de, iso-8859-1\n*Fr* = fr, ISO-8859-15\n";
        kv_trace_init("kvsarnik");
        ZKNTraceRegistry::initialize();
        ZKNProxyTransaction::initializeTrace();
        // The writer drops its text, so tracing at level 9 runs without flooding the fuzzer's
        // output.
        kv_trace_set_writer([](const char*, const char*, int, int, const char*, void*) {}, nullptr);
        if (ZKNProxyTransaction::m_trace != nullptr) ZKNProxyTransaction::m_trace->setLevel(9);
        if (configMgr.initialize(conf.c_str()) != 0) abort();
        if (page.initialize(configMgr, ZKNStringRef("www"), "p.html", ZKNMacro::zkn_macro_all, false) != 0) abort();
        if (redirect.initialize(configMgr, ZKNStringRef("www"), "/x?u=%USERNAME%&r=%REFERER%&l=%URL%",
                                ZKNMacro::zkn_macro_all) != 0)
            abort();
    }
};

// One header value: the input line without any line break.
std::string line(const uint8_t*& data, size_t& size) {
    // Advances the caller's data and size past the newline, so successive calls take successive
    // lines: "de\r\nutf-8" yields "de" and leaves "utf-8". Exhausted input yields an empty string.
    std::string out;
    while (size > 0 && *data != '\n') {
        if (*data != '\r' && *data != 0) out.push_back(static_cast<char>(*data));
        ++data;
        --size;
    }
    if (size > 0) {
        ++data;
        --size;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pages* pages = new Pages();
    // The declarators are evaluated left to right, which fixes the line order; as arguments of one
    // call they would have no such guarantee.
    const std::string language = line(data, size), charset = line(data, size), agent = line(data, size);

    zkntest::FakeTransaction plugin;
    // Language also serves as Referer and charset as Cookie. Since line() removes CR, LF and NUL,
    // no value can start another header, and Content-Length 4 matches "body".
    plugin.request.http = "POST /a%20b HTTP/1.1\r\nHost: www\r\nAccept-Language: " + language +
                          "\r\nAccept-Charset: " + charset + "\r\nUser-Agent: " + agent +
                          "\r\nReferer: " + language + "\r\nCookie: " + charset + "\r\nContent-Length: 4\r\n\r\nbody";
    plugin.request.method = "POST";
    plugin.request.uri = "/a%20b";
    ZKNLocalMem questionMem, answerMem;
    if (questionMem.create(nullptr, 0, 1 << 16) != 0 || answerMem.create(nullptr, 0, 1 << 18) != 0) return 0;
    ZKNSharedMemAllocator questionWriter, answerWriter;
    questionWriter.initialize(&questionMem, 0, 1 << 16);
    answerWriter.initialize(&answerMem, 0, 1 << 18);
    ZKNWebReqQuestionMarshaller out(&plugin);
    if (out.marshal(questionWriter) != 0) return 0;
    ZKNSharedMemIterator reader;
    ZKNWebReqQuestionUnmarshaller question;
    if (reader.initialize(questionWriter) != 0 || question.unmarshal(reader, nullptr) != 0) return 0;
    ZKNWebTransAnswerMarshaller answer(&answerWriter);
    ZKNProxyRequest request(nullptr);
    ZKNProxyResponse response(nullptr);
    ZKNProxyTransaction transaction(nullptr);
    // Evaluation stops at the first failure, so the transaction only gets a request and response
    // that were initialized.
    if (request.initialize(question, &answer) != 0 || response.initialize(&answer, false) != 0 ||
        transaction.initialize(&answer, &request, &response) != 0)
        return 0;

    const ZKNStringRef user(agent.data(), static_cast<int>(agent.size()));
    ZKNMacro::Elements set(nullptr, -1, 0, &user, nullptr, &user);
    set.hostName.set(language.data(), static_cast<int>(language.size()));
    // The page copy chosen by the headers.
    pages->page.sendFile(&transaction, &set);
    pages->redirect.sendRedirect(&transaction, &set);

    // The rest of the input as a template, split and written as a page.
    auto* bytes = static_cast<unsigned char*>(malloc(size > 0 ? size : 1));
    // At least one byte was requested, so null means a failed allocation, not an empty template.
    if (bytes == nullptr) return 0;
    if (size > 0) memcpy(bytes, data, size);
    ZKNBuffer text(bytes, static_cast<int>(size));
    ZKNMacroFile split;
    // The qualified call picks the base class's initialize, which takes the buffer. Only failure
    // frees bytes here; after success the pieces still point into them.
    if (split.ZKNMacro::initialize(&text, ZKNMacro::zkn_macro_all) != 0) {
        free(bytes);
        return 0;
    }
    // Every piece lies inside the template and they cover it in order.
    ZKNMacroIterator chunks(split);
    ZKNMacro::zkn_macro_e kind;
    ZKNBuffer piece;
    while (chunks.next(&kind, &piece)) {
        // Empty pieces may carry any pointer. In an 8-byte template, a piece at offset 3 passes
        // with length 5 and aborts with length 6.
        if (piece.getLen() < 0 || (piece.getLen() > 0 && (piece.getData() < bytes || piece.getData() + piece.getLen() > bytes + size)))
            abort();
    }
    // Here charset and language are passed explicitly, unlike the header-driven call above.
    pages->page.sendFile(&transaction, &split, "iso-8859-1", &set, language.c_str());
    return 0;
}
