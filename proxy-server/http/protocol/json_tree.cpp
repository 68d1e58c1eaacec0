// Building and freeing the JSON tree, and the whole-text entry point.
//
// Objects and arrays recurse once per nesting level, bounded by
// kJsonMaxDepth; the members of an object and the elements of an array are
// read in a loop, so a long list costs no stack.
#include <cstdlib>
#include <cstring>

#include "http/json_parser.h"
#include "json_trace.h"

namespace {

// Turns the token list into a tree by recursive descent and hands parseJSONData's caller the root
// object. Each builder works on its own token pointer and moves the caller's past what it consumed
// only on success; on failure it frees what it built, returns null and leaves the caller's pointer
// alone. Texts are copied out of the tokens, so the token list can go as soon as the tree stands.
// The free functions mirror the builders and also accept half-built records.
_JSONOBJECT* buildObject(_TOKENS** current, int depth);
_JSONVALUE* buildValue(_TOKENS** current, int depth);
_JSONARRAY* buildArray(_TOKENS** current, int depth);
_JSONNAMEVALUES* buildMembers(_TOKENS** current, int depth);

// The tree gets its own copy, since parseJSONData frees the tokens before returning. A missing
// text becomes an empty string, so null from here means only that memory ran out.
char* copyText(const char* text) {
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr) JSON_TRACE(kJsonTraceError, "%s: ERROR: out of memory", "copyText");
    return copy;
}

// The zeroed record is what makes clean-up work: links, names and values not yet filled are null,
// and empty is 0, so the free functions can run on a partly built record.
template <typename T>
T* allocRecord(const char* fn) {
    auto* record = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (record == nullptr) JSON_TRACE(kJsonTraceError, "%s: ERROR: out of memory", fn);
    return record;
}

// Depth counts from 0, so a limit of 3 would admit containers at depths 0, 1 and 2 and refuse one
// at 3. It is tested before anything is allocated for the container.
bool tooDeep(int depth, const char* fn) {
    if (depth < kJsonMaxDepth) return false;
    JSON_TRACE(kJsonTraceError, "%s: ERROR: nesting deeper than %d levels", fn, kJsonMaxDepth);
    return true;
}

// Expects the current token to be "{" and leaves *current just after the matching "}". For {"a":1}
// it steps to the name, buildMembers consumes the pair and the brace, and *current ends up null
// because no token is left.
_JSONOBJECT* buildObject(_TOKENS** current, int depth) {
    static const char kFn[] = "makeJSONObject";
    _TOKENS* token = *current;
    if (token == nullptr || token->kind != JSON_TOKEN_OBJECT_START) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR: the current token type[%s] is NOT an object starter",
                   kFn, token != nullptr ? getTokenTypeString(token->kind) : "none");
        return nullptr;
    }
    if (tooDeep(depth, kFn)) return nullptr;
    token = token->next;
    if (token == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: OBJECTSTART without object - truncated or malformed request",
                   kFn);
        return nullptr;
    }
    auto* object = allocRecord<_JSONOBJECT>(kFn);
    if (object == nullptr) return nullptr;
    if (token->kind == JSON_TOKEN_OBJECT_END) {
        // The flag tells look-ups, dumps and the free function that there is no member list to
        // follow.
        object->empty = 1;
        *current = token->next;
        return object;
    }
    if (token->kind != JSON_TOKEN_STRING) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR name expected", kFn);
        std::free(object);
        return nullptr;
    }
    // Receives the address of the local pointer, so *current stays on "{" if the members fail.
    object->members = buildMembers(&token, depth);
    if (object->members == nullptr) {
        // buildMembers has already freed its partial list, so only the object record remains.
        std::free(object);
        return nullptr;
    }
    *current = token;
    return object;
}

// Reads "name : value" pairs separated by "," up to and including "}".
_JSONNAMEVALUES* buildMembers(_TOKENS** current, int depth) {
    static const char kFn[] = "makeJSONNameValues";
    _JSONNAMEVALUES* head = nullptr;
    _JSONNAMEVALUES** tail = &head;
    _TOKENS* token = *current;
    for (;;) {
        // Also catches a comma directly before "}": after the comma a name is required, so
        // {"a":1,} is refused.
        if (token == nullptr || token->kind != JSON_TOKEN_STRING) {
            JSON_TRACE(kJsonTraceError, "%s: ERROR name expected", kFn);
            break;
        }
        _TOKENS* separator = token->next;
        if (separator == nullptr || separator->kind != JSON_TOKEN_OBJECT_SEP) {
            JSON_TRACE(kJsonTraceError,
                       "%s: ERROR next token after the value name must be an OBJECTSEP or "
                       "OBJECTEND and it's NOT, it's [%s]",
                       kFn, separator != nullptr ? getTokenTypeString(separator->kind) : "none");
            break;
        }
        auto* member = allocRecord<_JSONNAMEVALUES>(kFn);
        if (member == nullptr) break;
        *tail = member;
        // The member is linked while still empty, so the clean-up below finds it whichever later
        // step fails.
        tail = &member->next;
        member->name = copyText(token->text);
        if (member->name == nullptr) break;
        token = separator->next;
        // Depth passes unchanged, because a member list is no level of its own; buildValue adds
        // one when it enters an object or array. Afterwards token stands behind the value.
        // Repeated names are all kept.
        member->value = buildValue(&token, depth);
        if (member->value == nullptr) break;
        if (token != nullptr && token->kind == JSON_TOKEN_OBJECT_END) {
            *current = token->next;
            return head;
        }
        if (token == nullptr || token->kind != JSON_TOKEN_NEXT) {
            JSON_TRACE(kJsonTraceError, "%s: ERROR: expected OBJECTEND or NEXT, found [%s]", kFn,
                       token != nullptr ? getTokenTypeString(token->kind) : "none");
            break;
        }
        token = token->next;
    }
    freeJSONNameValues(head);
    return nullptr;
}

// Expects "[" as the current token and leaves *current just after the matching "]". An array with
// elements has at least one value, and each further one needs a comma before it.
_JSONARRAY* buildArray(_TOKENS** current, int depth) {
    static const char kFn[] = "makeJSONArray";
    _TOKENS* token = *current;
    if (token == nullptr || token->kind != JSON_TOKEN_ARRAY_START) return nullptr;
    if (tooDeep(depth, kFn)) return nullptr;
    token = token->next;
    if (token == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: ARRAYSTART without contents - truncated or malformed request",
                   kFn);
        return nullptr;
    }
    auto* array = allocRecord<_JSONARRAY>(kFn);
    if (array == nullptr) return nullptr;
    if (token->kind == JSON_TOKEN_ARRAY_END) {
        array->empty = 1;
        *current = token->next;
        return array;
    }
    _JSONARRAYVALUE** tail = &array->head;
    for (;;) {
        // "," directly before "]" leaves this with the "]" token, which is
        // no value: such an array is refused rather than emptied.
        auto* element = allocRecord<_JSONARRAYVALUE>(kFn);
        if (element == nullptr) break;
        *tail = element;
        tail = &element->next;
        element->value = buildValue(&token, depth);
        if (element->value == nullptr) break;
        // The list ended after a value. This must come before the kind tests, which read through
        // token.
        if (token == nullptr) {
            JSON_TRACE(kJsonTraceError, "%s: ARRAYEND missing - truncated or malformed request", kFn);
            break;
        }
        if (token->kind == JSON_TOKEN_ARRAY_END) {
            *current = token->next;
            return array;
        }
        if (token->kind != JSON_TOKEN_NEXT) {
            JSON_TRACE(kJsonTraceError, "%s: Token after array element[%s] is BAD, not ARRAYEND or NEXT",
                       kFn, getTokenTypeString(token->kind));
            break;
        }
        token = token->next;
    }
    // empty is still 0 here, so this frees the elements read so far, including the last one with
    // its null value.
    freeJSONArray(array);
    return nullptr;
}

// Reads one value of any kind and leaves *current on the token after it. The type is set together
// with the content, because freeJSONValue chooses how to release the content by that type.
_JSONVALUE* buildValue(_TOKENS** current, int depth) {
    static const char kFn[] = "makeJSONValue";
    _TOKENS* token = *current;
    if (token == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: Token type [%s] is not right for a value", kFn, "none");
        return nullptr;
    }
    auto* value = allocRecord<_JSONVALUE>(kFn);
    if (value == nullptr) return nullptr;
    switch (token->kind) {
        case JSON_TOKEN_OBJECT_START:
            value->type = JSON_OBJECT;
            // The nested container counts one level deeper than its holder; this is where the
            // depth grows.
            value->value = buildObject(&token, depth + 1);
            break;
        case JSON_TOKEN_ARRAY_START:
            value->type = JSON_ARRAY;
            value->value = buildArray(&token, depth + 1);
            break;
        case JSON_TOKEN_STRING:
        case JSON_TOKEN_NUMBER:
            // A number stays text, so no digits are lost and the dump shows it as it was written.
            value->type = token->kind == JSON_TOKEN_STRING ? JSON_STRING : JSON_NUMBER;
            value->value = copyText(token->text);
            token = token->next;
            break;
        case JSON_TOKEN_TRUE:
        case JSON_TOKEN_FALSE:
        case JSON_TOKEN_NULL:
            value->type = token->kind == JSON_TOKEN_TRUE    ? JSON_TRUE
                          : token->kind == JSON_TOKEN_FALSE ? JSON_FALSE
                                                            : JSON_NULL;
            *current = token->next;
            // These three carry no content, so they return before the check below, which takes a
            // null value for a failure.
            return value;
        default:
            JSON_TRACE(kJsonTraceError, "%s: Token type [%s] is not right for a value", kFn,
                       getTokenTypeString(token->kind));
            std::free(value);
            return nullptr;
    }
    if (value->value == nullptr) {
        // Only the record is left to free: a nested builder that failed released its own parts,
        // and a failed text copy left nothing.
        std::free(value);
        return nullptr;
    }
    *current = token;
    return value;
}

}  // namespace

// The public builders start at depth 0 and take a null current as a failure. After success
// *current points behind what was read, so a caller can go on from there.
_JSONOBJECT* makeJSONObject(_TOKENS** current) {
    return current != nullptr ? buildObject(current, 0) : nullptr;
}
// A container read through this entry is already at depth 1, since buildValue adds a level before
// entering it.
_JSONVALUE* makeJSONValue(_TOKENS** current) {
    return current != nullptr ? buildValue(current, 0) : nullptr;
}
_JSONARRAY* makeJSONArray(_TOKENS** current) {
    return current != nullptr ? buildArray(current, 0) : nullptr;
}
_JSONNAMEVALUES* makeJSONNameValues(_TOKENS** current) {
    return current != nullptr ? buildMembers(current, 0) : nullptr;
}

// Parses length bytes that need no terminator and returns a root the caller frees with
// freeJSONObject. The outermost value must be an object, so a text such as [1] gives null, as does
// an empty one.
_JSONOBJECT* parseJSONData(const char* text, size_t length) {
    static const char kFn[] = "parseJSONData";
    if (text == nullptr && length > 0) return nullptr;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR: Failed to allocate memory for a copy of the input data",
                   kFn);
        return nullptr;
    }
    // A null text may come with length 0, and memcpy must not be given a null pointer.
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    _TOKENS* tokens = getTokens(copy);
    // The tokens hold their own copies, so the buffer can go before they are used.
    std::free(copy);
    if (tokens == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: ERROR: Failed to parse tokens", kFn);
        return nullptr;
    }
    if (JSON_TRACE_ON(kJsonTraceDump)) {
        JSON_TRACE(kJsonTraceDump, "%s: Successfully parsed tokens!", kFn);
        dumpTokens(tokens, 0);
    }
    _TOKENS* current = tokens;
    _JSONOBJECT* object = buildObject(&current, 0);
    // Freed before the result is checked, so success and failure share one release; current points
    // into this list and must not be used afterwards.
    freeTokens(tokens);
    if (object == nullptr) {
        JSON_TRACE(kJsonTraceError, "%s: makeObject failed", kFn);
        return nullptr;
    }
    if (JSON_TRACE_ON(kJsonTraceDump)) {
        JSON_TRACE(kJsonTraceDump, "%s: Dump of Objects found ...", kFn);
        dumpObject(object, 0);
        JSON_TRACE(kJsonTraceDump, "%s: \nDump end\n", kFn);
    }
    return object;
}

void freeJSONObject(_JSONOBJECT* object) {
    if (object == nullptr) return;
    if (!object->empty) freeJSONNameValues(object->members);
    std::free(object);
}

void freeJSONNameValues(_JSONNAMEVALUES* members) {
    while (members != nullptr) {
        _JSONNAMEVALUES* next = members->next;
        std::free(members->name);
        freeJSONValue(members->value);
        std::free(members);
        members = next;
    }
}

// Releases a value and everything below it. Recursion passes from here into objects and arrays and
// back, once per nesting level, so the depth limit set while building bounds it too.
void freeJSONValue(_JSONVALUE* value) {
    if (value == nullptr) return;
    switch (value->type) {
        case JSON_OBJECT: freeJSONObject(static_cast<_JSONOBJECT*>(value->value)); break;
        case JSON_ARRAY: freeJSONArray(static_cast<_JSONARRAY*>(value->value)); break;
        // Strings and numbers own their text; true, false and null hold a null pointer, which free
        // ignores.
        default: std::free(value->value); break;
    }
    std::free(value);
}

void freeJSONArray(_JSONARRAY* array) {
    if (array == nullptr) return;
    if (!array->empty) freeJSONArrayValues(array->head);
    std::free(array);
}

void freeJSONArrayValues(_JSONARRAYVALUE* elements) {
    while (elements != nullptr) {
        // The next link has to be read before the element is freed.
        _JSONARRAYVALUE* next = elements->next;
        freeJSONValue(elements->value);
        std::free(elements);
        elements = next;
    }
}
