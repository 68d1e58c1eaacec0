// Test support for the HTML stages: configuration stanzas set for one test
// (and the configuration put back after it), junctions with given back-end
// server aliases in a real junction table with the URL map over it, and a
// run of a rewriting stage over a body cut into chunks of a chosen size.
#ifndef KX_HTTP_FILTERS_TESTS_HTML_TEST_SUPPORT_H
#define KX_HTTP_FILTERS_TESTS_HTML_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "http/filters/EncodedUrl.h"
#include "http/filters/URLMap.h"
#include "http/filters/client_pipe.h"
#include "http/filters/html_filter.h"
#include "http/filters/html_scan.h"
#include "http/http_response.h"
#include "junctions/JunctionTable.h"
#include "junctions/LocalJunction.h"
#include "junctions/tarv_jct.h"
#include "html_alias_junction.h"
#include "pipe_test_support.h"
#include "server/config/kx_config.h"

namespace html_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A whole-stanza configuration value whose texts live as long as it does.
class Stanza {
  public:
    explicit Stanza(Pairs pairs) : pairs_(std::move(pairs)) {
        for (auto& [name, value] : pairs_) {
            entries_.push_back({name.data(), value.data(), static_cast<uint32_t>(name.size()),
                                static_cast<uint32_t>(value.size())});
        }
    }
    Stanza(const Stanza&) = delete;
    Stanza& operator=(const Stanza&) = delete;
    kvlist_s_t list() {
        kvlist_s_t l{};
        l.count = static_cast<uint32_t>(entries_.size());
        l.entries = entries_.empty() ? nullptr : entries_.data();
        l.next = l.entries != nullptr ? l.entries + entries_.size() : nullptr;
        return l;
    }

  private:
    Pairs pairs_;
    std::vector<config_stanza_entry_t> entries_;
};

inline Pairs defaultUrls() {
    return {{"A", "HREF"},      {"IMG", "SRC"},   {"FORM", "ACTION"}, {"LINK", "HREF"},
            {"SCRIPT", "SRC"},  {"IFRAME", "SRC"}, {"PARAM", "<NAME=movie>VALUE"}};
}
inline Pairs defaultEvents() { return {{"A", "ONCLICK"}, {"BODY", "ONLOAD"}}; }
inline Pairs defaultSchemes() {
    return {{"scheme", "http"}, {"scheme", "https"}, {"scheme", "file"}, {"scheme", "ftp"}, {"scheme", "mailto"}};
}
inline Pairs defaultTypes() {
    return {{"type", "text/html"}, {"type", "text/vnd.wap.wml"}, {"type", "application/javascript"}};
}

// The filter configuration of one test; the process configuration is put
// back (and the tables rebuilt from it) when it goes.
class FilterConfig {
  public:
    FilterConfig(Pairs urls = defaultUrls(), Pairs events = defaultEvents(), Pairs schemes = defaultSchemes(),
                 Pairs types = defaultTypes(), Pairs encodings = {})
        : saved_(kxcfg), urls_(std::move(urls)), events_(std::move(events)), schemes_(std::move(schemes)),
          types_(std::move(types)), encodings_(std::move(encodings)) {
        kxcfg.filter_url_stanza = urls_.list();
        kxcfg.filter_events_stanza = events_.list();
        kxcfg.filter_schemes_stanza = schemes_.list();
        kxcfg.filter_content_types_stanza = types_.list();
        kxcfg.filter_advanced_encodings_stanza = encodings_.list();
        kxcfg.script_filtering_rewrite_absolute_with_absolute = 0;
        kxcfg.server_preserve_base_href = 0;
        kxcfg.server_preserve_base_href2 = 0;
        kxcfg.server_disable_iz13881 = 0;
        kxcfg.server_filter_nonhtml_as_xhtml = 0;
        kxcfg.server_adv_filt_force_script = 0;
        kxcfg.server_adv_filt_zero_search = 0;
        kxcfg.script_filtering_support_cdata_in_scripts = 0;
        url_filter_setup();
    }
    ~FilterConfig() {
        kxcfg = saved_;
        url_filter_setup();
    }
    FilterConfig(const FilterConfig&) = delete;
    FilterConfig& operator=(const FilterConfig&) = delete;

  private:
    KxConfig saved_;
    Stanza urls_, events_, schemes_, types_, encodings_;
};

// A regular junction table in a private directory, with the URL map over it.
class MapFixture {
  public:
    explicit MapFixture(std::vector<std::string> rootAliases = {}, JunctionTable* table = nullptr) {
        char tmpl[] = "/tmp/kv_htmlmap.XXXXXX";
        const char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        dir_ = made != nullptr ? made : "";
        table_ = table != nullptr ? table : new JunctionTable(dir_.c_str(), false);
        root_ = new AliasJunction("/", std::move(rootAliases), JCT_TYPE_LOCAL);
        EXPECT_EQ(table_->openTable(root_), 0u);
    }
    ~MapFixture() {
        map_.reset();
        table_->closeTable();
        delete table_;
        std::filesystem::remove_all(dir_);
    }
    MapFixture(const MapFixture&) = delete;
    MapFixture& operator=(const MapFixture&) = delete;

    // The junction stays the table's; the pointer is valid while it is in.
    AliasJunction* add(const char* point, std::vector<std::string> aliases, uint32_t type = JCT_TYPE_TCP,
                       uint32_t flags = 0) {
        auto* j = new AliasJunction(point, std::move(aliases), type, flags);
        EXPECT_EQ(j->built(), 0u) << point;
        const unsigned long st = table_->addJunction(j);
        EXPECT_EQ(st, 0u) << point;
        if (st != 0) delete j;
        return j;
    }
    void remove(const char* point) { EXPECT_EQ(table_->removeJunction(point, true), 0u) << point; }
    void startMap() { map_ = std::make_unique<URLMap>(table_); }
    URLMap* map() { return map_.get(); }
    JunctionTable* table() { return table_; }
    AliasJunction* root() { return root_; }

  private:
    std::string dir_;
    JunctionTable* table_;
    AliasJunction* root_;
    std::unique_ptr<URLMap> map_;
};

// What a rewriting stage made of one response.
struct Result {
    std::string body;
    unsigned long status = 0;
    std::string contentLength;     // "" when it was removed
    std::string oldContentLength;  // "x-old-content-length"
};

struct Options {
    bool advanced = true;
    Junction* junction = nullptr;
    int scripting = 0;
    std::string contentType = "text/html";
    std::string contentEncoding;
    std::string contentLength;
    int statusCode = 200;
    const char* scheme = "http";
    const char* host = "proxy.example";
};

// The body pushed in pieces of `piece` bytes (0: whole).
inline Result rewrite(const Options& run, const std::string& body, size_t piece = 0, bool abort = false) {
    client_pipe_s_t client;
    pipe_test::Collector collector;
    pipe_test::init_collector(&client, &collector);
    client_pipe_s_t stage;
    unsigned long st = 1;
    if (run.advanced) {
        init_html2_filter(&stage, &client, run.scripting, run.junction, run.scheme, run.host, &st);
    } else {
        init_html_filter(&stage, &client, run.scripting, run.junction, run.scheme, run.host, &st);
    }
    EXPECT_EQ(st, 0u);
    HTTPResponse response(0);
    response.statusCode = run.statusCode;
    if (!run.contentType.empty()) response.headers.put("content-type", run.contentType.c_str());
    if (!run.contentEncoding.empty()) response.headers.put("content-encoding", run.contentEncoding.c_str());
    if (!run.contentLength.empty()) response.headers.put("content-length", run.contentLength.c_str());
    Result result;
    client_pipe_push_headers(&stage, &response, &result.status);
    if (result.status == 0) {
        size_t at = 0;
        while (at < body.size()) {
            const size_t n = piece == 0 ? body.size() - at : std::min(piece, body.size() - at);
            client_pipe_push_body(&stage, body.data() + at, n, &st);
            EXPECT_EQ(st, 0u);
            at += n;
        }
    }
    client_pipe_cleanup(&stage, abort ? 1 : 0, &st);
    result.body = collector.bytes;
    if (const char* cl = response.headers.get("content-length")) result.contentLength = cl;
    if (const char* old = response.headers.get("x-old-content-length")) result.oldContentLength = old;
    return result;
}

// The body whole and in every 1-, 2- and 7-byte split must give `expected`.
inline void expectEverySplit(const Options& run, const std::string& input, const std::string& expected) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EXPECT_EQ(rewrite(run, input, piece).body, expected);
    }
}

}  // namespace html_test

#endif
