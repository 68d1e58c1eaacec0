// Test support for local junctions: a private directory tree per test (a
// document root with files, an index file, a listing directory, CGI
// programs, and files outside the root that requests must never reach), a
// local junction built from its record over it, and one request taken
// through the junction's steps as the dispatch takes it.
#ifndef JCTLOCAL_TESTS_SUPPORT_H
#define JCTLOCAL_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvtest/shipped_pages.h"
#include "../../../http/protocol/tests/http_msg_capture.h"
#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "junctions/LocalJunction.h"
#include "junctions/jct_status.h"
#include "junctions/tarv_jct.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"

namespace jctlocal {

// mkdtemp replaces the six X characters in place, so it needs a writable buffer with a closing
// null byte, not the string itself. If it fails, the test is marked as failed and an empty string
// comes back.
inline std::string makeTempDir(const char* tag) {
    std::string templ =
        std::string(std::filesystem::temp_directory_path()) + "/jctlocal_" + tag + ".XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    char* made = mkdtemp(buffer.data());
    EXPECT_NE(made, nullptr);
    return made != nullptr ? made : "";
}

// Missing parent directories are created and an existing file is overwritten. The stream is a
// temporary that closes at the end of its statement, so the text is written before chmod runs;
// chmod sets the exact mode whatever the umask is.
inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about the difference check for existence separately.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A configuration stanza owned by the test (the configuration load's
// lists are read-only after start, so tests make their own).
class Stanza {
  public:
    // The old list header is saved and the target is pointed at rows owned by this object. The
    // rows in turn point into texts_, so neither vector may change afterwards.
    Stanza(kvlist_s_t* target, std::vector<std::pair<std::string, std::string>> entries)
        : target_(target), saved_(*target), texts_(std::move(entries)) {
        // One zeroed row is added after the last entry, and next points at it. Two entries give
        // three rows with next at the third; an empty list still has a non-null entries pointer.
        rows_.resize(texts_.size() + 1);
        for (size_t i = 0; i < texts_.size(); ++i) {
            rows_[i].name = texts_[i].first.data();
            rows_[i].value = texts_[i].second.data();
            rows_[i].nameLength = static_cast<uint32_t>(texts_[i].first.size());
            rows_[i].valueLength = static_cast<uint32_t>(texts_[i].second.size());
        }
        target_->count = static_cast<uint32_t>(texts_.size());
        target_->entries = rows_.data();
        target_->next = rows_.data() + texts_.size();
        target_->reserved = nullptr;
    }
    // The target must not be left pointing at rows_, which is freed right after this.
    ~Stanza() { *target_ = saved_; }
    // A copy would have rows pointing into the other object's texts, and both would restore the
    // target.
    Stanza(const Stanza&) = delete;
    Stanza& operator=(const Stanza&) = delete;

  private:
    kvlist_s_t* target_;
    kvlist_s_t saved_;
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<kvlist_entry_s_t> rows_;
};

// What one request through the junction gave.
struct Outcome {
    unsigned long status = 0;       // of the first step that failed, else 0
    std::string objectName;         // as authorization would see it
    uint32_t permission = 0;
    uint8_t bypassCache = 0;
    uint32_t code = 0;
    std::string reason;
    std::string body;
    std::unique_ptr<HTTPResponse> response;
    // The response exists only once the request has been parsed, so this must not be called on an
    // outcome whose parse failed. The name is looked up in the response that the outcome owns.
    const char* header(const char* name) const { return response->headers.get(name); }
};

// SetUp builds a fresh tree, sets the options that the junction's answers depend on and puts a
// junction at "/files" over docs_; a test may replace junction_ with another. kxcfg is global, so
// it is copied before the first change and put back at the end, which lets tests set its fields
// freely.
class LocalJunctionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = &http_test::MessageCapture::get();
        saved_ = kxcfg;
        top_ = makeTempDir("tree");
        docs_ = top_ + "/docs";
        outside_ = top_ + "/outside";
        writeFile(docs_ + "/hello.txt", "hello world");
        writeFile(docs_ + "/page.html", "<p>page</p>");
        writeFile(docs_ + "/sub/index.html", "<p>index of sub</p>");
        // The sizes 1024 and 1025 lie on either side of the point where a listing changes from
        // bytes to KB.
        writeFile(docs_ + "/list/a.txt", std::string(1024, 'a'));
        writeFile(docs_ + "/list/b.txt", std::string(1025, 'b'));
        writeFile(docs_ + "/list/x&y.txt", "amp");
        std::filesystem::create_directories(docs_ + "/list/d");
        writeFile(outside_ + "/secret.txt", "top secret");
        // Three links lead out of the root: to a directory, to an existing file and to a file that
        // does not exist. The fourth, alias.txt, stays inside and must keep working.
        symlink((outside_).c_str(), (docs_ + "/escape").c_str());
        symlink((outside_ + "/secret.txt").c_str(), (docs_ + "/leak.txt").c_str());
        symlink((outside_ + "/made-through-link.txt").c_str(), (docs_ + "/dangling.txt").c_str());
        symlink((docs_ + "/hello.txt").c_str(), (docs_ + "/alias.txt").c_str());

        kxcfg.content_directory_index = const_cast<char*>("index.html");
        kxcfg.content_mime_types_deftype = const_cast<char*>("application/octet-stream");
        kxcfg.content_delete_trash_dir = nullptr;
        kxcfg.server_use_302_for_redirects = 0;
        kxcfg.server_slash_before_query_on_redirect = 0;
        kxcfg.server_not_modified_no_entity_headers = 0;
        // The shipped error pages (the directory redirect's page among them).
        kxcfg.content_error_dir = strdup(kvtest::shipped_pages("errors").c_str());
        kxcfg.junction_enable_local_junction_scripts = 1;
        kxcfg.icons_backicon = const_cast<char*>("/icons/back.gif");
        kxcfg.icons_diricon = const_cast<char*>("/icons/dir.gif");
        kxcfg.icons_unknownicon = const_cast<char*>("/icons/unknown.gif");
        // The stanzas are changed after kxcfg was saved, so the saved copy still holds the
        // original lists. Only txt and html have a type here; other extensions fall back to the
        // default type set above.
        mimeTypes_ = std::make_unique<Stanza>(
            &kxcfg.content_mime_types_stanza,
            std::vector<std::pair<std::string, std::string>>{{"txt", "text/plain"}, {"html", "text/html"}});
        encodings_ = std::make_unique<Stanza>(&kxcfg.content_encodings_stanza,
                                              std::vector<std::pair<std::string, std::string>>{});
        icons_ = std::make_unique<Stanza>(&kxcfg.content_index_icons_stanza,
                                          std::vector<std::pair<std::string, std::string>>{});
        tcp_client_ident_build(&h_.client_ident, 8080, "127.0.0.1", 0);
        junction_ = build("/files", docs_);
    }
    // The junction goes first, while the configuration and files it was built on are still there.
    // The stanzas are undone before their rows are freed, and remove_all deletes the links
    // themselves without following them.
    void TearDown() override {
        junction_.reset();
        mimeTypes_.reset();
        encodings_.reset();
        icons_.reset();
        hfreeall(&h_);
        kxcfg = saved_;
        std::filesystem::remove_all(top_);
    }

    // The record gets heap copies of its strings and is destroyed once buildFrom has returned, so
    // the junction must not depend on it afterwards. Without a vhost the field stays null from the
    // zeroed record.
    static std::unique_ptr<LocalJunction> build(const char* point, const std::string& dir,
                                                uint32_t flags = 0, const char* vhost = nullptr) {
        tarv_jct_s_t record{};
        record.jct_point = strdup(point);
        record.type = JCT_TYPE_LOCAL;
        record.local.local_dir = strdup(dir.c_str());
        record.local.flags = flags;
        if (vhost != nullptr) record.local.virtual_host = strdup(vhost);
        auto junction = std::make_unique<LocalJunction>(point);
        EXPECT_EQ(junction->buildFrom(&record), 0u);
        jct_destroy(&record);
        return junction;
    }

    // One request as the dispatch takes it: resource, protected-object
    // name, then the handler. `head` holds header lines ending in CRLF; a
    // body gets its content length unless `head` gives one or a transfer
    // coding.
    Outcome serve(const std::string& method, const std::string& target,
                  const std::string& head = "", const std::string& body = "") {
        Outcome out;
        std::string text = method + " " + target + " HTTP/1.1\r\nhost: proxy.example\r\n" + head;
        // The search is case-sensitive, so header names in head must be written in lower case to
        // be noticed.
        const bool chunked = head.find("transfer-encoding") != std::string::npos;
        const bool sized = head.find("content-length") != std::string::npos;
        if (!body.empty() && !chunked && !sized) text += "content-length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        // Neither this copy nor the stream is released here: the buffer goes to the stream, and
        // the stream to the request.
        char* copy = static_cast<char*>(std::malloc(text.size()));
        std::memcpy(copy, text.data(), text.size());
        auto* in = new BufferInStream(copy, text.size(), true);
        HTTPRequest request;
        HTTPParser parser(65536);
        out.status = parser.parseRequest(in, &request, 1);
        // Returning here leaves response null, unlike a failure in a later step.
        if (out.status != 0) return out;  // the request owns the stream
        ResourceInfo* info = nullptr;
        // Each later step runs only while the status is 0, so the outcome keeps the first failure.
        // A resource that was found but failed in getAuthznInfo never reaches the handler.
        out.status = junction_->findResource(&request, &info);
        if (out.status == 0) {
            out.bypassCache = info->bypassCache();
            out.status = junction_->getAuthznInfo(info, &request, &out.objectName, &out.permission);
        }
        out.response = std::make_unique<HTTPResponse>(0);
        if (out.status == 0) {
            out.status = junction_->handleRequest(&h_, info, &h_.client_ident, &request,
                                                  out.response.get());
        }
        // Deleting is fine on every path, as info is null until findResource sets it.
        delete info;
        // After a failure the code stays 0 and the body empty, so tests of refused requests look
        // at status.
        if (out.status == 0) {
            out.code = out.response->statusCode;
            out.reason = out.response->reasonPhrase.str();
            char buffer[4096];
            size_t got = 0;
            // The body is read in pieces of up to 4096 bytes until a read gives none. This uses up
            // the response's body stream, so tests take the text from the outcome.
            while (out.response->body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) {
                out.body.append(buffer, got);
            }
        }
        return out;
    }

    http_test::MessageCapture* capture_ = nullptr;
    KxConfig saved_;
    std::string top_, docs_, outside_;
    std::unique_ptr<Stanza> mimeTypes_, encodings_, icons_;
    h_s_t h_;
    std::unique_ptr<LocalJunction> junction_;
};

}  // namespace jctlocal

#endif
