// The cache check and the cache stage over the document cache, with the
// test clock; and the small readers they parse with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "azn/request_authorize.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ClientOutputStream.h"
#include "http/filters/cache_filter.h"
#include "http/filters/cache_parse.h"
#include "http/filters/client_pipe.h"
#include "http/filters/compress.h"
#include "http/filters/objcache.h"
#include "http/http_date.h"
#include "http/http_writer.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/remote/TCPJunction.h"
#include "objcache_test_support.h"
#include "pipe_test_support.h"
#include "wwa_msgs.h"

namespace {

using cache_test::CacheFixture;
using cache_test::Stanza;
using pipe_test::Collector;

// Formats seconds since the epoch as header text, so that the tables can place Expires, Date and
// Last-Modified relative to the test clock.
std::string date_of(int64_t t) {
    char buffer[64];
    size_t length = 0;
    gen_time_str(buffer, sizeof buffer, t, &length);
    return std::string(buffer, length);
}

TEST(CacheParsing, NumberReadersTable) {
    struct U {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // The reader skips leading blanks and stops at a letter, so "  42abc" is 42, but a "-" makes
    // it fail even after a digit. The largest 64-bit value passes and one more fails, while the
    // long run of leading zeros shows that overflow is judged by value and not by the number of
    // digits.
    const U ulongs[] = {{"10", true, 10},       {"  42abc", true, 42}, {"-1", false, 0},  {"abc", false, 0},
                        {"", false, 0},         {nullptr, false, 0},   {"18446744073709551616", false, 0},
                        {"1-2", false, 0},      {"\t7", true, 7},
                        {"9999999999999999999", true, 9999999999999999999ull},
                        {"18446744073709551615", true, 18446744073709551615ull},
                        {"00000000000000000000042", true, 42}};
    for (const U& c : ulongs) {
        // Starts as the opposite of the expected result, so the check also fails when the reader
        // leaves the flag untouched.
        bool ok = !c.ok;
        EXPECT_EQ(cache_filter_get_ulong(c.text, &ok), c.value) << (c.text ? c.text : "(null)");
        EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "(null)");
    }
    // This reader has no flag: -1 stands for no number, a negative number comes back as it is, and
    // values out of range are clamped to 2147483647 at either end. A caller therefore has to
    // refuse negative results itself.
    const std::pair<const char*, int32_t> uints[] = {
        {"60", 60}, {"abc", -1}, {nullptr, -1}, {"-5", -5}, {"99999999999", 2147483647}, {"-99999999999", -2147483647}};
    for (auto [text, value] : uints) EXPECT_EQ(cache_filter_get_uint(text), value) << (text ? text : "(null)");
}

TEST(CacheParsing, DirectiveAndSplitReaders) {
    std::vector<std::string> tokens;
    const char* rest = " max-age=60 , no-cache,public";
    // The reader sets rest to null after the last token, which ends the loop. The null test inside
    // is needed because a std::string may not be built from a null pointer.
    while (rest != nullptr) {
        char* token = cache_filter_get_next_arg(',', rest, &rest);
        if (token == nullptr) break;
        tokens.emplace_back(token);
        std::free(token);
    }
    // The blank before a token is dropped but the one after it stays, as in "max-age=60 ";
    // trimming that is left to cache_filter_parse_arg.
    EXPECT_EQ(tokens, (std::vector<std::string>{"max-age=60 ", "no-cache", "public"}));
    EXPECT_EQ(cache_filter_get_next_arg(',', nullptr, &rest), nullptr);
    // An empty first token comes back as an empty string and not as null, and rest becomes null,
    // so a loop like the one above would end there without reaching "x".
    char* empty = cache_filter_get_next_arg(',', ",x", &rest);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(rest, nullptr);
    std::free(empty);

    // Blanks, tabs and a carriage return around the name and the value are all trimmed. The text
    // is a writable array because the parser takes a plain char pointer.
    char directive[] = " \tmax-age \t= \r60";
    char* name = nullptr;
    char* value = nullptr;
    cache_filter_parse_arg(directive, &name, &value);
    EXPECT_STREQ(name, "max-age");
    EXPECT_STREQ(value, "60");
    char bare[] = "no-store ";
    // The value still points at "60" from the call before, so the null expected below shows that
    // the parser resets it when there is no "=".
    cache_filter_parse_arg(bare, &name, &value);
    EXPECT_STREQ(name, "no-store");
    EXPECT_EQ(value, nullptr);

    char text[] = "memory::10:";
    char* fields[3];
    // Empty fields are skipped and not counted: "memory::10:" gives two fields, not four.
    ASSERT_EQ(line_split(text, ':', fields, 3), 2);
    EXPECT_STREQ(fields[0], "memory");
    EXPECT_STREQ(fields[1], "10");
    char four[] = "a:b:c:d";
    // A fourth field does not fit the limit of 3, and the whole split fails with -1; the extra
    // field is not quietly dropped.
    EXPECT_EQ(line_split(four, ':', fields, 3), -1);
}

// One response through a cache stage (behind an optional compression
// stage) into a collecting client end.
struct StageRun {
    unsigned long headStatus = 0;
    std::string delivered;
    // Means something only when stored is true.
    uint32_t lifetime = 0;
    bool stored = false;
};

class CacheStage : public CacheFixture {
protected:
    void SetUp() override {
        http_test::MessageCapture::get();
        // Only text/html has a cache here, so the image/png row below finds none.
        setUp({{"text/html", "memory:1024"}});
    }

    // Sends one response through a cache stage and reports what the client received and what the
    // cache then holds. A stored entry is deleted again, so that each row of a table starts
    // without it. A null url leaves the output info without a cache URL.
    StageRun pass(std::vector<std::pair<std::string, std::string>> headers, const std::string& body = "hello",
                  uint32_t flags = 0, int status = 200, const char* url = "/HTTP/page") {
        HTTPResponse response(0);
        response.statusCode = static_cast<uint32_t>(status);
        for (auto& [k, v] : headers) response.headers.put(k.c_str(), v.c_str());
        Collector collector;
        client_pipe_s_t client, stage;
        pipe_test::init_collector(&client, &collector);
        uint32_t compressed = 0;
        unsigned long st = 0;
        cache_filter_init(&stage, &client, false, &compressed, &st);
        ClientOutputInfo info;
        info.setCacheFilterEnabled(true);
        if (url != nullptr) info.setCacheURL(url);
        info.setCacheFlags(flags);
        {
            ClientOutputStream out(&stage, nullptr, &stage, info);
            StageRun r;
            // The head goes first, as the stage judges the headers before it sees a byte of the
            // body. A non-zero status means the response failed, and the body is then not written.
            r.headStatus = out.filterHeaders(&response);
            if (r.headStatus == 0) out.OutByteStream::doWrite(body.data(), body.size());
            // The stage must be closed before the lookup, and is told by the 1 when the head
            // failed. The delivered bytes are also read only afterwards, so anything passed on
            // during the cleanup counts.
            client_pipe_cleanup(&stage, r.headStatus != 0 ? 1 : 0, &st);
            r.delivered = collector.bytes;
            objcache_found_s_t hit;
            objcache_entry_lookup(url != nullptr ? url : "", "", OBJCACHE_ANY_USER_AGENT, &hit, &st);
            r.stored = hit.entry != nullptr;
            r.lifetime = hit.lifetime;
            if (hit.entry != nullptr) {
                // The body is compared by its stored length, as nothing here promises a terminator
                // after the data.
                EXPECT_EQ(std::string(hit.data, hit.dataLength), body);
                // The deletion needs the entry pointer, so it comes before the release, which
                // gives back the hold taken by the lookup.
                objcache_entry_delete(hit.entry, &st);
                objcache_entry_release(&hit.entry, &st);
            }
            return r;
        }
    }
};

TEST_F(CacheStage, FreshnessOrderTable) {
    // The time is read once, so all the dates of the table are offsets from the same second and
    // the expected differences are exact.
    const int64_t t = now();
    const std::string date = date_of(t);
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
        bool stored;
        uint32_t lifetime;
    };
    // The rows walk down the order of the sources. With Date at t, Expires at t + 500 gives 500;
    // Last-Modified 1000 seconds back gives 1000 / 10 = 100, and ten days back gives 864000 / 10 =
    // 86400. An Age of 20 leaves the stored lifetime at 60, while an Age of 61 exceeds it and
    // nothing is stored.
    const std::vector<Case> cases = {
        {"s-maxage first", {{"cache-control", "max-age=60, s-maxage=30"}, {"expires", date_of(t + 500)}}, true, 30},
        {"then max-age", {{"cache-control", "max-age=60"}, {"expires", date_of(t + 500)}}, true, 60},
        {"then Expires minus Date", {{"date", date}, {"expires", date_of(t + 500)}}, true, 500},
        {"then a tenth of Date minus Last-Modified",
         {{"date", date}, {"last-modified", date_of(t - 1000)}}, true, 100},
        {"capped at a day", {{"date", date}, {"last-modified", date_of(t - 10 * 86400)}}, true, 86400},
        {"a file just written lives 0 seconds", {{"date", date}, {"last-modified", date}}, false, 0},
        {"then the cache's default", {}, true, 3600},
        {"max-age beyond 32 bits is the largest lifetime", {{"cache-control", "max-age=99999999999"}}, true,
         2147483647},
        {"the age header counts", {{"cache-control", "max-age=60"}, {"age", "20"}}, true, 60},
        {"an age beyond the lifetime", {{"cache-control", "max-age=60"}, {"age", "61"}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto headers = c.headers;
        // The charset parameter is there on purpose: it must not keep the type from finding the
        // text/html cache.
        headers.push_back({"content-type", "text/html; charset=utf-8"});
        const StageRun r = pass(headers);
        EXPECT_EQ(r.headStatus, 0u);
        EXPECT_EQ(r.delivered, "hello");
        EXPECT_EQ(r.stored, c.stored);
        // For a row that is not stored the lifetime column is only a filler and is not compared.
        if (c.stored) {
            EXPECT_EQ(r.lifetime, c.lifetime);
        }
    }
}

// There are two ways not to store. With head status 0 the response reaches the client unchanged
// and only the cache goes without; with any other status the head itself fails and no body is
// sent. An unreadable max-age, s-maxage, Age, Last-Modified or Content-Length is of the second
// kind, an unreadable Date or Expires of the first.
TEST_F(CacheStage, RefusalsAndFailuresTable) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        uint32_t flags;
        unsigned long headStatus;
    };
    const std::vector<Case> cases = {
        {"not 200", {}, 404, 0, 0},
        {"no content type", {{"content-type", ""}}, 200, 0, 0},
        {"a type no cache takes", {{"content-type", "image/png"}}, 200, 0, 0},
        {"a type without a slash", {{"content-type", "texthtml"}}, 200, 0, QNFWA0900I},
        {"pragma no-cache", {{"pragma", "no-cache"}}, 200, 0, 0},
        {"no-store", {{"cache-control", "no-store"}}, 200, 0, 0},
        {"private", {{"cache-control", "private"}}, 200, 0, 0},
        {"must-revalidate", {{"cache-control", "must-revalidate"}}, 200, 0, 0},
        {"max-age=abc", {{"cache-control", "max-age=abc"}}, 200, 0, QNFWA1952E},
        {"max-age=-1", {{"cache-control", "max-age=-1"}}, 200, 0, QNFWA1952E},
        {"s-maxage=x", {{"cache-control", "s-maxage=x"}}, 200, 0, QNFWA1952E},
        {"age=-3", {{"age", "-3"}}, 200, 0, QNFWA1952E},
        {"unparsable Last-Modified", {{"last-modified", "yesterday"}}, 200, 0, QNFWA1952E},
        {"unparsable Date is delivered, not stored", {{"date", "soon"}}, 200, 0, 0},
        {"unparsable Expires is delivered, not stored", {{"expires", "never"}}, 200, 0, 0},
        {"vary", {{"vary", "accept-encoding"}}, 200, 0, 0},
        {"content-range", {{"content-range", "bytes 0-4/5"}}, 200, 0, 0},
        {"transfer-encoding", {{"transfer-encoding", "chunked"}}, 200, 0, 0},
        {"authorized request", {}, 200, CACHE_FLAG_AUTHORIZED, 0},
        {"bad content-length", {{"content-length", "abc"}}, 200, 0, QNFWA1964E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto headers = c.headers;
        bool hasType = false;
        for (auto& h : headers) hasType = hasType || h.first == "content-type";
        // Rows without a type of their own get text/html, so that the refusal comes from the
        // header under test and not from a missing cache.
        if (!hasType) headers.push_back({"content-type", "text/html"});
        // The empty type is a marker for sending no content type at all: it kept the default from
        // being added above and is now removed. The list is never empty here, so front() is
        // allowed.
        if (headers.front().first == "content-type" && headers.front().second.empty()) headers.erase(headers.begin());
        const StageRun r = pass(headers, "hello", c.flags, c.status);
        EXPECT_EQ(r.headStatus, c.headStatus);
        EXPECT_FALSE(r.stored);
        if (c.headStatus == 0) {
            EXPECT_EQ(r.delivered, "hello");
        }
    }
    // An authorized request's response is kept when it says it may be.
    for (const char* header : {"cache-control", "expires"}) {
        SCOPED_TRACE(header);
        // The flag alone prevents storing, as the table's "authorized request" row shows. Either
        // an Expires 100 seconds ahead or "public, max-age=50" lifts that.
        const std::string value = std::string(header) == "expires" ? date_of(now() + 100) : "public, max-age=50";
        const StageRun r = pass({{"content-type", "text/html"}, {header, value}}, "hello", CACHE_FLAG_AUTHORIZED);
        EXPECT_TRUE(r.stored);
    }
    // Without a URL nothing is stored.
    EXPECT_FALSE(pass({{"content-type", "text/html"}}, "hello", 0, 200, nullptr).stored);
}

// No Content-Length is sent, so the head gives no hint of the size and the stage finds out only
// while the body passes. The client must still get all 70000 bytes, including those that came
// before the stage gave up.
TEST_F(CacheStage, TooBigBodyPassesThroughUnstored) {
    const std::string big(70000, 'b');
    const StageRun r = pass({{"content-type", "text/html"}}, big);
    EXPECT_EQ(r.headStatus, 0u);
    EXPECT_EQ(r.delivered, big);
    EXPECT_FALSE(r.stored);
}

// The cache check in front of the junction.
struct Check {
    bool fromCache = false;
    bool filterOn = false;
    std::string cacheURL;
    uint32_t cacheFlags = 0;
    // Stays 0 when the check did not answer from the cache, because the response is then left as
    // it was made.
    int status = 0;
    std::string body;
    std::string contentLength;
    std::string age;
};

class CacheCheck : public CacheFixture {
protected:
    void SetUp() override {
        http_test::MessageCapture::get();
        setUp({{"text/html", "memory:1024"}});
        kx_config_reset();
    }

    // The entry is `age` seconds old.
    static void storePage(const char* url, const std::string& body, const char* encoding = nullptr,
                          int64_t lifetime = 60, const char* lastModified = nullptr, int64_t age = 0) {
        // The head is handed over with the reservation and not deleted here.
        auto* head = new HTTPResponse(0);
        head->statusCode = 200;
        head->reasonPhrase = "OK";
        head->headers.put("content-type", "text/html");
        if (encoding != nullptr) head->headers.put("content-encoding", encoding);
        if (lastModified != nullptr) head->headers.put("last-modified", lastModified);
        objcache_entry_s_t* e = nullptr;
        unsigned long st = 0;
        // The cache is given the expiry time and the lifetime, and the age follows from both. With
        // a lifetime of 60 and an age of 5 the entry expires at now + 55, and 60 - 55 gives back
        // the 5 seconds.
        objcache_entry_reserve("text/html", url, now() + lifetime - age, static_cast<uint32_t>(lifetime), head,
                               body.size(), &e, &st);
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_EQ(st, 0u);
        // Exactly the number of bytes reserved above is appended. The release then gives up this
        // function's hold, and the entry stays in the cache for the checks to find.
        objcache_entry_append(e, body.size(), body.data(), &st);
        objcache_entry_release(&e, &st);
    }

    // Runs one request through the cache check alone, with no pipe behind it, and copies out both
    // results: the answer, if the cache gave one, and the settings left for the cache stage.
    static Check check(const char* method, std::vector<std::pair<std::string, std::string>> headers = {},
                       const char* url = "/page", uint32_t aclFlags = 0, Junction* junction = nullptr) {
        HTTPRequest request;
        request.method = method;
        request.version = "HTTP/1.1";
        request.url.buildUrl(url);
        for (auto& [k, v] : headers) request.headers.put(k.c_str(), v.c_str());
        HTTPResponse response(0);
        ClientOutputInfo info;
        info.setCacheFilterEnabled(true);
        unsigned long st = 0;
        // The object is the path without the query: "/page?x=1" gives "/page". When there is no
        // "?", find returns npos and substr keeps the whole text. The check can thus learn of the
        // query only from the request's URL.
        const std::string object = std::string(url).substr(0, std::string(url).find('?'));
        cacheCheckRequest(junction, nullptr, &request, object.c_str(), &info, &response, aclFlags, 1, &st);
        EXPECT_EQ(st, 0u);
        Check out;
        out.fromCache = info.responseFromCache();
        out.filterOn = info.cacheFilterEnabled();
        // A URL that is not set is reported as an empty string, which is what the tables expect
        // for it.
        if (info.cacheURL() != nullptr) out.cacheURL = info.cacheURL();
        out.cacheFlags = info.cacheFlags();
        out.status = static_cast<int>(response.statusCode);
        // Without a stream the body stays empty, as the HEAD and 304 rows expect.
        if (response.body.hasStream()) {
            char buffer[256];
            size_t got = 0;
            while (response.body.doRead(buffer, sizeof buffer, &got) == 0 && got != 0) out.body.append(buffer, got);
        }
        if (const char* v = response.headers.get("content-length")) out.contentLength = v;
        if (const char* v = response.headers.get("age")) out.age = v;
        return out;
    }
};

TEST_F(CacheCheck, ServingAndStoringTable) {
    const char* modified = "Mon, 01 Jan 2024 00:00:00 GMT";
    // The numbers serve the rows below: at 5 seconds old the entry is too old for max-age=1, and
    // its Last-Modified equals one If-Modified-Since, giving 304, and is a day later than the
    // other, giving the page. The key has "/HTTP" in front of the path the request names.
    storePage("/HTTP/page", "cached", nullptr, 60, modified, 5);
    struct Case {
        const char* label;
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* url;
        bool fromCache;
        bool filterOn;
        const char* cacheURL;
        int status;
        const char* body;
        const char* length;
    };
    // fromCache and filterOn together tell three outcomes apart. Both true is an answer from the
    // cache. Only filterOn true is a request for the server whose response may be stored, as for
    // no-cache, Range or a GET miss. Both false keeps the cache out altogether, as for a query
    // string, no-store, OPTIONS or a HEAD miss.
    const std::vector<Case> cases = {
        {"GET from the cache with its age", "GET", {}, "/page", true, true, "/HTTP/page", 200, "cached", "6"},
        {"HEAD with the stored length and no body", "HEAD", {}, "/page", true, true, "/HTTP/page", 200, "", "6"},
        {"If-Modified-Since gives 304", "GET", {{"if-modified-since", "Mon, 01 Jan 2024 00:00:00 GMT"}}, "/page", true,
         true, "/HTTP/page", 304, "", "0"},
        {"an older If-Modified-Since gets the page", "GET", {{"if-modified-since", "Sun, 31 Dec 2023 00:00:00 GMT"}},
         "/page", true, true, "/HTTP/page", 200, "cached", "6"},
        {"a query string switches the cache off", "GET", {}, "/page?x=1", false, false, "", 0, "", ""},
        {"Range is never served from the cache", "GET", {{"range", "bytes=0-1"}}, "/page", false, true,
         "/HTTP/page", 0, "", ""},
        {"no-cache is not served but stored", "GET", {{"cache-control", "no-cache"}}, "/page", false, true,
         "/HTTP/page", 0, "", ""},
        {"pragma no-cache", "GET", {{"pragma", "no-cache"}}, "/page", false, true, "/HTTP/page", 0, "", ""},
        {"no-store is neither served nor stored", "GET", {{"cache-control", "no-store"}}, "/page", false, false, "",
         0, "", ""},
        {"max-stale is ignored", "GET", {{"cache-control", "max-stale=100"}}, "/page", true, true, "/HTTP/page", 200,
         "cached", "6"},
        {"a max-age below the age refetches", "GET", {{"cache-control", "max-age=1"}}, "/page", false, true,
         "/HTTP/page", 0, "", ""},
        {"OPTIONS switches the cache off", "OPTIONS", {}, "/other", false, false, "", 0, "", ""},
        {"a HEAD miss stores nothing", "HEAD", {}, "/other", false, false, "", 0, "", ""},
        {"a GET miss arms the stage", "GET", {}, "/other", false, true, "/HTTP/other", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Check r = check(c.method, c.headers, c.url);
        EXPECT_EQ(r.fromCache, c.fromCache);
        EXPECT_EQ(r.filterOn, c.filterOn);
        EXPECT_EQ(r.cacheURL, c.cacheURL);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.contentLength, c.length);
        if (c.fromCache) {
            // Holds for HEAD and 304 as well, and relies on the test clock standing still between
            // storing and checking.
            EXPECT_EQ(r.age, "5");
        }
        // The max-age case deleted the entry: put it back.
        storePage("/HTTP/page", "cached", nullptr, 60, modified, 5);
    }
}

// Two variants of one URL are stored, plain and gzip. A write may change the page, so both have to
// go; one left behind would be served as the old page to clients that accept its encoding.
TEST_F(CacheCheck, WritesRemoveEveryStoredVariant) {
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        SCOPED_TRACE(method);
        storePage("/HTTP/page", "plain");
        storePage("/HTTP/page", "zipped", "gzip");
        const Check r = check(method);
        // The response to the write itself must not be stored either.
        EXPECT_FALSE(r.filterOn);
        char** list = nullptr;
        unsigned long st = 0;
        objcache_find_variants("/HTTP/page", &list, &st);
        // The lookup covers all encodings of the URL, and a null list means that none is left.
        EXPECT_EQ(list, nullptr);
    }
}

// The flag tells the cache stage to store a response only if its headers allow it. The rows show
// what sets it: a client's Authorization header in ignore mode, credentials supplied by the
// junction, or an inserted identity. Filter mode alone does not set it even when the client sends
// the header, and a public policy overrides the supply mode.
TEST_F(CacheCheck, AuthorizationTable) {
    TCPJunction filtering("/app");
    filtering.setFlags(JCT_BASICAUTH_FILTER);
    TCPJunction supplying("/app");
    supplying.setFlags(JCT_BASICAUTH_SUPPLY);
    TCPJunction identity("/app");
    // Filter mode by itself leaves the request unflagged, as the first row shows, so the flag
    // expected for this junction comes from JCT_FLAG_YT_USER.
    identity.setFlags(JCT_BASICAUTH_FILTER | JCT_FLAG_YT_USER);
    TCPJunction ignoring("/app");
    ignoring.setFlags(JCT_BASICAUTH_IGNORE);
    struct Case {
        const char* label;
        Junction* junction;
        bool authorization;
        uint32_t acl;
        bool flagged;
    };
    const Case cases[] = {
        {"filter mode with Authorization", &filtering, true, 0, false},
        {"ignore mode with Authorization", &ignoring, true, 0, true},
        {"ignore mode without Authorization", &ignoring, false, 0, false},
        {"supply mode", &supplying, false, 0, true},
        {"identity insertion", &identity, false, 0, true},
        {"a public policy", &supplying, true, ACL_FLAG_CACHE_PUBLIC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.authorization) headers.push_back({"authorization", "Basic dTpw"});
        // This test stores no "/page2", so each check goes past the cache and ends with the flags
        // meant for the stage.
        const Check r = check("GET", headers, "/page2", c.acl, c.junction);
        EXPECT_EQ((r.cacheFlags & CACHE_FLAG_AUTHORIZED) != 0, c.flagged);
    }
    // A no-cache policy leaves the stage without a URL.
    const Check noCache = check("GET", {}, "/page2", ACL_FLAG_CACHE_NO_CACHE);
    // The stage stays on but has nowhere to store: RefusalsAndFailuresTable shows that a response
    // without a cache URL is not kept.
    EXPECT_TRUE(noCache.filterOn);
    EXPECT_EQ(noCache.cacheURL, "");
}

// The cache holds only the plain page, and the client accepts gzip. The page is served from the
// cache, compressed on its way out and seen again by the cache stage, which adds the gzip form as
// a second variant beside the first.
TEST_F(CacheCheck, IdentityVariantCompressedOnTheWayIsStoredAsGzip) {
    Stanza mimes({{std::string("text/html"), std::string("0")}});
    Stanza agents(std::vector<std::pair<std::string, std::string>>{});
    ASSERT_TRUE(compress_read_rules(&agents.list, &mimes.list, nullptr, nullptr));
    storePage("/HTTP/page", std::string(2000, 'z'));
    HTTPRequest request;
    request.method = "GET";
    request.version = "HTTP/1.1";
    request.url.buildUrl("/page");
    request.headers.put("accept-encoding", "gzip");
    HTTPResponse response(0);
    ClientOutputInfo info;
    info.setCacheFilterEnabled(true);
    unsigned long st = 0;
    cacheCheckRequest(nullptr, nullptr, &request, "/page", &info, &response, 0, 1, &st);
    ASSERT_TRUE(info.responseFromCache());
    // The pipe of the response writer: cache stage, compression in front.
    Collector collector;
    client_pipe_s_t client, cacheStage, compressStage;
    pipe_test::init_collector(&client, &collector);
    // Both stages are given the address of this one variable, which links the compression to the
    // cache stage behind it, so it has to outlive them both.
    uint32_t compressed = 0;
    // The pipe is built from the client backwards, because each stage is given the next one when
    // it is made: compression writes to the cache stage, and that writes to the client.
    cache_filter_init(&cacheStage, &client, true, &compressed, &st);
    ASSERT_TRUE(compressCheckRequest(&request, &response, info, &compressStage, &cacheStage, &compressed, &st));
    {
        // The stream writes into the compression stage, the front of the pipe, and is also given
        // the cache stage separately. In the pass helper both were the same stage.
        ClientOutputStream out(&compressStage, nullptr, &cacheStage, info);
        HTTPWriter writer;
        ASSERT_EQ(writer.writeResponse(&response, &out), 0u);
    }
    // Compressed data can be held back until the end, so the pipe is closed from its front before
    // the variants are listed.
    client_pipe_cleanup(&compressStage, 0, &st);
    response.clearMessageBody();
    char** list = nullptr;
    objcache_find_variants("/HTTP/page", &list, &st);
    ASSERT_NE(list, nullptr);
    // The plain page must still be there: the new variant is added and does not replace it.
    EXPECT_STREQ(list[0], "identity");
    EXPECT_STREQ(list[1], "gzip");
    objcache_free_variants(list, &st);
    // The compression rules outlive the test, so they are emptied again for the tests that run
    // after it in the same process.
    ASSERT_TRUE(compress_read_rules(nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
