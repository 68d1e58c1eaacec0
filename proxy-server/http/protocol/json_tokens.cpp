// The JSON tokeniser: turns a NUL-terminated text into a list of tokens.
#include <cstdlib>
#include <cstring>

#include "http/json_parser.h"
#include "json_trace.h"

namespace {

// Scans the text once from left to right and appends one token for each punctuation mark, string,
// number or word. getTokens picks the branch from the first character, and appendToken copies the
// text of strings and numbers, so the finished list does not depend on the input buffer. The first
// error ends the loop and frees the tokens gathered so far. Grammar is not checked here; the tree
// builder judges the order of the tokens.
bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A leading "+" or "." starts no number, although both may appear later in one.
bool isNumberStart(char c) { return c == '-' || (c >= '0' && c <= '9'); }

bool isNumberPart(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E' || c == '.';
}

// What may directly follow a number.
bool endsNumber(char c) {
    return c == '\0' || isJsonBlank(c) || std::strchr(",{}[]", c) != nullptr;
}

// Appends a token; false when memory ran out (the caller frees the list).
bool appendToken(_TOKENS*** tail, int32_t kind, const char* text, size_t length) {
    // Tail addresses the caller's pointer to the last link, so the list grows without being
    // walked. Zeroed memory supplies the null next that ends it and the null text of tokens
    // without any.
    auto* token = static_cast<_TOKENS*>(std::calloc(1, sizeof(_TOKENS)));
    if (token == nullptr) return false;
    token->kind = kind;
    if (text != nullptr) {
        token->text = static_cast<char*>(std::malloc(length + 1));
        if (token->text == nullptr) {
            std::free(token);
            return false;
        }
        std::memcpy(token->text, text, length);
        token->text[length] = '\0';
    }
    **tail = token;
    *tail = &token->next;
    // Linking comes after the text copy succeeded, so the list holds only complete tokens and a
    // failed one is freed right here.
    return true;
}

// Returns -1 for other characters; getTokens relies on token kinds not being negative.
int32_t punctuationKind(char c) {
    switch (c) {
        case '{': return JSON_TOKEN_OBJECT_START;
        case '}': return JSON_TOKEN_OBJECT_END;
        case '[': return JSON_TOKEN_ARRAY_START;
        case ']': return JSON_TOKEN_ARRAY_END;
        case ':': return JSON_TOKEN_OBJECT_SEP;
        case ',': return JSON_TOKEN_NEXT;
        default: return -1;
    }
}

}  // namespace

// Takes the text after the opening quote and returns the bytes before the closing one, or -1 if
// there is none. For abc" it returns 3, so callers skip length + 2 bytes to pass both quotes. Path
// look-up uses it too, which keeps names in paths and in documents under the same rule.
long countStringBytes(const char* text) {
    if (text == nullptr) return -1;
    for (long i = 0; text[i] != '\0'; ++i) {
        // The opening quote precedes offset 0, so a quote there always ends.
        if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) return i;
    }
    return -1;
}

// Null means an error, but also a text that is empty or all blanks, since no token was made. The
// caller frees the list with freeTokens.
_TOKENS* getTokens(const char* text) {
    static const char kFn[] = "getTokens";
    if (text == nullptr) return nullptr;
    _TOKENS* head = nullptr;
    _TOKENS** tail = &head;
    const char* p = text;
    bool ok = true;
    while (ok) {
        while (isJsonBlank(*p)) ++p;
        if (*p == '\0') break;
        const int32_t punctuation = punctuationKind(*p);
        if (punctuation >= 0) {
            ok = appendToken(&tail, punctuation, nullptr, 0);
            ++p;
        } else if (*p == '"') {
            const long length = countStringBytes(p + 1);
            if (length < 0) {
                JSON_TRACE(kJsonTraceError, "%s: String error[%.64s]", kFn, p);
                ok = false;
            } else {
                // The bytes are copied as written, with escape sequences left undecoded.
                ok = appendToken(&tail, JSON_TOKEN_STRING, p + 1, static_cast<size_t>(length));
                p += length + 2;
            }
        } else if (*p == 'n' || *p == 't' || *p == 'f') {
            // Only the word itself is compared; what follows it is the next
            // token and must stand on its own.
            const char* word = *p == 'n' ? "null" : *p == 't' ? "true" : "false";
            const int32_t kind = *p == 'n' ? JSON_TOKEN_NULL : *p == 't' ? JSON_TOKEN_TRUE
                                                                          : JSON_TOKEN_FALSE;
            const size_t length = std::strlen(word);
            if (std::strncmp(p, word, length) != 0) {
                JSON_TRACE(kJsonTraceError, "%s: failed to recognize token [%.64s]", kFn, p);
                ok = false;
            } else {
                ok = appendToken(&tail, kind, nullptr, 0);
                p += length;
            }
        } else if (isNumberStart(*p)) {
            size_t length = 1;
            while (isNumberPart(p[length])) ++length;
            // In "12," the run is two characters and the comma may follow; in "12x" the x is
            // neither part of a number nor a valid end, so the text is refused.
            if (!endsNumber(p[length])) {
                JSON_TRACE(kJsonTraceError, "%s: failed to recognize token [%.64s]", kFn, p);
                ok = false;
            } else {
                ok = appendToken(&tail, JSON_TOKEN_NUMBER, p, length);
                p += length;
            }
        } else {
            JSON_TRACE(kJsonTraceError, "%s: failed to recognize token [%.64s]", kFn, p);
            ok = false;
        }
    }
    if (!ok) {
        freeTokens(head);
        return nullptr;
    }
    return head;
}

void freeTokens(_TOKENS* tokens) {
    while (tokens != nullptr) {
        _TOKENS* next = tokens->next;
        std::free(tokens->text);
        std::free(tokens);
        tokens = next;
    }
}

const char* getTokenTypeString(int32_t kind) {
    // Indexed by token kind, so the order must match the JSON_TOKEN_ values.
    static const char* const kNames[] = {
        "Object Start", "Object End", "Array Start", "Array End", "String", "Object Separator",
        "Next",         "Number",     "true",        "false",     "null",
    };
    if (kind < 0 || kind >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0]))
        return "ERROR undefined token type";
    return kNames[kind];
}
