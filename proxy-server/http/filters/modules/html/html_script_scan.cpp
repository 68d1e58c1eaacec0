// The script scanners: inside a script or style block (or a body of
// script-like text) they pass bytes on, looking only for the block's end
// tag, CDATA sections and absolute URLs. A URL candidate is held in the tag
// buffer, also across chunks, until it is complete; then its server is
// mapped and the candidate pushed on.
//
// Text is pushed straight from the chunk, in one piece up to a URL to
// rewrite or the chunk's end; a failed candidate is just text.
//
// States: 0 text; 1 "http://" (the advanced scanner: "http"); 2 "https://";
// 3 the block's end tag; 4 the host of a plain URL; 5 "<![cdata["; 6 "]]>";
// 7 the advanced scanner's encoded separator; 8 its host and port.
#include <cstring>

#include "html_filter_internal.h"
#include "http/filters/EncodedUrl.h"
#include "server/config/kx_config.h"

namespace html_filter {

namespace {

enum State : int {
    TEXT = 0,
    HTTP = 1,
    HTTPS = 2,
    END_TAG = 3,
    HOST = 4,
    CDATA_START = 5,
    CDATA_END = 6,
    SEPARATOR = 7,
    ENCODED_HOST = 8,
};

constexpr char kHttp[] = "http://";
constexpr char kHttps[] = "https://";
constexpr char kCdataStart[] = "<![cdata[";
constexpr char kCdataEnd[] = "]]>";

bool isHostByte(char c) {
    return c == '-' || c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
}

const char* endString(int block) { return block == 1 ? "</style" : "</script"; }

// The bytes that can start a candidate, per mode: whether a "<" (an end
// tag) and a "]" (the end of a CDATA section) count.
struct StopBytes {
    bool stop[4][256] = {};
    StopBytes() {
        for (int mode = 0; mode < 4; ++mode) {
            stop[mode][static_cast<unsigned char>('h')] = true;
            stop[mode][static_cast<unsigned char>('H')] = true;
            if ((mode & 1) != 0) stop[mode][static_cast<unsigned char>('<')] = true;
            if ((mode & 2) != 0) stop[mode][static_cast<unsigned char>(']')] = true;
        }
    }
};

// The first byte at or after q that may start a candidate.
const char* skipText(const html_filter_state_s_t* state, const char* q, const char* end) {
    static const StopBytes table;
    const int mode = (state->inCDATA == 0 && state->kind != HTML_KIND_SCRIPT ? 1 : 0) | (state->inCDATA != 0 ? 2 : 0);
    const bool* stop = table.stop[mode];
    while (q < end && !stop[static_cast<unsigned char>(*q)]) ++q;
    return q;
}

struct Scan {
    html_filter_state_s_t* state;
    client_pipe_s_t* next;
    unsigned long* status;
    // Text of the chunk not yet pushed starts at `pending`; a candidate
    // being matched starts at `candidate` (the chunk's start when it began
    // in an earlier chunk: its first bytes are then in the tag buffer).
    const char* pending;
    const char* candidate;

    // Pushes everything not yet pushed before `upto`, as text.
    bool flush(const char* upto) {
        if (state->tagBuffer.length != 0 && !pushTag(state, next, status)) return false;
        if (upto > pending && !push(next, pending, static_cast<uint64_t>(upto - pending), status)) return false;
        pending = candidate = upto;
        return true;
    }
    // Pushes the text before the candidate and moves the candidate's bytes
    // before `upto` into the tag buffer.
    bool hold(const char* upto) {
        if (candidate > pending && !push(next, pending, static_cast<uint64_t>(candidate - pending), status)) {
            return false;
        }
        if (upto > candidate) expbuf_append(&state->tagBuffer, candidate, static_cast<uint64_t>(upto - candidate));
        pending = candidate = upto;
        return true;
    }
    uint64_t heldLength(const char* upto) const {
        return state->tagBuffer.length + static_cast<uint64_t>(upto - candidate);
    }
    // Starts a candidate at q. Bytes of a failed candidate still in the tag
    // buffer are text that comes before the chunk's pending bytes.
    bool start(const char* q, int scanState) {
        if (state->tagBuffer.length != 0 && !pushTag(state, next, status)) return false;
        candidate = q;
        state->scanState = scanState;
        state->matched = 1;
        return true;
    }
    // End of the bytes: text goes on, a candidate stays held.
    const char* finish(const char* end) {
        if (state->scanState == TEXT) {
            flush(end);
        } else {
            hold(end);
        }
        state->partialTag = state->tagBuffer.length != 0 ? 1 : 0;
        return end;
    }
    // The states both scanners share; false when the byte was not one of
    // theirs. *q moves past a byte taken.
    bool common(const char** q, bool* done) {
        const char c = **q;
        const char lc = fold(c);
        switch (state->scanState) {
            case TEXT:
                if (state->inCDATA != 0 && c == ']') {
                    if (!start(*q, CDATA_END)) return true;
                    ++*q;
                } else if (lc == 'h') {
                    if (!start(*q, HTTP)) return true;
                    ++*q;
                } else if (c == '<' && state->inCDATA == 0 && state->kind != HTML_KIND_SCRIPT) {
                    if (!start(*q, END_TAG)) return true;
                    ++*q;
                } else {
                    ++*q;
                }
                return true;
            case END_TAG: {
                if (state->matched == 1 && c == '!' && kxcfg.script_filtering_support_cdata_in_scripts != 0) {
                    state->scanState = CDATA_START;
                    state->matched = 2;
                    ++*q;
                    return true;
                }
                const char* endTag = endString(state->block);
                if (state->block >= 0 && lc == endTag[state->matched]) {
                    ++state->matched;
                    ++*q;
                    if (endTag[state->matched] == '\0') {
                        // The block ends; the rest of its end tag is text.
                        flush(*q);
                        state->scriptMode = 0;
                        state->block = -1;
                        state->scanState = TEXT;
                        *done = true;
                    }
                } else {
                    state->scanState = TEXT;
                }
                return true;
            }
            case CDATA_START:
                if (lc == kCdataStart[state->matched]) {
                    ++state->matched;
                    ++*q;
                    if (kCdataStart[state->matched] == '\0') {
                        state->inCDATA = 1;
                        state->scanState = TEXT;
                    }
                } else {
                    state->scanState = TEXT;
                }
                return true;
            case CDATA_END:
                if (lc == kCdataEnd[state->matched]) {
                    ++state->matched;
                    ++*q;
                    if (kCdataEnd[state->matched] == '\0') {
                        state->inCDATA = 0;
                        state->scanState = TEXT;
                    }
                } else {
                    state->scanState = TEXT;
                }
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

const char* scanScript(html_filter_state_s_t* state, client_pipe_s_t* next, const char* p, const char* end,
                       unsigned long* status) {
    Scan scan{state, next, status, p, p};
    const char* q = p;
    while (q < end) {
        if (*status != 0) return end;
        if (state->scanState == TEXT) {
            q = skipText(state, q, end);
            if (q >= end) break;
        }
        bool done = false;
        if (scan.common(&q, &done)) {
            if (done) return q;
            continue;
        }
        const char lc = fold(*q);
        switch (state->scanState) {
            case HTTP:
                if (state->matched < 7 && lc == kHttp[state->matched]) {
                    ++state->matched;
                    ++q;
                    if (state->matched == 7) state->scanState = HOST;
                } else if (state->matched == 4 && lc == 's') {
                    state->matched = 5;
                    state->scanState = HTTPS;
                    ++q;
                } else {
                    state->scanState = TEXT;
                }
                break;
            case HTTPS:
                if (lc == kHttps[state->matched]) {
                    ++state->matched;
                    ++q;
                    if (state->matched == 8) state->scanState = HOST;
                } else {
                    state->scanState = TEXT;
                }
                break;
            case HOST:
                if (isHostByte(*q)) {
                    if (scan.heldLength(q) >= HTML_TAG_LIMIT) {
                        // Too long to be a server: it goes on as text.
                        scan.flush(q);
                        state->scanState = TEXT;
                    } else {
                        ++q;
                    }
                } else {
                    scan.hold(q);
                    zattempt_remap(&state->tagBuffer, state, 0, 1, 0, status);
                    pushTag(state, next, status);
                    state->scanState = TEXT;
                }
                break;
            default:
                state->scanState = TEXT;
                break;
        }
    }
    if (*status != 0) return end;
    return scan.finish(end);
}

const char* scanScript2(html_filter_state_s_t* state, client_pipe_s_t* next, const char* p, const char* end,
                        unsigned long* status) {
    Scan scan{state, next, status, p, p};
    const char* q = p;
    while (q < end) {
        if (*status != 0) return end;
        if (state->scanState == TEXT) {
            q = skipText(state, q, end);
            if (q >= end) break;
        }
        bool done = false;
        if (scan.common(&q, &done)) {
            if (done) return q;
            continue;
        }
        const char lc = fold(*q);
        switch (state->scanState) {
            case HTTP:
                if (state->matched < 4 && lc == kHttp[state->matched]) {
                    ++state->matched;
                    ++q;
                    if (state->matched == 4) {
                        state->scanState = SEPARATOR;
                        state->suffixPosition = 0;
                        state->suffixMask = EncodedUrl::getHttpSuffixMask();
                        state->optionalS = 1;
                    }
                } else {
                    state->scanState = TEXT;
                }
                break;
            case SEPARATOR: {
                if (state->optionalS != 0 && state->suffixPosition == 0 && lc == 's') {
                    state->optionalS = 0;
                    ++state->matched;
                    ++q;
                    break;
                }
                state->optionalS = 0;
                unsigned int mask = 0;
                int fixed = -1;
                const char* const* separators = EncodedUrl::separators();
                for (unsigned int bits = state->suffixMask; bits != 0; bits &= bits - 1) {
                    const int i = __builtin_ctz(bits);
                    const char* sep = separators[i];
                    if (fold(sep[state->suffixPosition]) != lc) continue;
                    mask |= 1u << i;
                    if (fixed < 0 && sep[state->suffixPosition + 1] == '\0') fixed = i;
                }
                if (mask == 0) {
                    state->scanState = TEXT;
                    break;
                }
                state->suffixMask = mask;
                ++state->suffixPosition;
                ++state->matched;
                ++q;
                if (fixed >= 0) {
                    state->candidateEntry = fixed;
                    state->escapeStart = -1;
                    state->scanState = ENCODED_HOST;
                    scan.hold(q);
                }
                break;
            }
            case ENCODED_HOST: {
                scan.hold(q);
                char* cursor = const_cast<char*>(q);
                const int complete =
                    EncodedUrl::collectHostPort(state->candidateEntry, state, const_cast<char*>(p), &cursor,
                                                const_cast<char*>(end));
                q = cursor;
                scan.pending = scan.candidate = q;
                if (complete == 0) break;  // the chunk ended: the candidate stays held
                if (complete == 1) {
                    zattempt_remap(&state->tagBuffer, state, 0, 1, 0, state->candidateEntry, status);
                }
                // Complete, or too long to be a server (pushed as it is).
                pushTag(state, next, status);
                state->scanState = TEXT;
                break;
            }
            default:
                state->scanState = TEXT;
                break;
        }
    }
    if (*status != 0) return end;
    return scan.finish(end);
}

}  // namespace html_filter
