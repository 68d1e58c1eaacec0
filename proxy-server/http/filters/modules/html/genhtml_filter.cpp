// The generic HTML stage: every byte goes on unchanged and in order; tags
// are copied into a buffer of at most 4096 bytes only to be looked at, and
// only tags named in the plug-in's table are scanned for attributes.
#include "http/filters/genhtml_filter.h"

#include <cstdlib>
#include <cstring>

#include "http/filters/common_filter.h"
#include "http/http_header_table.h"
#include "http/http_response.h"
#include "webcore/dvw_memory.h"

namespace {

constexpr uint64_t kTagLimit = 4096;

struct genhtml_state {
    int contentKind;  // 0 not yet known, 1 HTML, 2 other
    expbuf_s_t tag;
    int inComment;
    int firstDash;
    int secondDash;
    int partialTag;
    html_tag_attribute_t table;
    genhtml_plugin_s_t plugin;
    html_attr_loc_t* locs;
    int locCapacity;
};

int genhtml_filter_handle_hdr(void* filterState, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    auto* state = static_cast<genhtml_state*>(filterState);
    if (const char* type = response->headers.get(HDR_CONTENT_TYPE)) {
        state->contentKind = html_filter_filter_content_type(type) != 0 ? 1 : 2;
    }
    if (response->headers.get(HDR_CONTENT_ENCODING) != nullptr) state->contentKind = 2;
    return state->contentKind == 2 ? 1 : 0;
}

// One byte inside a comment: true when it ends the comment. A "-" sets the
// first dash, a second one the second, ">" after both ends the comment, any
// other byte but ">" clears both.
bool commentByte(genhtml_state* state, char c) {
    if (c == '-') {
        if (state->firstDash != 0) {
            state->secondDash = 1;
        } else {
            state->firstDash = 1;
        }
    } else if (c == '>') {
        if (state->firstDash != 0 && state->secondDash != 0) {
            state->inComment = 0;
            state->firstDash = 0;
            state->secondDash = 0;
            return true;
        }
    } else {
        state->firstDash = 0;
        state->secondDash = 0;
    }
    return false;
}

bool forward(client_pipe_s_t* next, const char* data, uint64_t length, unsigned long* status) {
    if (length == 0) return true;
    client_pipe_push_body(next, data, length, status);
    return *status == 0;
}

bool forwardTag(genhtml_state* state, client_pipe_s_t* next, unsigned long* status) {
    const bool ok = forward(next, state->tag.data, state->tag.length, status);
    state->tag.length = 0;
    state->tag.cursor = 0;
    return ok;
}

unsigned long nameLength(const char* name, const char* end) {
    const char* p = name;
    while (p < end && isHTMLws(static_cast<unsigned char>(*p), 1) == 0) ++p;
    return static_cast<unsigned long>(p - name);
}

// A complete tag: its attributes of interest to the plug-in.
void report(genhtml_state* state, unsigned long* status) {
    expbuf_s_t* tag = &state->tag;
    tag->cursor = 0;
    int count = 0;
    int stopped = 0;
    html_locate_tag_attrs_into(state->table, tag, &state->locs, &state->locCapacity, &count, 1, &stopped);
    if (count == 0 && stopped == 0) return;
    const genhtml_plugin_s_t& plugin = state->plugin;
    const char* data = tag->data;
    const char* end = data + tag->length;
    const bool endTag = tag->length >= 2 && data[0] == '<' && data[1] == '/';
    if (tag->length < 2 || data[0] != '<') {
        if (plugin.start_tag_begin != nullptr) plugin.start_tag_begin(plugin.pluginState, nullptr, 0);
    } else if (endTag) {
        if (plugin.end_tag_begin != nullptr) plugin.end_tag_begin(plugin.pluginState, data + 2, nameLength(data + 2, end));
    } else {
        if (plugin.start_tag_begin != nullptr) {
            plugin.start_tag_begin(plugin.pluginState, data + 1, nameLength(data + 1, end));
        }
    }
    for (int i = count - 1; i >= 0 && *status == 0; --i) {
        const html_attr_loc_t& loc = state->locs[i];
        if (plugin.attribute != nullptr) {
            plugin.attribute(plugin.pluginState, loc.name, tag, static_cast<unsigned long>(loc.offset),
                             static_cast<unsigned long>(loc.length), status);
        }
    }
    if (endTag) {
        if (plugin.end_tag_done != nullptr) plugin.end_tag_done(plugin.pluginState);
    } else if (plugin.start_tag_done != nullptr) {
        plugin.start_tag_done(plugin.pluginState);
    }
}

int genhtml_filter_handle_data(void* filterState, client_pipe_s_t* next, const char* data, uint64_t len,
                               uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = len;
    auto* state = static_cast<genhtml_state*>(filterState);
    state->partialTag = 0;
    if (len == 0) {
        client_pipe_push_body(next, data, 0, status);
        return *status != 0 ? 1 : 0;
    }
    expbuf_s_t* tag = &state->tag;
    const char* p = data;
    const char* end = data + len;
    while (p < end) {
        if (state->inComment != 0) {
            const char* q = p;
            while (q < end) {
                if (commentByte(state, *q++)) break;
            }
            if (!forward(next, p, static_cast<uint64_t>(q - p), status)) return 1;
            p = q;
            continue;
        }
        if (tag->length == 0 && *p != '<') {
            const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            const char* upto = lt != nullptr ? lt : end;
            if (!forward(next, p, static_cast<uint64_t>(upto - p), status)) return 1;
            p = upto;
            continue;
        }
        if (tag->length < kTagLimit) {
            const uint64_t room = kTagLimit - tag->length;
            const uint64_t window = static_cast<uint64_t>(end - p) < room ? static_cast<uint64_t>(end - p) : room;
            const char* gt = static_cast<const char*>(std::memchr(p, '>', window));
            const uint64_t take = gt != nullptr ? static_cast<uint64_t>(gt - p + 1) : window;
            expbuf_append(tag, p, take);
            p += take;
            const bool complete = gt != nullptr;
            if (tag->length >= 4 && std::memcmp(tag->data, "<!--", 4) == 0) {
                const bool whole =
                    complete && tag->length >= 7 && std::memcmp(tag->data + tag->length - 3, "-->", 3) == 0;
                if (!whole) {
                    // The bytes after "<!--" (not its own dashes) count towards
                    // its end as if they had come in comment mode, so that
                    // where the body was cut changes nothing.
                    state->inComment = 1;
                    state->firstDash = 0;
                    state->secondDash = 0;
                    for (uint64_t i = 4; i < tag->length; ++i) commentByte(state, tag->data[i]);
                }
                if (!forwardTag(state, next, status)) return 1;
                continue;
            }
            if (!complete && p == end) {
                state->partialTag = 1;
                return 0;
            }
            if (complete) {
                report(state, status);
                const unsigned long reported = *status;
                *status = 0;
                if (!forwardTag(state, next, status)) return 1;
                if (reported != 0) {
                    *status = reported;
                    return 1;
                }
                continue;
            }
        }
        // A tag of 4096 bytes without its end goes on unexamined.
        if (!forwardTag(state, next, status)) return 1;
        if (p < end && *p != '<') {
            const char* q = p;
            while (q < end && *q != '<' && *q != '>') ++q;
            if (q < end && *q == '>') ++q;
            if (!forward(next, p, static_cast<uint64_t>(q - p), status)) return 1;
            p = q;
        }
    }
    return 0;
}

void genhtml_filter_cleanup(common_filter_state_s_t* common, unsigned char abort) {
    auto* state = static_cast<genhtml_state*>(common->filter_state);
    if (state == nullptr) return;
    if (abort == 0 && state->partialTag != 0 && state->tag.length != 0) {
        unsigned long ignored = 0;
        forward(common->next, state->tag.data, state->tag.length, &ignored);
    }
    if (state->plugin.cleanup != nullptr) state->plugin.cleanup(state->plugin.pluginState, abort);
    expbuf_free(&state->tag);
    std::free(state->locs);
    std::free(state);
    common->filter_state = nullptr;
}

genhtml_state* stateOf(client_pipe_s_t* stage) {
    common_filter_state_s_t* common = common_filter_record(stage);
    if (common == nullptr || common->body_filter != genhtml_filter_handle_data) return nullptr;
    return static_cast<genhtml_state*>(common->filter_state);
}

}  // namespace

void genhtml_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next, html_tag_attribute_t table,
                         const genhtml_plugin_s_t* plugin, unsigned long* status) {
    *status = 0;
    auto* state = static_cast<genhtml_state*>(xcalloc(1, sizeof(genhtml_state)));
    expbuf_new(&state->tag, 512);
    state->table = table;
    if (plugin != nullptr) state->plugin = *plugin;
    common_filter_init(stage, next, genhtml_filter_handle_hdr, genhtml_filter_handle_data, genhtml_filter_cleanup,
                       state);
}

void* genhtml_filter_get_plugin_state(client_pipe_s_t* stage) {
    genhtml_state* state = stateOf(stage);
    return state != nullptr ? state->plugin.pluginState : nullptr;
}

const genhtml_plugin_s_t* genhtml_filter_get_plugin(client_pipe_s_t* stage) {
    genhtml_state* state = stateOf(stage);
    return state != nullptr ? &state->plugin : nullptr;
}
