// A small JSON reader for request bodies: it turns a JSON text whose top
// level is an object into a tree of plain records, finds a value by a path
// of slash-separated steps ("/\"user\"/\"groups\"/0"), and hands scalar
// values back as new strings.
//
// Values are kept as text: strings keep their escapes undecoded and numbers
// are never converted. All records come from the standard allocator and are
// freed with the free functions below (each accepts null).
//
// Nesting is bounded (kJsonMaxDepth) so that a hostile body cannot exhaust a
// worker thread's stack; member and element lists are built in loops, so
// their length costs no stack.
#ifndef HTTP_JSON_PARSER_H
#define HTTP_JSON_PARSER_H

#include <cstddef>
#include <cstdint>

// Token kinds.
enum : int32_t {
    JSON_TOKEN_OBJECT_START = 0,
    JSON_TOKEN_OBJECT_END = 1,
    JSON_TOKEN_ARRAY_START = 2,
    JSON_TOKEN_ARRAY_END = 3,
    JSON_TOKEN_STRING = 4,
    JSON_TOKEN_OBJECT_SEP = 5,
    JSON_TOKEN_NEXT = 6,
    JSON_TOKEN_NUMBER = 7,
    JSON_TOKEN_TRUE = 8,
    JSON_TOKEN_FALSE = 9,
    JSON_TOKEN_NULL = 10,
};

// Value types.
enum : int32_t {
    JSON_STRING = 1,
    JSON_NUMBER = 2,
    JSON_OBJECT = 3,
    JSON_ARRAY = 4,
    JSON_TRUE = 5,
    JSON_FALSE = 6,
    JSON_NULL = 7,
};

// Objects and arrays nested deeper than this are refused.
constexpr int kJsonMaxDepth = 128;

struct _TOKENS {
    int32_t kind;
    char* text;  // strings and numbers only
    _TOKENS* next;
};

struct _JSONNAMEVALUES;
struct _JSONARRAYVALUE;

struct _JSONVALUE {
    int32_t type;
    // An owned string for JSON_STRING and JSON_NUMBER, a _JSONOBJECT* for
    // JSON_OBJECT, a _JSONARRAY* for JSON_ARRAY, null otherwise.
    void* value;
};

struct _JSONOBJECT {
    int32_t empty;  // set for "{}"; the member list is then absent
    _JSONNAMEVALUES* members;
};

struct _JSONNAMEVALUES {
    char* name;
    _JSONVALUE* value;
    _JSONNAMEVALUES* next;
};

struct _JSONARRAY {
    int32_t empty;  // set for "[]"; the element list is then absent
    _JSONARRAYVALUE* head;
};

struct _JSONARRAYVALUE {
    _JSONVALUE* value;
    _JSONARRAYVALUE* next;
};

// One step of a look-up path: a member name or an array index.
struct _NODENAME {
    int32_t isName;
    char* name;     // names only
    int32_t index;  // indexes only
    _NODENAME* next;
};

// The tree of `length` bytes of text, or null when the text is not a JSON
// object this reader accepts. Tokens after the top-level object are ignored.
_JSONOBJECT* parseJSONData(const char* text, size_t length);

// The value at `path` inside the tree (not a copy), or null.
_JSONVALUE* findJSONValue(const char* path, _JSONOBJECT* root);
// A new copy of the scalar at `path` ("true", "false", "null" for those),
// or null for a missing value, an object or an array. Free it with
// freeNodeString.
char* findNodeString(const char* path, _JSONOBJECT* root);
void freeNodeString(char** text);

void freeJSONObject(_JSONOBJECT* object);
void freeJSONValue(_JSONVALUE* value);
void freeJSONArray(_JSONARRAY* array);
void freeJSONNameValues(_JSONNAMEVALUES* members);
void freeJSONArrayValues(_JSONARRAYVALUE* elements);
void freeTokens(_TOKENS* tokens);
void freeNodeName(_NODENAME* steps);

// The token list of a NUL-terminated text; null for an empty text or one
// that cannot be tokenised.
_TOKENS* getTokens(const char* text);

// Tree building from the current token; each advances *current past what it
// used and returns null (having freed its partial work) on failure.
_JSONOBJECT* makeJSONObject(_TOKENS** current);
_JSONVALUE* makeJSONValue(_TOKENS** current);
_JSONARRAY* makeJSONArray(_TOKENS** current);
_JSONNAMEVALUES* makeJSONNameValues(_TOKENS** current);

// The steps of a path, or null when the path is invalid.
_NODENAME* disectName(const char* path);
// The first member called `name` of an object value, or null.
_JSONVALUE* findNameValue(const char* name, _JSONVALUE* value);
// Element `index` of an array value (0 or below: the first), or null.
_JSONVALUE* findArrayValue(int32_t index, _JSONVALUE* value);

// Offset of the closing double quote of a string whose text starts here
// (the first quote not directly preceded by a backslash), or -1.
long countStringBytes(const char* text);

const char* getTokenTypeString(int32_t kind);

// Trace dumps at level 9 of the HTTP trace component.
void dumpTokens(const _TOKENS* tokens, int indent);
void dumpObject(const _JSONOBJECT* object, int indent);
void dumpArray(const _JSONARRAY* array, int indent);
void dumpValue(const _JSONVALUE* value, int indent);
void dumpDisectedName(const _NODENAME* steps, int indent);

#endif
