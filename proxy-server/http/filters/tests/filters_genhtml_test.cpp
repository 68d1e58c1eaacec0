// The generic HTML stage: what a plug-in is told of the tags in its table,
// for pages fed whole and in small pushes, and that every byte reaches the
// next stage unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_test_support.h"
#include "http/filters/genhtml_filter.h"

namespace {

using html_test::FilterConfig;

// Records the callbacks as text: "<name", "name=value", ">", "</name", "/>", "end".
struct Recorder {
    // Callbacks append in the order they are made, so comparing this list also checks their
    // sequence.
    std::vector<std::string> events;
    unsigned long failOn = 0;  // the attribute callback sets this status for "fail"
};

// The value is a stretch of the tag's buffer given by offset and length, so it is copied with its
// length and not as a terminated string. The status is written on each call, including the 0 for
// success.
void onAttribute(void* state, const char* name, const expbuf_s_t* tag, unsigned long offset, unsigned long length,
                 unsigned long* status) {
    auto* r = static_cast<Recorder*>(state);
    const std::string value(tag->data + offset, length);
    r->events.push_back(std::string(name) + "=" + value);
    *status = value == "fail" ? r->failOn : 0;
}
// The name may be null here, and building a string from null is undefined, hence the "(none)"
// stand-by.
void onStartBegin(void* state, const char* name, unsigned long length) {
    static_cast<Recorder*>(state)->events.push_back("<" + (name != nullptr ? std::string(name, length) : "(none)"));
}
void onStartDone(void* state) { static_cast<Recorder*>(state)->events.push_back(">"); }
void onEndBegin(void* state, const char* name, unsigned long length) {
    static_cast<Recorder*>(state)->events.push_back("</" + std::string(name, length));
}
void onEndDone(void* state) { static_cast<Recorder*>(state)->events.push_back("/>"); }
// Tells the two ways a response can finish apart: "aborted" or "end".
void onCleanup(void* state, unsigned char abort) {
    static_cast<Recorder*>(state)->events.push_back(abort != 0 ? "aborted" : "end");
}

// Builds the table on first use and shares it between the tests. Names are entered in upper case,
// yet pages match in either case. A null attribute enters a tag without attributes; for HEAD this
// gives no event on the start tag, while /FORM and /HEAD are reported as end tags.
html_tag_attribute_t table() {
    static html_tag_attribute_t t = [] {
        html_tag_attribute_t made = nullptr;
        html_tag_attribute_create(&made);
        html_tag_attribute_add_map(&made, "FORM", "ACTION", nullptr);
        html_tag_attribute_add_map(&made, "/FORM", nullptr, nullptr);
        html_tag_attribute_add_map(&made, "INPUT", "NAME", nullptr);
        html_tag_attribute_add_map(&made, "INPUT", "VALUE", nullptr);
        html_tag_attribute_add_map(&made, "HEAD", nullptr, nullptr);
        html_tag_attribute_add_map(&made, "/HEAD", nullptr, nullptr);
        return made;
    }();
    return t;
}

struct Outcome {
    std::string out;
    std::vector<std::string> events;
    unsigned long status = 0;
};

// Runs one page through the stage into a collector, with the recorder as the plug-in's state. A
// piece of 0 sends the page in a single push; other values cut it into pushes of at most that
// size.
Outcome feed(const std::string& page, size_t piece, const char* type = "text/html", const char* encoding = nullptr,
             bool abort = false, unsigned long failOn = 0) {
    Recorder recorder;
    recorder.failOn = failOn;
    genhtml_plugin_s_t plugin{onAttribute, onStartBegin, onStartDone, onEndBegin, onEndDone, onCleanup, &recorder};
    client_pipe_s_t client;
    pipe_test::Collector collector;
    pipe_test::init_collector(&client, &collector);
    client_pipe_s_t stage;
    // Starts at a non-zero value so that the check below proves that init writes the status
    // itself.
    unsigned long st = 1;
    genhtml_filter_init(&stage, &client, table(), &plugin, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(genhtml_filter_get_plugin_state(&stage), &recorder);
    HTTPResponse response(0);
    if (type != nullptr) response.headers.put("content-type", type);
    if (encoding != nullptr) response.headers.put("content-encoding", encoding);
    client_pipe_push_headers(&stage, &response, &st);
    EXPECT_EQ(st, 0u);
    Outcome o;
    for (size_t at = 0; at < page.size();) {
        const size_t n = piece == 0 ? page.size() - at : std::min(piece, page.size() - at);
        client_pipe_push_body(&stage, page.data() + at, n, &st);
        // Keeps the first failure and goes on pushing, since a later push overwrites st.
        if (st != 0 && o.status == 0) o.status = st;
        at += n;
    }
    // Cleanup comes before the results are read: it adds the last event and, unless the response
    // is aborted, lets out bytes still held.
    client_pipe_cleanup(&stage, abort ? 1 : 0, &st);
    o.out = collector.bytes;
    o.events = recorder.events;
    return o;
}

using Events = std::vector<std::string>;

// Events show the tag name as the page spells it ("<FORM"), but the attribute name in lower case
// ("action" for "Action"). Attributes come in reverse order: name=u value='x y' is reported as
// value first, then name. In the last case the ">" inside the quotes ends the tag, so the value is
// "a" and name=n is never seen.
TEST(GenericHtmlStage, ReportsTagsOfInterestAndPassesEveryByte) {
    FilterConfig config;
    struct Case {
        const char* label;
        std::string page;
        Events events;
    } cases[] = {
        {"a form with inputs", "<html><head></head><FORM Action=\"/login\"><input name=u value='x y'><input name=p></form>",
         {"</head", "/>", "<FORM", "action=/login", ">", "<input", "value=x y", "name=u", ">", "<input", "name=p", ">",
          "</form", "/>", "end"}},
        {"a comment hides a form", "a<!-- <form action=/f> -- -> --><form action=/g>",
         {"<form", "action=/g", ">", "end"}},
        {"start tags without a located value are not reported", "<head><form><input>", {"end"}},
        // The bytes after "<!--" count towards the comment's end however
        // the body is cut: here "->" and "->" end it.
        {"the dashes of a short comment", "<!--->-><form action=/x>", {"<form", "action=/x", ">", "end"}},
        {"tags not in the table", "<a href=/x><img src=y>", {"end"}},
        {"a 5000-byte tag passes unread", "<form action=\"/a\" x=\"" + std::string(5000, 'x') + "\"><form action=/b>",
         {"<form", "action=/b", ">", "end"}},
        {"a > ends a tag", "<input value=\"a>b\" name=n>", {"<input", "value=a", ">", "end"}},
    };
    for (const Case& c : cases) {
        // The cut must not matter: whole, or in pieces of 1, 2 and 7 bytes, the events and the
        // output are the same.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
            SCOPED_TRACE(std::string(c.label) + " in pieces of " + std::to_string(piece));
            const Outcome o = feed(c.page, piece);
            EXPECT_EQ(o.out, c.page);
            EXPECT_EQ(o.events, c.events);
        }
    }
}

TEST(GenericHtmlStage, ResponsesItDoesNotRead) {
    FilterConfig config;
    const std::string page = "<form action=/x>";
    // For these types the form goes by unreported and cleanup is the one callback made.
    for (const char* type : {"image/png", "text/plain"}) {
        const Outcome o = feed(page, 3, type);
        EXPECT_EQ(o.out, page);
        EXPECT_EQ(o.events, Events{"end"}) << type;
    }
    // A content encoding rules out reading even though the type is HTML, as the bytes are not
    // plain text.
    const Outcome gz = feed(page, 3, "text/html", "gzip");
    EXPECT_EQ(gz.out, page);
    EXPECT_EQ(gz.events, Events{"end"});
    // Without a content type the body is read.
    EXPECT_EQ(feed(page, 3, nullptr).events, (Events{"<form", "action=/x", ">", "end"}));
}

TEST(GenericHtmlStage, EndOfResponseInsideATag) {
    FilterConfig config;
    // The tag never closes, so it is held and no tag event is made. A normal end sends the held
    // bytes on after "ab"; an aborted one drops them.
    const Outcome done = feed("ab<form action=/x", 4);
    EXPECT_EQ(done.out, "ab<form action=/x");
    EXPECT_EQ(done.events, Events{"end"});
    const Outcome aborted = feed("ab<form action=/x", 4, "text/html", nullptr, true);
    EXPECT_EQ(aborted.out, "ab");
    EXPECT_EQ(aborted.events, Events{"aborted"});
}

TEST(GenericHtmlStage, PluginStatusStopsTheBodyCall) {
    FilterConfig config;
    // A piece of 0 puts the whole page into one push, so the status belongs to the call that
    // carried the tag.
    const Outcome o = feed("<input name=fail value=v>rest", 0, "text/html", nullptr, false, 0x38cf0096);
    EXPECT_EQ(o.status, 0x38cf0096u);
    // The tag goes on all the same; the attributes before it in reverse
    // order were reported, the rest of the tag not.
    EXPECT_EQ(o.out.substr(0, 25), "<input name=fail value=v>");
    // Going backwards, value=v is reported first and name=fail then sets the status. The tag is
    // still closed with ">" and cleanup still follows.
    EXPECT_EQ(o.events, (Events{"<input", "value=v", "name=fail", ">", "end"}));
}

// Both getters have to recognise a pipe that is not a generic HTML stage and return null instead
// of reading its data as a plug-in's. A bare pipe and a URL-rewriting stage stand for such pipes.
TEST(GenericHtmlStage, OtherStagesHaveNoPluginState) {
    client_pipe_s_t plain;
    client_pipe_init(&plain, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(genhtml_filter_get_plugin_state(&plain), nullptr);
    EXPECT_EQ(genhtml_filter_get_plugin(&plain), nullptr);
    client_pipe_s_t next;
    client_pipe_init(&next, nullptr, nullptr, nullptr, nullptr, nullptr);
    client_pipe_s_t html;
    unsigned long st = 0;
    init_html2_filter(&html, &next, 0, nullptr, "http", "h", &st);
    EXPECT_EQ(genhtml_filter_get_plugin(&html), nullptr);
    client_pipe_cleanup(&html, 1, &st);
}

}  // namespace
