// The stream engine of the HTML URL-rewriting stages: the header step that
// decides whether a response is rewritten, and the body step that walks
// text, comments, tags and script blocks across chunk boundaries. Text
// outside tags is pushed straight from the chunk; only a tag (at most 4096
// bytes) is copied, into the tag buffer, and rewritten there in place.
#include <cstdlib>
#include <cstring>

#include "html_filter_internal.h"
#include "http/ascii_case.h"
#include "http/filters/EncodedUrl.h"
#include "http/filters/cache_parse.h"
#include "http/http_header_table.h"
#include "http/http_response.h"
#include "junctions/Junction.h"
#include "junctions/client_side_search.h"
#include "junctions/tarv_jct.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_memory.h"
#include "wwa_msgs.h"

namespace html_filter {

namespace {

// Junction options that ask for the junction cookie script and its place.
constexpr uint32_t kCookieScript = 0x00000100u;
// With this bit the cookie script is held back until cleanup and goes out after the body. When
// neither this bit nor the next one is set, handleData sends it ahead of the first body byte.
constexpr uint32_t kCookieTrailer = 0x00200000u;
constexpr uint32_t kCookieInHead = 0x20000000u;

// Only the leading 9 or 16 bytes are compared, so a value with parameters such as "text/html;
// charset=utf-8" still counts as HTML.
bool isHtmlType(const char* type) {
    return ascii_nequal(type, "text/html", 9) || ascii_nequal(type, "text/vnd.wap.wml", 16);
}

// How a body of this content type is filtered: as HTML, as script, or
// passed on (a type [filter-content-types] does not list).
int typeKind(const char* type, int scriptFiltering) {
    // The configured list is asked first, so even text/html is passed on unchanged when the list
    // does not name it.
    if (html_filter_filter_content_type(type) == 0) return HTML_KIND_PASS;
    // With the option set, a listed type that is not HTML is walked as HTML too. The cookie script
    // still stays out of it, because handleHeaders tests isHtmlType again for that.
    if (isHtmlType(type) || kxcfg.server_filter_nonhtml_as_xhtml != 0) return HTML_KIND_HTML;
    return scriptFiltering != 0 ? HTML_KIND_SCRIPT : HTML_KIND_PASS;
}

template <size_t N>
bool startsWith(const expbuf_s_t& buffer, const char (&text)[N]) {
    // N counts the literal's closing zero byte, so "<HEAD" has N = 6 and 5 bytes are compared. The
    // length test comes first and keeps the comparison inside the buffer.
    return buffer.length >= N - 1 && ascii_nequal(buffer.data, text, N - 1);
}

// Inserts the junction cookie script where the caller says, unless the
// response's status forbids it.
bool insertCookie(html_filter_state_s_t* state, client_pipe_s_t* next, unsigned long* status) {
    // Having no script to insert is a success. False comes back only when the push failed, and the
    // callers stop on it.
    if (state->junction == nullptr || !jct_cookie_insert_cookie(state->statusCode)) return true;
    char* script = nullptr;
    if (jct_cookie_get_script(state->junction, &script) != 0 || script == nullptr) return true;
    // The script text is owned here once it was handed out, so it is freed after the push whether
    // or not the push succeeded.
    const bool pushed = push(next, script, std::strlen(script), status);
    std::free(script);
    return pushed;
}

// The configured attributes of a complete tag, from the last to the first so
// that earlier offsets stay valid while later values change length.
void rewriteAttributes(html_filter_state_s_t* state, unsigned long* status) {
    // The advanced stage leaves the whole tag to its own remapper and does not use the location
    // list below.
    if (state->advanced != 0) {
        zremap_tag_urls(state, status);
        return;
    }
    expbuf_s_t* tag = &state->tagBuffer;
    // The locator starts at the buffer's cursor, so the cursor has to be at the "<" for the tag to
    // be found.
    tag->cursor = 0;
    int count = 0;
    html_locate_tag_attrs_into(gFilterAttributes, tag, &state->locs, &state->locCapacity, &count, 0, nullptr);
    for (int i = count - 1; i >= 0; --i) {
        const html_attr_loc_t& loc = state->locs[i];
        // A record without data comes from a META refresh, whose URL sits inside the CONTENT
        // value; it is remapped like a plain URL attribute. Kinds other than URL and script are
        // left as they are.
        if (loc.data == nullptr || loc.data->kind == URL_ATTR_URL) {
            zattempt_remap(tag, state, static_cast<unsigned long>(loc.offset), 1, loc.quote, status);
        } else if (loc.data->kind == URL_ATTR_SCRIPT) {
            zattempt_remap(tag, state, static_cast<unsigned long>(loc.offset), 0, loc.quote, status);
        }
    }
}

// A complete tag of an HTML body, or the empty tag that starts a script-like
// body: rewrites it and pushes it on.
bool processTag(html_filter_state_s_t* state, client_pipe_s_t* next, unsigned long* status) {
    // The buffer holds the tag from its "<" to its ">". For a script-like body it is empty, which
    // makes the first letter a zero byte and fails the name tests below.
    expbuf_s_t* tag = &state->tagBuffer;
    const bool html = state->kind == HTML_KIND_HTML;
    // Only tags whose name starts so can be HEAD, BASE, SCRIPT or STYLE.
    const char first = tag->length >= 2 ? fold(tag->data[1]) : '\0';
    const bool special = first == 'h' || first == '/' || first == 'b' || first == 's';
    // Five bytes is the length of "<HEAD" and "<BASE", the shortest texts compared in this block.
    if (html && special && tag->length >= 5) {
        bool headEnd = false;
        if (startsWith(*tag, "<HEAD")) {
            state->afterHeadEnd = 0;
        } else if (startsWith(*tag, "</HEAD")) {
            // The flag stays set for the tags that follow, so the in-head cookie script is due
            // from here on. It is pushed before this closing tag is, which places it inside the
            // head.
            state->afterHeadEnd = 1;
            headEnd = true;
        }
        // A BASE tag is handled completely by baseTag and leaves here, so its attributes do not go
        // through the general rewriting as well.
        if (!headEnd && startsWith(*tag, "<BASE")) {
            baseTag(state);
            return pushTag(state, next, status);
        }
    }
    if (state->afterHeadEnd != 0 && state->cookiePending != 0 && state->cookieInHead != 0) {
        // Cleared before the attempt, so the script goes out at most once per response, and
        // cleanup does not add it again at the end.
        state->cookiePending = 0;
        if (!insertCookie(state, next, status)) return false;
    }
    if (html) rewriteAttributes(state, status);
    // The rewriting returns nothing; a failure shows only in the status and has to stop the tag
    // from being pushed.
    if (*status != 0) return false;
    if (state->scriptFiltering == 0) return pushTag(state, next, status);
    // The empty tag pushes nothing and only switches to script mode. handleData depends on that
    // switch: it calls in here without advancing its position and would otherwise loop on the same
    // byte.
    if (state->kind == HTML_KIND_SCRIPT) {
        if (!pushTag(state, next, status)) return false;
        state->scriptMode = 1;
        state->scanState = 0;
        state->block = -1;
        return true;
    }
    int block = -1;
    // The element must be recognized before pushTag, which empties the buffer. Block 0 stands for
    // a script element, 1 for a style element and -1 for neither.
    if (first == 's' && startsWith(*tag, "<script")) {
        block = 0;
    } else if (first == 's' && startsWith(*tag, "<style")) {
        block = 1;
    }
    if (!pushTag(state, next, status)) return false;
    if (block >= 0) {
        // From the next byte on, handleData gives the chunk to the script scanner instead of
        // looking for tags.
        state->scriptMode = 1;
        state->scanState = 0;
        state->block = block;
    }
    return true;
}

// Inside a comment: everything up to and including its end is pushed on.
// The end is "--", any further "-", then ">"; the dashes seen survive the
// chunk boundary.
const char* scanComment(html_filter_state_s_t* state, client_pipe_s_t* next, const char* p, const char* end,
                        unsigned long* status) {
    // Example: for "a--->" the first dash sets dash1, the second sets dash2, the third changes
    // nothing and ">" ends the comment. If a chunk ends after the first dash, the two flags carry
    // the count into the next call.
    const char* q = p;
    while (q < end) {
        const char c = *q++;
        if (c == '-') {
            if (state->dash1 != 0) {
                state->dash2 = 1;
            } else {
                state->dash1 = 1;
            }
        } else if (c == '>' && state->dash1 != 0 && state->dash2 != 0) {
            state->inComment = 0;
            state->dash1 = 0;
            state->dash2 = 0;
            break;
        } else {
            // Another byte breaks the run of dashes, so "- ->" does not end the comment.
            state->dash1 = 0;
            state->dash2 = 0;
        }
    }
    // The push result is not returned; the caller checks the status after taking over the new
    // position. That position is one past the last byte pushed, so nothing is sent twice or
    // skipped.
    push(next, p, static_cast<uint64_t>(q - p), status);
    return q;
}

}  // namespace

// An empty push does not reach the next stage. The result is read from the status, so the status
// must be 0 on entry, or an earlier error is reported as this push's failure.
bool push(client_pipe_s_t* next, const char* data, uint64_t length, unsigned long* status) {
    if (length == 0) return true;
    client_pipe_push_body(next, data, length, status);
    return *status == 0;
}

bool pushTag(html_filter_state_s_t* state, client_pipe_s_t* next, unsigned long* status) {
    expbuf_s_t* tag = &state->tagBuffer;
    const bool pushed = push(next, tag->data, tag->length, status);
    // The buffer is emptied even when the push failed, but its memory stays for the next tag. A
    // length of 0 is what tells handleData that it is outside a tag.
    tag->length = 0;
    tag->cursor = 0;
    return pushed;
}

void setText(expbuf_s_t* buffer, const char* data, uint64_t length) {
    buffer->length = 0;
    buffer->cursor = 0;
    // With length 0 the buffer is simply left empty and the data pointer is not used.
    if (length != 0) expbuf_append(buffer, data, length);
}

int defaultScheme(const html_filter_state_s_t* state) {
    if (state->junction == nullptr) return HTML_SCHEME_JUNCTION;
    // The scheme follows from how the junction's server is reached: TCP gives http, SSL gives
    // https. A mutual junction serves both, so there the scheme of the client's own request
    // decides.
    switch (state->junction->getType()) {
        case JCT_TYPE_TCP:
        case JCT_TYPE_TCP_PROXY:
            return HTML_SCHEME_HTTP;
        case JCT_TYPE_SSL:
        case JCT_TYPE_SSL_PROXY:
            return HTML_SCHEME_HTTPS;
        case JCT_TYPE_MUTUAL:
            return state->clientScheme;
        default:
            return HTML_SCHEME_JUNCTION;
    }
}

bool isMutual(const html_filter_state_s_t* state) {
    return state->junction != nullptr && state->junction->getType() == JCT_TYPE_MUTUAL;
}

std::string junctionPrefix(const html_filter_state_s_t* state) {
    const Junction* j = state->junction;
    // The empty string means that a URL needs no junction path in front of it: there is no
    // junction, it is a transparent path junction, or it is mounted at the root.
    if (j == nullptr || j->isTransparentPath() || j->point() == "/") return "";
    return j->encodedLocation();
}

// Every answer that goes through the filter makes a state and its tag
// buffer and drops them at its end: a thread keeps one of each, emptied,
// for its next answer.
constexpr uint64_t kTagBufferSize = 512;
// A tag buffer that grew past this goes back to the heap.
constexpr uint64_t kMaxKeptTagBuffer = 4096;

// Holds at most one record and one buffer per thread. While they are lent out the state pointer is
// null, so a second filter running on the same thread gets its memory from the heap.
struct KeptState {
    html_filter_state_s_t* state = nullptr;
    expbuf_s_t tagBuffer{};
    ~KeptState() {
        // Set before the memory is released, so that a state taken or given back later in the
        // thread's exit goes to the heap instead of touching this destroyed object.
        gone() = true;
        std::free(state);
        expbuf_free(&tagBuffer);
    }
    // Set once the thread's keeping is gone (its exit).
    static bool& gone() {
        // The flag is a separate variable and not a member because it must stay readable after the
        // KeptState object was destroyed. A plain bool has no destructor to run.
        thread_local bool flag = false;
        return flag;
    }
    static KeptState& mine() {
        thread_local KeptState kept;
        return kept;
    }
};

html_filter_state_s_t* takeState() {
    if (!KeptState::gone()) {
        KeptState& kept = KeptState::mine();
        if (kept.state != nullptr) {
            html_filter_state_s_t* state = kept.state;
            kept.state = nullptr;
            // The record still holds values of the last response. Wiping it gives the same zeroed
            // start as the xcalloc path below, and it must come before the tag buffer is put in.
            std::memset(state, 0, sizeof *state);
            state->tagBuffer = kept.tagBuffer;
            // Ownership moves to the state. Without this reset both would point to the same
            // memory, and it could be freed twice.
            kept.tagBuffer = expbuf_s_t{};
            // giveState may have kept the record but dropped an oversized buffer, in which case a
            // new one is made here.
            if (state->tagBuffer.data == nullptr) expbuf_new(&state->tagBuffer, kTagBufferSize);
            return state;
        }
    }
    auto* state = static_cast<html_filter_state_s_t*>(xcalloc(1, sizeof(html_filter_state_s_t)));
    expbuf_new(&state->tagBuffer, kTagBufferSize);
    return state;
}

// Frees the state; its own record and tag buffer may be kept.
void giveState(html_filter_state_s_t* state) {
    // Only the record and its tag buffer are dealt with here. The state's other memory must be
    // freed before the call, since takeState overwrites the pointers on reuse.
    if (!KeptState::gone()) {
        KeptState& kept = KeptState::mine();
        if (kept.state == nullptr) {
            kept.state = state;
            // The buffer is judged apart from the record: one of 512 to 4096 bytes is kept, while
            // one that grew to 8192 is freed and the record is still kept.
            if (state->tagBuffer.data != nullptr && state->tagBuffer.capacity >= kTagBufferSize &&
                state->tagBuffer.capacity <= kMaxKeptTagBuffer) {
                kept.tagBuffer = state->tagBuffer;
                kept.tagBuffer.length = 0;
                kept.tagBuffer.cursor = 0;
            } else {
                expbuf_free(&state->tagBuffer);
            }
            // The kept record must not go on pointing to a buffer that was freed or that now
            // belongs to the keeper.
            state->tagBuffer = expbuf_s_t{};
            return;
        }
    }
    expbuf_free(&state->tagBuffer);
    std::free(state);
}

html_filter_state_s_t* newState(bool advanced, int scriptFiltering, Junction* junction, const char* clientScheme,
                                const char* host) {
    // A null host falls back to the configured host name and then to the empty string, so the
    // prefix below can be built without another null test.
    if (host == nullptr) host = kxcfg.fq_host_name != nullptr ? kxcfg.fq_host_name : "";
    if (clientScheme == nullptr) clientScheme = "http";
    html_filter_state_s_t* state = takeState();
    state->kind = HTML_KIND_UNKNOWN;
    state->baseScheme = -1;
    // The zeroed record would read as block 0, a script element, so "no block" has to be set
    // explicitly.
    state->block = -1;
    state->escapeStart = -1;
    state->candidateEntry = -1;
    state->advanced = advanced ? 1 : 0;
    state->scriptFiltering = scriptFiltering != 0 ? 1 : 0;
    state->junction = junction;
    expbuf_new(&state->baseDirectory, 0);
    expbuf_new(&state->basePrefix, 0);
    // Without a junction the flags are 0, so none of the cookie fields is set and no script is
    // inserted.
    const uint32_t flags = junction != nullptr ? junction->flags() : 0;
    state->cookiePending = (flags & kCookieScript) != 0 ? 1 : 0;
    state->cookieTrailer = (flags & kCookieTrailer) != 0 ? 1 : 0;
    state->cookieInHead = (flags & kCookieInHead) != 0 ? 1 : 0;
    if (kxcfg.script_filtering_rewrite_absolute_with_absolute != 0 || kxcfg.server_preserve_base_href != 0) {
        const std::string prefix = std::string(clientScheme) + "://" + host;
        state->absolutePrefix = xstrdup(prefix.c_str());
        state->host = xstrdup(host);
        if (advanced) EncodedUrl::setupEncodedTables(state);
    }
    if (std::strcmp(clientScheme, "https") == 0) {
        state->clientScheme = HTML_SCHEME_HTTPS;
    } else if (std::strcmp(clientScheme, "http") == 0) {
        state->clientScheme = HTML_SCHEME_HTTP;
    } else {
        // A scheme other than exactly "http" or "https" is not guessed at.
        state->clientScheme = HTML_SCHEME_JUNCTION;
    }
    return state;
}

int handleHeaders(html_filter_state_s_t* state, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    // Kept for insertCookie, which runs later in the body step and refuses some statuses.
    state->statusCode = response->statusCode;
    // A response without a content type keeps HTML_KIND_UNKNOWN and is therefore not rewritten.
    // Return 0 means that the body is to be filtered; 1 means that it is not, and the status tells
    // whether this was an error.
    if (const char* type = response->headers.get(HDR_CONTENT_TYPE)) {
        state->kind = typeKind(type, state->scriptFiltering);
        // No junction cookie script goes into anything but HTML.
        if (!isHtmlType(type)) state->cookiePending = 0;
    }
    const char* length = response->headers.get(HDR_CONTENT_LENGTH);
    // A length that does not parse is an error even for a body that would only be passed on, so
    // this test stands before the encoding and kind tests.
    if (length != nullptr) {
        bool ok = false;
        cache_filter_get_ulong(length, &ok);
        if (!ok) {
            *status = QNFWA1964E;
            return 1;
        }
    }
    if (response->headers.get(HDR_CONTENT_ENCODING) != nullptr) {
        // Compressed bodies are never rewritten.
        state->kind = HTML_KIND_PASS;
        return 1;
    }
    if (state->kind != HTML_KIND_HTML && state->kind != HTML_KIND_SCRIPT) return 1;
    if (length != nullptr) {
        // The body's length changes: the next stages frame it themselves.
        const std::string old = length;
        // The old value was copied first because the pointer came from the header table, which is
        // changed here.
        response->headers.put("x-old-content-length", old.c_str());
        response->headers.remove(HDR_CONTENT_LENGTH);
    }
    // An advanced script body starts in script mode at once. The plain stage gets there on its
    // first data, through the empty tag in processTag.
    if (state->advanced != 0 && state->kind == HTML_KIND_SCRIPT) {
        state->scriptMode = 1;
        state->scanState = 0;
        state->block = -1;
    }
    return 0;
}

int handleData(html_filter_state_s_t* state, client_pipe_s_t* next, const char* data, uint64_t len,
               uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = len;
    // Lets cleanup tell a response that had a body step from one without, since only the former
    // may get a trailing cookie script.
    state->dataSeen = 1;
    state->partialTag = 0;
    // Neither place was asked for, so the script goes out ahead of the first byte. This stands
    // before the test for an empty chunk, so that even an empty first chunk brings it out.
    if (state->cookiePending != 0 && state->kind != HTML_KIND_SCRIPT && state->cookieTrailer == 0 &&
        state->cookieInHead == 0) {
        state->cookiePending = 0;
        if (!insertCookie(state, next, status)) return 1;
    }
    // An empty chunk is sent on directly, because push would swallow it.
    if (len == 0) {
        client_pipe_push_body(next, data, 0, status);
        return *status != 0 ? 1 : 0;
    }
    expbuf_s_t* tag = &state->tagBuffer;
    const char* p = data;
    const char* end = data + len;
    while (p < end) {
        // The order of the tests matters: in script or comment mode a "<" does not start an
        // ordinary tag, so these modes must get the bytes before the tag code sees them.
        if (state->scriptMode != 0) {
            p = state->advanced != 0 ? scanScript2(state, next, p, end, status) : scanScript(state, next, p, end, status);
            if (*status != 0) return 1;
            continue;
        }
        if (state->inComment != 0) {
            p = scanComment(state, next, p, end, status);
            if (*status != 0) return 1;
            continue;
        }
        // The kind is script only when script filtering is on, so processTag is certain to set
        // script mode here and the next round makes progress.
        if (tag->length == 0 && state->kind == HTML_KIND_SCRIPT) {
            if (!processTag(state, next, status)) return 1;
            continue;
        }
        // An empty tag buffer means that the position is in plain text. The run up to the next "<"
        // is pushed from the chunk without being copied.
        if (tag->length == 0 && *p != '<') {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            const char* upto = lt != nullptr ? lt : end;
            if (!push(next, p, static_cast<uint64_t>(upto - p), status)) return 1;
            p = upto;
            continue;
        }
        bool overflow = false;
        // Tested before the subtraction below, which is unsigned and would wrap to a huge room.
        if (tag->length > HTML_TAG_LIMIT) {
            if (!pushTag(state, next, status)) return 1;
            overflow = true;
        } else {
            // Example: with 4000 bytes held and 500 arriving, room is 96. If no ">" is among those
            // 96 bytes the buffer reaches 4096 with input left over, and the tag is given up as
            // too long.
            const uint64_t room = HTML_TAG_LIMIT - tag->length;
            const uint64_t window = static_cast<uint64_t>(end - p) < room ? static_cast<uint64_t>(end - p) : room;
            const char* gt = static_cast<const char*>(std::memchr(p, '>', window));
            const uint64_t take = gt != nullptr ? static_cast<uint64_t>(gt - p + 1) : window;
            expbuf_append(tag, p, take);
            p += take;
            const bool complete = gt != nullptr;
            // A comment has to be told apart first, because a ">" inside it does not end it: for
            // "<!-- a > b -->" the buffer holds only "<!-- a >" here. An opening split between
            // chunks is recognized once the buffer has its four bytes.
            if (tag->length >= 4 && std::memcmp(tag->data, "<!--", 4) == 0) {
                // Seven bytes is the shortest whole comment, "<!---->". The minimum keeps the
                // opening dashes from serving as the closing ones.
                const bool whole = complete && tag->length >= 7 &&
                                   std::memcmp(tag->data + tag->length - 3, "-->", 3) == 0;
                if (!whole) {
                    state->inComment = 1;
                    // Dashes already in the buffer count towards the end: "<!--x--" sets both
                    // flags, so a ">" at the start of the next chunk closes the comment. The
                    // length tests leave out the two dashes of the opening.
                    state->dash1 = tag->length > 4 && tag->data[tag->length - 1] == '-' ? 1 : 0;
                    state->dash2 = state->dash1 != 0 && tag->length > 5 && tag->data[tag->length - 2] == '-' ? 1 : 0;
                }
                if (!pushTag(state, next, status)) return 1;
                continue;
            }
            if (!complete && p == end) {
                // The chunk ended inside a tag. The bytes stay in the buffer and the next call
                // appends to them; if the body ends here, cleanup sends them.
                state->partialTag = 1;
                return 0;
            }
            if (!complete) {
                // A tag beyond the limit goes on unexamined.
                if (!pushTag(state, next, status)) return 1;
                overflow = true;
            } else {
                if (!processTag(state, next, status)) return 1;
                continue;
            }
        }
        // The rest of an overlong tag goes on as it is, up to and including its ">". A "<" is left
        // in place, so that the next round starts a new tag with it.
        if (overflow && p < end && *p != '<') {
            if (*p == '>') {
                if (!push(next, p, 1, status)) return 1;
                ++p;
                continue;
            }
            const char* q = p;
            while (q < end && *q != '<' && *q != '>') ++q;
            if (q < end && *q == '>') ++q;
            if (!push(next, p, static_cast<uint64_t>(q - p), status)) return 1;
            p = q;
        }
    }
    return 0;
}

void cleanup(common_filter_state_s_t* common, unsigned char aborted) {
    auto* state = static_cast<html_filter_state_s_t*>(common->filter_state);
    // The pointer is cleared at the end, so a second call finds null and does nothing.
    if (state == nullptr) return;
    // After an abort nothing more is sent, only memory is released.
    if (aborted == 0) {
        unsigned long status = 0;
        // A tag or script candidate the body ended in goes out as it came.
        if (state->tagBuffer.length != 0) pushTag(state, common->next, &status);
        // Covers the trailer option and also an in-head script that found no end of the head. The
        // held tag was pushed before, so the script follows the body's last byte.
        if (status == 0 && state->dataSeen != 0 && state->cookiePending != 0 &&
            (state->cookieTrailer != 0 || state->cookieInHead != 0)) {
            state->cookiePending = 0;
            insertCookie(state, common->next, &status);
        }
    }
    if (state->advanced != 0) EncodedUrl::cleanupEncodedTables(state);
    expbuf_free(&state->baseDirectory);
    expbuf_free(&state->basePrefix);
    std::free(state->absolutePrefix);
    std::free(state->host);
    std::free(state->locs);
    // Must come last: from here on the record may be reused by the thread or freed.
    giveState(state);
    common->filter_state = nullptr;
}

}  // namespace html_filter

// --- the two stages ------------------------------------------------------------

bool html_filter_takes_response(HTTPResponse* response, int scriptFiltering) {
    // A length that is no number is the stage's to report, as it always was.
    if (const char* length = response->headers.get(HDR_CONTENT_LENGTH)) {
        bool ok = false;
        cache_filter_get_ulong(length, &ok);
        // Saying yes brings the response to handleHeaders, which sets the error for it.
        if (!ok) return true;
    }
    // Compressed bodies are never rewritten.
    if (response->headers.get(HDR_CONTENT_ENCODING) != nullptr) return false;
    const char* type = response->headers.get(HDR_CONTENT_TYPE);
    if (type == nullptr) return false;
    // Uses the same classification as handleHeaders, so both decide alike as long as they get the
    // same scriptFiltering value.
    const int kind = html_filter::typeKind(type, scriptFiltering);
    return kind == HTML_KIND_HTML || kind == HTML_KIND_SCRIPT;
}

void init_html_filter(client_pipe_s_t* stage, client_pipe_s_t* next, int scriptFiltering, Junction* junction,
                      const char* clientScheme, const char* host, unsigned long* status) {
    *status = 0;
    html_filter_state_s_t* state = html_filter::newState(false, scriptFiltering, junction, clientScheme, host);
    // The state belongs to the stage from here on and is released through the cleanup callback.
    common_filter_init(stage, next, html_filter_handle_hdr, html_filter_handle_data, cleanup_for_html_filter, state);
}

int html_filter_handle_hdr(void* state, HTTPResponse* response, unsigned long* status) {
    return html_filter::handleHeaders(static_cast<html_filter_state_s_t*>(state), response, status);
}

int html_filter_handle_data(void* state, client_pipe_s_t* next, const char* data, uint64_t len, uint64_t* consumed,
                            unsigned long* status) {
    return html_filter::handleData(static_cast<html_filter_state_s_t*>(state), next, data, len, consumed, status);
}

void cleanup_for_html_filter(common_filter_state_s_t* stage, unsigned char aborted) {
    html_filter::cleanup(stage, aborted);
}

void init_html2_filter(client_pipe_s_t* stage, client_pipe_s_t* next, int scriptFiltering, Junction* junction,
                       const char* clientScheme, const char* host, unsigned long* status) {
    *status = 0;
    // The advanced flag is what separates this stage from the plain one. It selects
    // zremap_tag_urls for tags, scanScript2 for script and the encoded tables, while the header
    // and body steps are shared.
    html_filter_state_s_t* state = html_filter::newState(true, scriptFiltering, junction, clientScheme, host);
    common_filter_init(stage, next, html2_filter_handle_hdr, html2_filter_handle_data, cleanup_for_html2_filter,
                       state);
}

int html2_filter_handle_hdr(void* state, HTTPResponse* response, unsigned long* status) {
    return html_filter::handleHeaders(static_cast<html_filter_state_s_t*>(state), response, status);
}

int html2_filter_handle_data(void* state, client_pipe_s_t* next, const char* data, uint64_t len, uint64_t* consumed,
                             unsigned long* status) {
    return html_filter::handleData(static_cast<html_filter_state_s_t*>(state), next, data, len, consumed, status);
}

void cleanup_for_html2_filter(common_filter_state_s_t* stage, unsigned char aborted) {
    html_filter::cleanup(stage, aborted);
}
